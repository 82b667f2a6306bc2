// Draws the manager's window over a small installation (the master and two
// instances, in a temporary folder) and saves it as a PNG, and the Add New
// Instance dialog and the About window when asked:
//   kvrmgr_screenshot WINDOW.png [DIALOG.png ABOUT.png]
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <filesystem>
#include <fstream>

#include "manager/ui/qt/qt_main_window.h"
#include "manager/ui/qt/qt_message_presenter.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_service_control.h"

using namespace kvr;
using namespace kvr::manager::ui;

namespace {

// Ends each line with CR LF in binary mode. It creates no folders, so the instance folders are
// made before their files are written.
void Write(const std::string& path, std::initializer_list<std::string> lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& l : lines) out << l << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 unless one or three image names are given.
  if (argc != 2 && argc != 4) return 2;
  QApplication app(argc, argv);
  const std::string dir = test::MakeTempFolder();
  // The instance names contain blanks, which the '%'-separated list keeps.
  Write(dir + "/kvr.ini", {"FirstTimeRun=False", "InstallDir=/opt/kvr", "MasterInstance=True",
                           "NumberofInstancesInstalled=2", "InstanceNamesList=Lab bench%Scale 2",
                           "InstanceName=Master", "ServiceName=KVR_Master",
                           "ServiceDisplayName=Kestrovane Device Server - Master", "DebugEnabled=No",
                           "LogFilename=/opt/kvr/kvr.log", "TCPPort=6100", "COMPort=COM1", "COMPortBitRate=9600",
                           "COMPortDataBits=8", "COMPortParity=NOPARITY", "COMPortStopBits=ONESTOPBIT",
                           "DropDTRonSocketClose=Yes", "DropRTSonSocketClose=No", "MaxConnectTime=0",
                           "IdleTimeout=120"});
  for (const char* name : {"Lab bench", "Scale 2"}) {
    std::filesystem::create_directories(dir + "/" + name);
    const bool lab = std::string(name) == "Lab bench";
    Write(dir + "/" + name + "/kvr.ini", {lab ? "TCPPort=6101" : "TCPPort=6112", lab ? "COMPort=COM3" : "COMPort=COM12",
                                          "COMPortBitRate=19200", "COMPortDataBits=7", "COMPortParity=EVENPARITY",
                                          "COMPortStopBits=ONESTOPBIT", "IdleTimeout=300"});
  }
  // A default scripted service, and a sleep that does nothing, so drawing never waits.
  test::ScriptedServiceControl sc;
  QtMessagePresenter messages;
  ManagerEnvironment env{dir,
                         messages,
                         {sc, [](uint32_t) {}, messages},
                         [] { return std::vector<std::string>{"KVRMgr"}; },
                         [] { return std::string("serial-gw-01"); },
                         [](const std::string& name) {
                           return name == "COM1" || name == "COM3" || name == "\\\\.\\COM12"
                                      ? platform::PortPresence::Present
                                      : platform::PortPresence::Absent;
                         }};
  MainWindow logic{env};
  QtMainWindow window(logic, messages);
  // Exits with 1 if the start does not end in Show.
  if (OnLoad(logic) != LoadOutcome::Show) return 1;
  SetText(logic, Edit::MaxConnTimeTextBox, "3600");  // an edit, so the hint shows
  window.Render();
  window.show();
  // Lets the shown window lay itself out and paint before it is grabbed.
  app.processEvents();
  bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  if (argc == 4) {
    OnAboutClick(logic);
    window.Render();
    app.processEvents();
    // The About dialog is looked up by object name. If it is missing, no file is written and saved
    // is left unchanged.
    if (auto* about = window.findChild<QDialog*>(QStringLiteral("About"))) {
      saved = saved && about->grab().save(QString::fromLocal8Bit(argv[3]), "PNG");
    }
    // Before the add, the About window is closed and the earlier edit undone: Save disabled, the
    // flag cleared and the connection time set back to 0. The add therefore starts from an
    // unchanged master.
    CloseAbout(logic);
    logic.controls.SaveCmdBtn.enabled = false;
    logic.model.gSettingsChanged = false;
    SetText(logic, Edit::MaxConnTimeTextBox, "0");
    OnAddNewInstanceClick(logic);
    SetAddDialogText(logic, AddField::InstanceNameTextBox, "Gate 3");
    SetAddDialogText(logic, AddField::TCPportTextBox, "6120");
    window.Render();
    app.processEvents();
    // The add dialog is found among the top-level widgets by object name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QStringLiteral("AddNewInstance")) {
        saved = saved && w->grab().save(QString::fromLocal8Bit(argv[2]), "PNG");
      }
    }
  }
  test::RemoveTree(dir);
  // The folder is removed first. The exit code is 0 unless a requested image failed to save; once
  // one save fails, the later grabs are skipped by the &&.
  return saved ? 0 : 1;
}
