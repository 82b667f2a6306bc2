// Failures of the manager: a number and a description, as its message boxes
// show them ("Error Code: " + number + ", " + description).
#pragma once

#include <exception>
#include <string>

#include "platform/files.h"

namespace kvr::manager {

inline constexpr int kErrInvalidProcedureCall = 5;
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrSubscriptOutOfRange = 9;
inline constexpr int kErrTypeMismatch = 13;
inline constexpr int kErrBadFileNameOrNumber = 52;
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrBadFileMode = 54;
inline constexpr int kErrFileAlreadyOpen = 55;
inline constexpr int kErrDeviceIo = 57;
inline constexpr int kErrDiskFull = 61;
inline constexpr int kErrInputPastEnd = 62;
inline constexpr int kErrBadFileName = 64;
inline constexpr int kErrDeviceUnavailable = 68;
inline constexpr int kErrPermissionDenied = 70;
inline constexpr int kErrDiskNotReady = 71;
inline constexpr int kErrPathFileAccess = 75;
inline constexpr int kErrPathNotFound = 76;
inline constexpr int kErrInvalidPropertyValue = 380;

// The description that goes with a failure number.
std::string ErrorDescription(int number);

struct ManagerError : std::exception {
  ManagerError(int n, std::string d) : number(n), description(std::move(d)) {}
  explicit ManagerError(int n) : number(n), description(ErrorDescription(n)) {}
  const char* what() const noexcept override { return description.c_str(); }
  int number;
  std::string description;
};

// The manager's failure number for a file operation on path that failed:
// a missing file 53, a missing folder 76, a read-only file or folder 75,
// permission denied 70, disk full 61, an I/O error 57, a bad name 64.
int FileErrorNumber(const platform::FileStatus& status, const std::string& path);

}  // namespace kvr::manager
