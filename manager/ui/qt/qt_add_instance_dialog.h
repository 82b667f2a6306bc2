// The Add New Instance dialog drawn with Qt Widgets, over the logic's
// dialog controls. Shown while the logic has the dialog open.
#pragma once

#include <QDialog>
#include <functional>

#include "manager/ui/main_window.h"

class QComboBox;
class QLineEdit;

namespace kvr::manager::ui {

class QtAddInstanceDialog final : public QDialog {
 public:
  // handle runs an event of the logic and draws the whole manager again.
  QtAddInstanceDialog(MainWindow& logic, std::function<void(std::function<void()>)> handle);
  void Render();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow& logic_;
  std::function<void(std::function<void()>)> handle_;
  QLineEdit* InstanceNameTextBox_ = nullptr;
  QLineEdit* TCPportTextBox_ = nullptr;
  QComboBox* SerialPortComboBox_ = nullptr;
  bool rendering_ = false;
};

}  // namespace kvr::manager::ui
