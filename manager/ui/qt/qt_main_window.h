// The main window drawn with Qt Widgets. It holds no state of its own: it
// draws the logic's controls, passes each event to the logic, and draws the
// controls again. Each widget's object name is its control's name.
#pragma once

#include <QFont>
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

class QtAboutWindow;
class QtAddInstanceDialog;
class QtMessagePresenter;

// The manager's sans serif, as its windows were drawn for.
QFont ManagerFont(double points, bool bold);

class QtMainWindow final : public QWidget {
 public:
  // Message boxes are made modal to this window, or to the Add New Instance
  // dialog while it is up.
  QtMainWindow(MainWindow& logic, QtMessagePresenter& messages);
  ~QtMainWindow() override;
  // Draws the logic's controls into the widgets, and the dialogs.
  void Render();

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
  QtMessagePresenter& messages_;
  QtAddInstanceDialog* addDialog_ = nullptr;  // top-level: this window is disabled while it is up
  QtAboutWindow* about_ = nullptr;
  QTreeWidget* KVRInstanceListView_ = nullptr;
  QPushButton* cmdAddNewInstance_ = nullptr;
  QPushButton* cmdRemoveInstance_ = nullptr;
  QPushButton* BrowseCmdBtn_ = nullptr;
  QPushButton* ViewLogFileCmdBtn_ = nullptr;
  QPushButton* ViewManualCmdBtn_ = nullptr;
  QPushButton* AboutCmdBtn_ = nullptr;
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
