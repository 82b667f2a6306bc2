// The About window drawn with Qt Widgets: the product, its version, the
// maker's notices, where to get support, and a button to the maker's page.
#pragma once

#include <QDialog>
#include <functional>

#include "manager/ui/main_window.h"

class QPushButton;

namespace kvr::manager::ui {

class QtAboutWindow final : public QDialog {
 public:
  QtAboutWindow(QWidget* parent, MainWindow& logic, std::function<void(std::function<void()>)> handle);
  void Render();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void changeEvent(QEvent* event) override;

 private:
  MainWindow& logic_;
  std::function<void(std::function<void()>)> handle_;
  QPushButton* WebButton_ = nullptr;
};

}  // namespace kvr::manager::ui
