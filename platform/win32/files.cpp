/*
 * Carries out file and folder work through Win32 ANSI calls, turning each failing call's
 * GetLastError number into a FileStatus that holds a failure kind beside the raw number. Reads and
 * writes open through OpenDiskFile, which refuses anything but a disk file, and write through
 * WriteAll, which loops until every byte is taken. A whole-file replacement writes a sibling
 * ".new" file, flushes it and renames it over the target. Folder removal recurses on its own,
 * clearing read-only flags on the way.
 */
#include "platform/files.h"

#include <windows.h>

namespace kvr::platform {

namespace {

// Adapts the DWORD from GetLastError to ClassifyFileError, so each failure keeps its OS number.
FileStatus Failed(DWORD error) { return ClassifyFileError(static_cast<int>(error)); }

FileStatus WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so data goes in pieces of at most 0x40000000 bytes (1 GiB):
    // 2.5 GiB takes three calls.
    DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return Failed(GetLastError());
    data.remove_prefix(written);
  }
  return {};
}

// Opens a file and keeps the handle only for a disk file (a pipe or a
// device would be waited on).
HANDLE OpenDiskFile(const std::string& path, DWORD access, DWORD disposition, FileStatus* status) {
  HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *status = Failed(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *status = {FileFailure::Other, ERROR_INVALID_PARAMETER};
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

FileStatus ClassifyFileError(int error) {
  FileFailure failure;
  switch (error) {
    case 0: failure = FileFailure::None; break;
    case ERROR_FILE_NOT_FOUND: failure = FileFailure::FileNotFound; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: failure = FileFailure::PathNotFound; break;
    case ERROR_ACCESS_DENIED: failure = FileFailure::PermissionDenied; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: failure = FileFailure::InUse; break;
    case ERROR_WRITE_PROTECT: failure = FileFailure::ReadOnly; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY: failure = FileFailure::AlreadyExists; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: failure = FileFailure::DiskFull; break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE: failure = FileFailure::IoError; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: failure = FileFailure::BadName; break;
    default: failure = FileFailure::Other; break;
  }
  return {failure, error};
}

char PathSeparator() { return '\\'; }

std::string FolderOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  // The folder keeps its trailing separator of either kind: "a\b/c.txt" gives "a\b/", and a bare
  // "c.txt" gives an empty string.
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

FileStatus CreateFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return {};
  return Failed(GetLastError());
}

FileStatus CopyFileKeepingMode(const std::string& from, const std::string& to) {
  // The copy keeps the source's attributes, as the file system keeps modes.
  if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return {};
  return Failed(GetLastError());
}

FileStatus DeleteFolderTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    // A missing folder is told as PathNotFound rather than FileNotFound, with the OS number kept.
    return error == ERROR_FILE_NOT_FOUND ? FileStatus{FileFailure::PathNotFound, static_cast<int>(error)}
                                         : Failed(error);
  }
  WIN32_FIND_DATAA entry{};
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  FileStatus status;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      // Read-only files go too; a link is removed itself, never followed.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesA(child.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      // A reparse point (a link or junction) is never entered; it takes the RemoveDirectoryA
      // branch, so its target's contents stay.
      const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (folder) {
        status = DeleteFolderTree(child);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!RemoveDirectoryA(child.c_str())) status = Failed(GetLastError());
      } else if (!DeleteFileA(child.c_str())) {
        status = Failed(GetLastError());
      }
    } while (status.ok() && FindNextFileA(find, &entry));
    FindClose(find);
  }
  // The folder's own read-only flag, read before the walk, is cleared last, just before the folder
  // is removed.
  if (status.ok() && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (status.ok() && !RemoveDirectoryA(path.c_str())) status = Failed(GetLastError());
  return status;
}

FileStatus ReadWholeFile(const std::string& path, std::string* content) {
  FileStatus opened;
  HANDLE file = OpenDiskFile(path, GENERIC_READ, OPEN_EXISTING, &opened);
  if (file == INVALID_HANDLE_VALUE) return opened;
  // Content is cleared only once the open succeeds; after a read failure it holds the bytes read
  // so far.
  content->clear();
  FileStatus status;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      status = Failed(GetLastError());
      break;
    }
    if (got == 0) break;
    content->append(buffer, got);
  }
  CloseHandle(file);
  return status;
}

// FILE_APPEND_DATA without GENERIC_WRITE makes every write land at the file's end; OPEN_ALWAYS
// creates a missing file.
FileStatus AppendToFile(const std::string& path, std::string_view text, uint32_t /*createMode*/) {
  FileStatus status;
  HANDLE file = OpenDiskFile(path, FILE_APPEND_DATA, OPEN_ALWAYS, &status);
  if (file == INVALID_HANDLE_VALUE) return status;
  status = WriteAll(file, text);
  // A failed close is reported only when the write succeeded, so the first error wins.
  if (!CloseHandle(file) && status.ok()) status = Failed(GetLastError());
  return status;
}

FileStatus WriteFileAtomically(const std::string& path, std::string_view content, uint32_t /*mode*/) {
  // A read-only file stays so, for the administrator too.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return {FileFailure::ReadOnly, ERROR_ACCESS_DENIED};
  }
  // The temporary sits in the target's folder, so the final move stays on one volume;
  // CREATE_ALWAYS overwrites a leftover ".new".
  const std::string temporary = path + ".new";
  FileStatus status;
  HANDLE file = OpenDiskFile(temporary, GENERIC_WRITE, CREATE_ALWAYS, &status);
  if (file == INVALID_HANDLE_VALUE) return status;
  status = WriteAll(file, content);
  // Flushing first puts the new content on disk before it takes the target's name.
  if (status.ok() && !FlushFileBuffers(file)) status = Failed(GetLastError());
  if (!CloseHandle(file) && status.ok()) status = Failed(GetLastError());
  // REPLACE_EXISTING swaps the file in one call; WRITE_THROUGH returns only once the move is
  // flushed.
  if (status.ok() && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = Failed(GetLastError());
  }
  // On any failure the temporary goes and the target keeps its old content.
  if (!status.ok()) DeleteFileA(temporary.c_str());
  return status;
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // An empty path always reports false.
  return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

FileStatus ChangeDirectory(const std::string& path) {
  if (SetCurrentDirectoryA(path.c_str())) return {};
  return Failed(GetLastError());
}

std::string OwnExecutablePath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the name was cut short, so a truncated path is never returned; zero
  // means failure.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(path, n);
}

}  // namespace kvr::platform
