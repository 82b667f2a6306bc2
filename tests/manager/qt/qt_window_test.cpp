// The Qt binding of the main window, drawn off screen: its captions, a click
// reaching the logic, and real message boxes answered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "manager/ui/captions.h"
#include "manager/ui/qt/qt_main_window.h"
#include "manager/ui/qt/qt_message_presenter.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_service_control.h"

namespace kvr::manager::ui {
namespace {

// Answers the next message box once it is up, noting its title, icon and text.
struct BoxAnswer {
  // Filled from the box just before its button is clicked. A BoxAnswer reused for a second box
  // keeps the first box's values until the second box is answered.
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Becomes true only once a QMessageBox was found and clicked, so ASSERT_TRUE(answer.seen) tells
  // that a box really appeared.
  bool seen = false;
};

// Schedules a 50 ms single-shot timer. If no message box is the active modal widget when it fires,
// it schedules itself again, so it polls every 50 ms until one appears. It must be called before
// the click that opens the box, because the box's exec runs a nested event loop and only that loop
// fires the timer. Each call answers one box, and answer must outlive it.
void AnswerNextBox(BoxAnswer* answer, QMessageBox::StandardButton button) {
  QTimer::singleShot(50, [answer, button] {
    // activeModalWidget is null, or some other dialog, until the box is up. qobject_cast then
    // gives null and the poll repeats.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return AnswerNextBox(answer, button);
    answer->seen = true;
    answer->title = box->windowTitle();
    answer->text = box->text();
    answer->icon = box->icon();
    // The box must offer this button. Clicking it ends the box's exec with that answer, and
    // control returns to the code that opened the box.
    box->button(button)->click();
  });
}

// Members are built in declaration order: env_ uses dir_, sc_ and messages_; logic_ uses env_;
// window_ uses logic_ and messages_. Each must stay below what it is built from. A fresh fixture,
// and so a fresh temp folder, is made for every test.
class QtWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A master-only startup file with CRLF line ends, opened in binary so the \r\n bytes reach the
    // file as written. Its COMPort=COM1 and COMPortBitRate=9600 are what the first test later
    // finds shown.
    std::ofstream(dir_ + "/kvr.ini", std::ios::binary)
        << "FirstTimeRun=False\r\nMasterInstance=True\r\nInstanceName=Master\r\nServiceName=KVR_Master\r\n"
           "TCPPort=6100\r\nCOMPort=COM1\r\nCOMPortBitRate=9600\r\nCOMPortDataBits=8\r\nCOMPortParity=NOPARITY\r\n"
           "COMPortStopBits=ONESTOPBIT\r\nMaxConnectTime=0\r\nIdleTimeout=120\r\n";
    // Every query the scripted control answers during load reports the service as running.
    sc_.states = {platform::kServiceRunning};
    // A fatal failure here stops the test before its body runs.
    ASSERT_EQ(OnLoad(logic_), LoadOutcome::Show);
    messages_.parent = &window_;
    // Render fills the widgets from the logic's controls before the window is shown.
    window_.Render();
    window_.show();
  }
  // Deletes the temp folder and everything in it.
  void TearDown() override { test::RemoveTree(dir_); }
  template <typename W>
  W* Find(const char* name) {
    W* w = window_.findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  std::string dir_ = test::MakeTempFolder();
  test::ScriptedServiceControl sc_;
  QtMessagePresenter messages_;
  // The service operations get the scripted control, a sleep that returns at once so no wait takes
  // real time, and the presenter. The host name is "host", which the read-only host box is
  // expected to show.
  ManagerEnvironment env_{dir_,
                          messages_,
                          {sc_, [](uint32_t) {}, messages_},
                          [] { return std::vector<std::string>{"KVRMgr"}; },
                          [] { return std::string("host"); },
                          [](const std::string& n) {
                            // Only COM1 counts as present; any other port name is reported absent.
                            return n == "COM1" ? platform::PortPresence::Present : platform::PortPresence::Absent;
                          }};
  MainWindow logic_{env_};
  // window_ draws from logic_ and feeds edits back to it, so tests read logic_.controls to see a
  // widget's edit arrive.
  QtMainWindow window_{logic_, messages_};
};

TEST_F(QtWindowTest, TheWindowIsBuiltWithEveryCaptionAndToolTip) {
  EXPECT_EQ(window_.windowTitle(), QString::fromUtf8(kProductName));
  // The size is fixed: minimum and maximum equal it, so the window cannot be resized, and only the
  // minimize hint is set.
  EXPECT_EQ(window_.size(), QSize(898, 449));
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize());
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowMaximizeButtonHint);

  // A null tip means the button's tooltip is not checked.
  struct Caption {
    const char* name;
    const char* text;
    const char* tip;
  } captions[] = {
      {"cmdAddNewInstance", captions::cmdAddNewInstance, captions::cmdAddNewInstanceTip},
      {"cmdRemoveInstance", "Remove Selected Instance", "Clicking this button will remove the selected KVR instance"},
      {"EnumerateButton", "Enumerate", "Click to enumerate COM ports"},
      {"BrowseCmdBtn", "Browse", nullptr},
      {"ViewLogFileCmdBtn", "View Log File", nullptr},
      {"SaveCmdBtn", "Save", "The Save button will save the changes made to the instance and start the service"},
      {"DefaultSettingsCmdBtn", "Default Settings",
       "Clicking Default will reset all the settings to the default values"},
      {"ViewManualCmdBtn", "View Manual", nullptr},
      {"AboutCmdBtn", "About", nullptr},
      {"ExitCmdBtn", "Exit", "Click the Exit button to exit Kestrovane Device Server (KVR) - Instance Manager"},
  };
  for (const Caption& c : captions) {
    QPushButton* b = Find<QPushButton>(c.name);
    // Find already recorded the miss, and skipping avoids dereferencing null.
    if (!b) continue;
    EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
    if (c.tip) {
      EXPECT_EQ(b->toolTip(), QString::fromUtf8(c.tip)) << c.name;
    }
  }
  const std::pair<const char*, const char*> groups[] = {{"InstanceManagerFrame", "Available KVR Instances"},
                                                        {"KVRInstanceFrame", "Selected KVR Instance Details"},
                                                        {"LogFilesFrame", "Log File"},
                                                        {"SerialPortSettingsFrame", "Serial Port Settings"},
                                                        {"SessionSettingsFrame", "Session Settings"}};
  for (const auto& [name, title] : groups) {
    if (QGroupBox* g = Find<QGroupBox>(name)) {
      EXPECT_EQ(g->title(), QString::fromUtf8(title));
    }
  }
  // InstanceNameValueLabel shows the name loaded from the startup file. ProgressLabel stays empty
  // until an edit.
  const std::pair<const char*, const char*> labels[] = {
      {"InstanceNameLabel", "Instance Name:"},         {"ServiceDisplayNameLabel", "Service Display Name:"},
      {"HostDomainNameLabel", "Host Name:"},           {"TCPPortNumberLabel", "TCP Port Number:"},
      {"SerialPortLabel", "Serial Port:"},             {"LogFilePathLabel", "Log File Location and Name"},
      {"BitRateLabel", "Bit Rate (bps):"},             {"DataBitsLabel", "Data Bits:"},
      {"ParityLabel", "Parity:"},                      {"StopBitsLabel", "Stop Bits:"},
      {"MaxConnTimeLabel", "Maximum Connection Time (sec):"}, {"MaxIdleTimeLabel", "Maximum Idle Time (sec):"},
      {"InstanceNameValueLabel", "Master"},            {"ProgressLabel", ""}};
  for (const auto& [name, text] : labels) {
    if (QLabel* l = Find<QLabel>(name)) {
      EXPECT_EQ(l->text(), QString::fromUtf8(text)) << name;
    }
  }
  // The trailing space in the RTS caption is part of the expected text.
  const std::pair<const char*, const char*> checks[] = {{"DropRTSCheckBox", "Drop RTS on Closed TCP Connection: "},
                                                        {"DropDTRCheckBox", "Drop DTR on Closed TCP Connection:"},
                                                        {"EnableDebugModeCheckBox", "Enable Debug Mode:"}};
  for (const auto& [name, text] : checks) {
    if (QCheckBox* c = Find<QCheckBox>(name)) {
      EXPECT_EQ(c->text(), QString::fromUtf8(text));
      EXPECT_EQ(c->layoutDirection(), Qt::RightToLeft) << "the caption stands left of the box";
    }
  }
  EXPECT_EQ(Find<QLineEdit>("TCPportNumberTextBox")->toolTip(), "This port must be unique on this machine");
  EXPECT_EQ(Find<QLineEdit>("MaxIdleTimeTextBox")->toolTip(), "A value of 0 disables this timer.");
  EXPECT_TRUE(Find<QLineEdit>("HostDomainNameTextBox")->isReadOnly());
  EXPECT_EQ(Find<QLineEdit>("HostDomainNameTextBox")->text(), "host");
  // Thirteen bit rates are listed, and 9600 is selected because the startup file sets it.
  EXPECT_EQ(Find<QComboBox>("BitRateComboBox")->count(), 13);
  EXPECT_EQ(Find<QComboBox>("BitRateComboBox")->currentText(), "9600");
  EXPECT_TRUE(Find<QComboBox>("SerialPortComboBox")->isEditable());
  EXPECT_FALSE(Find<QComboBox>("ParityComboBox")->isEditable());
  QTreeWidget* list = Find<QTreeWidget>("KVRInstanceListView");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->headerItem()->text(0), "Instance Name");
  EXPECT_EQ(list->headerItem()->text(1), "TCP Port");
  EXPECT_EQ(list->headerItem()->text(2), "Serial Port");
  // The first column takes about 47% of the list's width, within 2 pixels either way.
  EXPECT_NEAR(list->columnWidth(0), list->width() * 0.47, 2);
  // A fixed-pitch font lines up padded port names such as "COM  1".
  EXPECT_TRUE(QFontInfo(list->font()).fixedPitch());
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // COM1 is listed as "COM  1": the number is right-aligned in three characters after "COM", just
  // as COM12 gives "COM 12".
  EXPECT_EQ(list->topLevelItem(0)->text(2), "COM  1");
  EXPECT_TRUE(Find<QLabel>("ProgressLabel")->font().bold());
  // Save starts disabled and is enabled only by an edit.
  EXPECT_FALSE(Find<QPushButton>("SaveCmdBtn")->isEnabled());
}

TEST_F(QtWindowTest, TypingAndClickingSaveReachTheLogicAndARealBoxIsAnswered) {
  QLineEdit* port = Find<QLineEdit>("TCPportNumberTextBox");
  port->setText("0");  // as a user's edit: the widget's change signal
  // The edit reaches the logic's control straight away, enables Save and sets the progress text.
  EXPECT_EQ(logic_.controls.TCPportNumberTextBox.text, "0");
  EXPECT_TRUE(Find<QPushButton>("SaveCmdBtn")->isEnabled());
  EXPECT_EQ(Find<QLabel>("ProgressLabel")->text(), "Click the Save button for changes to take effect. ");

  BoxAnswer answer;
  // Armed before the click, because Save opens a modal box whose exec blocks click() until the
  // timer answers it.
  AnswerNextBox(&answer, QMessageBox::Ok);
  Find<QPushButton>("SaveCmdBtn")->click();
  // Stops here if no box appeared, instead of comparing empty fields.
  ASSERT_TRUE(answer.seen);
  EXPECT_EQ(answer.title, QString::fromUtf8(kProductName));
  EXPECT_EQ(answer.icon, QMessageBox::Warning);
  // A port of 0 is outside 1 to 65535, so Save is refused with this warning.
  EXPECT_EQ(answer.text,
            "The TCP Port Number must be between 1 and 65535. Change the TCP Port Number and click on Save. "
            "Operation was aborted.");
  EXPECT_TRUE(Find<QPushButton>("SaveCmdBtn")->isEnabled()) << "a refusal leaves Save on";

  // Closing with the edit asks Yes/No/Cancel; Cancel keeps the window.
  AnswerNextBox(&answer, QMessageBox::Cancel);
  // close() returns false because the close was refused. answer now holds this second box, with
  // the earlier fields overwritten.
  EXPECT_FALSE(window_.close());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_NE(answer.text.indexOf("have been changed"), -1);
  // Cancel leaves the unsaved edit in place.
  EXPECT_EQ(port->text(), "0");
}

TEST_F(QtWindowTest, TheAddDialogAndTheAboutWindowAreDrawnFromTheLogic) {
  // A file named kvr holding a shell line is put in the manager folder before the dialog is
  // opened.
  std::ofstream(dir_ + "/kvr", std::ios::binary) << "#!/bin/sh\n";
  // click() returns with the dialog still open, so the dialog is shown without a blocking exec and
  // the main window is disabled meanwhile.
  Find<QPushButton>("cmdAddNewInstance")->click();
  QDialog* dialog = nullptr;
  // The dialog is top-level rather than a child of the window, so it is searched for among all
  // top-level widgets by object name.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "AddNewInstance") dialog = qobject_cast<QDialog*>(w);
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "Add New Instance");
  EXPECT_FALSE(window_.isEnabled()) << "the main window waits for the dialog";
  auto* name = dialog->findChild<QLineEdit*>("InstanceNameTextBox");
  auto* port = dialog->findChild<QLineEdit*>("TCPportTextBox");
  ASSERT_TRUE(name && port);
  // Up to 20 characters for a name and 5 digits for a port up to 65535.
  EXPECT_EQ(name->maxLength(), 20);
  EXPECT_EQ(port->maxLength(), 5);
  // COM1 is preselected, being the only port the environment reports present.
  EXPECT_EQ(dialog->findChild<QComboBox*>("SerialPortComboBox")->currentText(), "COM1");
  name->setText("Lab");
  port->setText("6200");
  // COM1 is the master's: refused, the dialog stays.
  BoxAnswer answer;
  AnswerNextBox(&answer, QMessageBox::Ok);
  // The box is answered Ok and the dialog stays open for another try.
  dialog->findChild<QPushButton*>("CreateInstanceCmdBtn")->click();
  EXPECT_NE(answer.text.indexOf("The Serial Port is already in use by \"Master\""), -1) << answer.text.toStdString();
  EXPECT_TRUE(dialog->isVisible());
  // Cancel hides the dialog, enables the main window again and clears the logic's addDialog.
  dialog->findChild<QPushButton*>("CancelCmdBtn")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(window_.isEnabled());
  EXPECT_FALSE(logic_.addDialog.has_value());

  Find<QPushButton>("AboutCmdBtn")->click();
  // Unlike the add dialog, About is found as a child of the main window.
  auto* about = window_.findChild<QDialog*>("About");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle(), "About Kestrovane Device Server (KVR) - Instance Manager");
  EXPECT_TRUE(about->findChild<QLabel*>("Label2")->text().startsWith(
      "Kestrovane Device Server (KVR) - Instance Manager\nVer 5.0 Build "));
  // The expected web caption is taken from AboutBoxContent rather than written out.
  EXPECT_EQ(about->findChild<QPushButton*>("WebButton")->text(), QString::fromStdString(AboutBoxContent().webCaption));
  EXPECT_TRUE(window_.isEnabled()) << "not modal";
  // Command1 closes About.
  about->findChild<QPushButton*>("Command1")->click();
  EXPECT_FALSE(about->isVisible());
}

// Each Ask blocks in a box's exec and is answered by the timer armed just before it. The call must
// return the MessageAnswer matching the button clicked.
TEST(QtMessagePresenterTest, EachButtonSetGivesTheAnswerPressedAndALoneReturnBreaksTheLine) {
  QtMessagePresenter presenter;
  BoxAnswer answer;
  AnswerNextBox(&answer, QMessageBox::No);
  // A lone \r in the message becomes \n in the box.
  EXPECT_EQ(presenter.Ask({"first\rsecond", MessageIcon::Warning}, MessageButtons::YesNoCancel), MessageAnswer::No);
  EXPECT_EQ(answer.text, "first\nsecond");
  AnswerNextBox(&answer, QMessageBox::Cancel);
  EXPECT_EQ(presenter.Ask({"q", MessageIcon::Warning}, MessageButtons::YesNoCancel), MessageAnswer::Cancel);
  AnswerNextBox(&answer, QMessageBox::Yes);
  EXPECT_EQ(presenter.Ask({"q", MessageIcon::Critical}, MessageButtons::YesNo), MessageAnswer::Yes);
  // The MessageIcon::Critical of the previous Ask shows as the Critical icon.
  EXPECT_EQ(answer.icon, QMessageBox::Critical);
  AnswerNextBox(&answer, QMessageBox::Ok);
  EXPECT_EQ(presenter.Ask({"done", MessageIcon::Information}, MessageButtons::Ok), MessageAnswer::Ok);
}

}  // namespace
}  // namespace kvr::manager::ui

int main(int argc, char** argv) {
  // Off-screen drawing is the default so the tests run without a display, but a platform already
  // set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication must exist before any widget is built, so it is made before the tests run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
