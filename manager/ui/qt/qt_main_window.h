// The main window drawn with Qt Widgets. It holds no state of its own: it
// draws the logic's controls, passes each event to the logic, and draws the
// controls again. Each widget's object name is its control's name.
#pragma once

#include <QWidget>

#include "manager/ui/main_window.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kvr::manager::ui {

class QtMainWindow final : public QWidget {
 public:
  explicit QtMainWindow(MainWindow& logic);
  // Draws the logic's controls into the widgets.
  void Render();
  // The buttons whose work is still to come: connected by the program.
  QPushButton* cmdAddNewInstance = nullptr;
  QPushButton* cmdRemoveInstance = nullptr;
  QPushButton* BrowseCmdBtn = nullptr;
  QPushButton* ViewLogFileCmdBtn = nullptr;
  QPushButton* ViewManualCmdBtn = nullptr;
  QPushButton* AboutCmdBtn = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs an event of the logic and draws the result; nothing escapes.
  template <typename F>
  void Handle(F&& f);
  void Build();
  void Connect();
  QWidget* WidgetFor(Edit control) const;

  MainWindow& logic_;
  QTreeWidget* KVRInstanceListView_ = nullptr;
  QLabel* InstanceNameValueLabel_ = nullptr;
  QLabel* ServiceDisplayNameValueLabel_ = nullptr;
  QLineEdit* HostDomainNameTextBox_ = nullptr;
  QLineEdit* TCPportNumberTextBox_ = nullptr;
  QComboBox* SerialPortComboBox_ = nullptr;
  QPushButton* EnumerateButton_ = nullptr;
  QLineEdit* BrowseLogFileTextBox_ = nullptr;
  QCheckBox* EnableDebugModeCheckBox_ = nullptr;
  QComboBox* BitRateComboBox_ = nullptr;
  QComboBox* DataBitsComboBox_ = nullptr;
  QComboBox* ParityComboBox_ = nullptr;
  QComboBox* StopBitsComboBox_ = nullptr;
  QCheckBox* DropRTSCheckBox_ = nullptr;
  QCheckBox* DropDTRCheckBox_ = nullptr;
  QLineEdit* MaxConnTimeTextBox_ = nullptr;
  QLineEdit* MaxIdleTimeTextBox_ = nullptr;
  QPushButton* SaveCmdBtn_ = nullptr;
  QPushButton* DefaultSettingsCmdBtn_ = nullptr;
  QLabel* ProgressLabel_ = nullptr;
  QPushButton* ExitCmdBtn_ = nullptr;
  bool rendering_ = false;
};

}  // namespace kvr::manager::ui
