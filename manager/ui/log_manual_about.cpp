// The log file (choosing and viewing it), the user manual and the About box.
#include <cctype>

#include "manager/model/instance.h"
#include "manager/ui/main_window.h"
#include "manager/ui/product_info.h"
#include "platform/desktop.h"
#include "platform/files.h"

#ifndef KVR_VERSION_MAJOR
#error "the build gives the version"
#endif

namespace kvr::manager::ui {

namespace {

// The failure texts of opening, by the shell's failure numbers.
std::string OpenFailureText(int code, bool manual) {
  // The manual's text ends with a period and the log viewer's does not, so code 5 gives "Access
  // denied." for the manual and "Access denied" for the viewer. Any number not listed returns at
  // once from the default, with its own wording for each caller.
  const char* text = nullptr;
  switch (code) {
    case 2: text = "File not found"; break;
    case 3: text = "Path not found"; break;
    case 5: text = "Access denied"; break;
    case 8: text = "Out of memory"; break;
    case 11: text = "Invalid EXE file or error in EXE image"; break;
    case 26: text = "A sharing violation occurred"; break;
    case 27: text = "Incomplete or invalid file association"; break;
    case 28: text = "DDE Time out"; break;
    case 29: text = "DDE transaction failed"; break;
    case 30: text = "DDE busy"; break;
    case 31: text = "No association for file extension"; break;
    case 32: text = "DLL not found"; break;
    default: return manual ? "unknown error." : "Unknown error";
  }
  return manual ? std::string(text) + "." : std::string(text);
}

}  // namespace

void OnBrowseClick(MainWindow& w) {
  TextControl& box = w.controls.BrowseLogFileTextBox;
  const char separator = platform::PathSeparator();
  std::string p = Trim(box.text);
  while (!p.empty() && p.front() == separator) p.erase(0, 1);
  FileDialogRequest request{"Select Log File", "", "log", {{"Log File (*.log)", "*.log"}, {"All Files (*.*)", "*"}}};
  // The dialog is preset only with a path-like text: after trimming and stripping, it must be
  // longer than 3 characters, contain a separator and not end in one. With '/' as separator,
  // "/var/log/kvr.log" qualifies, while "/var/log/" and "a.log" do not.
  if (p.size() > 3 && p.find(separator) != std::string::npos && p.back() != separator) request.fileName = box.text;
  if (std::optional<std::string> chosen = w.env.openFileDialog(request)) {
    SetText(w, Edit::BrowseLogFileTextBox, *chosen);
  }
  // The extension check runs whether or not a file was chosen, so a cancelled dialog still tests
  // the box's old text. Only texts longer than 3 characters give a tail: "kvr.log" gives "LOG"
  // after upper-casing, while "abc" gives "" and draws the warning.
  std::string tail = box.text.size() > 3 ? box.text.substr(box.text.size() - 3) : std::string();
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (tail != "LOG") {
    w.controls.ProgressLabel.text = "This does not appear to be a valid log file. Please verify your selection. ";
  }
}

void OnViewLogFileClick(MainWindow& w) {
  const std::string f = Trim(w.controls.BrowseLogFileTextBox.text);
  const std::string viewer = w.env.textViewer();
  // The path goes to the viewer as one argument, never through a shell.
  std::vector<std::string> arguments;
  // An empty path starts the viewer with no argument at all, not with an empty one.
  if (!f.empty()) arguments.push_back(f);
  const int code = w.env.startProgram(viewer, arguments);
  if (code != 0) {
    w.env.messages.Show({viewer + " not opened: " + OpenFailureText(code, false), MessageIcon::Warning});
  }
}

void OnViewManualClick(MainWindow& w) {
  // The manual's name is handed to the desktop together with the install folder. Any nonzero
  // result is a failure number, which OpenFailureText turns into text ending with a period.
  const int code = w.env.openDocument(w.model.gUserManualFilename, w.model.gInstallDir);
  if (code != 0) {
    w.env.messages.Show({w.model.gUserManualFilename + " not opened: " + OpenFailureText(code, true),
                         MessageIcon::Warning});
  }
}

void OnAboutClick(MainWindow& w) { w.aboutOpen = true; }

void CloseAbout(MainWindow& w) { w.aboutOpen = false; }

void OnWebButtonClick(MainWindow& w) {
  // The try also covers a throw from the environment's openDocument function, which ends in the
  // generic warning.
  try {
    // The desktop's opener hands the address to the default browser.
    const int code = w.env.openDocument(product::CompanyPageAddress, "");
    // Only these two results mean no browser takes the address. Every other nonzero result gets
    // the general failure message.
    if (code == platform::kOpenFileNotFound || code == platform::kOpenNoAssociation) {
      w.env.messages.Show({"Could not find associated Browser", MessageIcon::Warning, "Browser Not Found"});
    } else if (code != 0) {
      w.env.messages.Show({"Web page not Opened", MessageIcon::Warning, "URL Failed"});
    }
  } catch (const std::exception&) {
    w.env.messages.Show({"An unknown error occurred during attempt to open URL", MessageIcon::Warning});
  }
}

AboutContent AboutBoxContent() {
  AboutContent a;
  a.title = std::string("About ") + kProductName;
  // The version comes from the build's macros: major 2, minor 1 and patch 7 read "Ver 2.1 Build
  // 7". Lines are separated by carriage returns.
  a.Label2 = std::string(kProductName) + "\rVer " + std::to_string(KVR_VERSION_MAJOR) + "." +
             std::to_string(KVR_VERSION_MINOR) + " Build " + std::to_string(KVR_VERSION_PATCH);
  // This reads the first two entries of LegalNotices and of Credits, so each must hold at least
  // two.
  a.Label1 = std::string(product::LegalNotices[0]) + "\r" + product::LegalNotices[1] + "\r\rCredits:\r" +
             product::Credits[0] + "\r" + product::Credits[1];
  a.SupportLabel = std::string("For support please contact:\r\r") + product::MakerName + "\rE-mail:  " +
                   product::SupportEmail + "\rWeb:     " + product::WebSiteAddress + "\r";
  a.webCaption = product::WebSiteAddress;
  a.webTip = product::CompanyPageAddress;
  return a;
}

}  // namespace kvr::manager::ui
