// What the manager reaches on the desktop: the running programs, the host's
// name, and opening a document or starting a program as the desktop does.
#pragma once

#include <string>
#include <vector>

namespace kvr::platform {

// Failures of opening or starting, numbered as the home platform's shell
// numbers them (its messages are keyed on these numbers); 0 is success.
inline constexpr int kOpenFileNotFound = 2;
inline constexpr int kOpenPathNotFound = 3;
inline constexpr int kOpenAccessDenied = 5;
inline constexpr int kOpenOutOfMemory = 8;
inline constexpr int kOpenBadProgram = 11;
inline constexpr int kOpenNoAssociation = 31;
inline constexpr int kOpenUnknown = 1;

// The file names of the programs the running processes execute (one entry
// per process, "KVRMgr" for the manager).
std::vector<std::string> RunningProgramNames();

// The file name a program of the system is run from ("KVRMgr" here; the
// home platform adds its extension).
std::string ProgramFileName(const std::string& program);

// This machine's host name.
std::string LocalHostName();

// The program that shows text files (the log), as StartProgram takes it.
std::string TextViewerProgram();

// Opens a document, or a web address, with the program the desktop
// associates with it; a relative name is taken in workingFolder. Returns 0
// or a failure above. Run with raised rights, the desktop's program runs as
// the user who raised them.
int OpenDocument(const std::string& document, const std::string& workingFolder);

// Starts a program with its arguments as a list (never through a shell),
// without waiting for it; returns 0 or a failure above. Run with raised
// rights, it runs as the user who raised them.
int StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder);

}  // namespace kvr::platform
