// Files and folders: what the manager and the service database need beyond
// the standard library, with failures told apart by meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr::platform {

enum class FileFailure : uint8_t {
  None,
  FileNotFound,
  PathNotFound,      // a folder on the way is missing
  PermissionDenied,  // no right to it
  InUse,             // held by another program
  ReadOnly,          // a read-only file or file system
  AlreadyExists,
  DiskFull,
  IoError,
  BadName,
  Other,
};

struct FileStatus {
  FileFailure failure = FileFailure::None;
  int error = 0;  // OS error number
  bool ok() const { return failure == FileFailure::None; }
};

FileStatus ClassifyFileError(int error);

// The separator of path components on this platform.
char PathSeparator();

// The text up to and including the last separator ("" when there is none).
std::string FolderOf(std::string_view path);

// Makes one folder (its parent must exist).
FileStatus CreateFolder(const std::string& path);

// Copies a file, replacing the target, with the source's permissions.
FileStatus CopyFileKeepingMode(const std::string& from, const std::string& to);

// Deletes a folder and everything in it, read-only files included.
FileStatus DeleteFolderTree(const std::string& path);

// Reads a regular file whole. Anything else (a FIFO, a device, a folder) is
// refused at once rather than read or waited on.
FileStatus ReadWholeFile(const std::string& path, std::string* content);

// Appends text to a regular file, creating it with the given permissions
// (owner read and write, group read by default) when it is missing; refuses
// anything else without waiting on it.
FileStatus AppendToFile(const std::string& path, std::string_view text, uint32_t createMode = 0640);

// Replaces a file's content so that readers see the old or the new file,
// never a torn one: a new file in the same folder, flushed, renamed over.
// Through a link, the file it names is replaced; an existing file keeps its
// permissions (mode is for a new one), and one without any write permission
// is read-only (ReadOnly), for the administrator too.
FileStatus WriteFileAtomically(const std::string& path, std::string_view content, uint32_t mode = 0644);

bool PathExists(const std::string& path);
// Whether a file or folder exists and is marked read-only for everyone.
bool IsReadOnly(const std::string& path);
FileStatus ChangeDirectory(const std::string& path);

// The full path of the running program.
std::string OwnExecutablePath();

}  // namespace kvr::platform
