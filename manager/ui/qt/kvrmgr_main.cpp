// KVRMgr: the administrator's window for the instances and their services.
#include <QApplication>

#include "manager/ui/main_window.h"
#include "manager/ui/qt/qt_main_window.h"
#include "manager/ui/qt/qt_message_presenter.h"
#include "platform/desktop.h"
#include "platform/files.h"

using namespace kvr;
using namespace kvr::manager::ui;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QtMessagePresenter messages;
  ManagerEnvironment env{manager::ManagerFolderOf(platform::OwnExecutablePath()),
                         messages,
                         manager::SystemServiceOperations(messages),
                         [] { return platform::RunningProgramNames(); },
                         [] { return platform::LocalHostName(); },
                         [](const std::string& name) { return platform::ProbeSerialPort(name); }};
  env.textViewer = [] { return platform::TextViewerProgram(); };
  env.startProgram = [](const std::string& program, const std::vector<std::string>& arguments) {
    return platform::StartProgram(program, arguments, "");
  };
  env.openDocument = [](const std::string& document, const std::string& folder) {
    return platform::OpenDocument(document, folder);
  };
  MainWindow logic{env};
  QtMainWindow window(logic, messages);
  messages.parent = nullptr;  // the window is not up during the start-up
  if (OnLoad(logic) == LoadOutcome::End) return 0;
  window.Render();
  window.show();
  return app.exec();
}
