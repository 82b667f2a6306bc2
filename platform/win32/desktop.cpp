// The desktop through the shell: running programs (toolhelp), the host's
// name, and opening documents and starting programs as Explorer does.
#include "platform/desktop.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace kvr::platform {

namespace {

// The shell's own failure numbers are the ones the interface speaks; a
// result above 32 is success.
int ShellResult(HINSTANCE result) {
  const intptr_t code = reinterpret_cast<intptr_t>(result);
  return code > 32 ? 0 : code == 0 ? kOpenOutOfMemory : static_cast<int>(code);
}

// One argument as the C run-time splits a command line: quoted when it has a
// blank, a tab or a quote, with backslashes before quotes doubled.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string ProgramFileName(const std::string& program) { return program + ".exe"; }

std::vector<std::string> RunningProgramNames() {
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    names.emplace_back(entry.szExeFile);  // up to its first NUL
  }
  CloseHandle(snapshot);
  return names;
}

std::string LocalHostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return name;
  return {};
}

std::string TextViewerProgram() { return "notepad.exe"; }

int OpenDocument(const std::string& document, const std::string& workingFolder) {
  return ShellResult(ShellExecuteA(nullptr, "open", document.c_str(), nullptr,
                                   workingFolder.empty() ? nullptr : workingFolder.c_str(), SW_SHOWNORMAL));
}

int StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder) {
  // The arguments reach the program as they are: each quoted by the run
  // time's rules, never handed to a command interpreter.
  std::string parameters;
  for (const std::string& a : arguments) parameters += (parameters.empty() ? "" : " ") + Quoted(a);
  return ShellResult(ShellExecuteA(nullptr, "open", program.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                                   workingFolder.empty() ? nullptr : workingFolder.c_str(), SW_SHOWNORMAL));
}

}  // namespace kvr::platform
