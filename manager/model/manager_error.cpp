/*
 * Maps the manager's failure numbers to the descriptions its message boxes show, and turns a
 * failed file operation's platform status into one of those numbers. ErrorDescription backs the
 * one-argument ManagerError constructor, so a thrown number carries its text. FileErrorNumber lets
 * file readers and writers report in that same numbering. For two failure kinds it looks at the
 * disk again: whether the folder exists, or whether the file or its folder is read-only.
 */
#include "manager/model/manager_error.h"

namespace kvr::manager {

// Numbers not listed, 0 and negatives included, get the generic default text.
std::string ErrorDescription(int number) {
  switch (number) {
    case kErrInvalidProcedureCall: return "Invalid procedure call or argument";
    case kErrOverflow: return "Overflow";
    case kErrSubscriptOutOfRange: return "Subscript out of range";
    case kErrTypeMismatch: return "Type mismatch";
    case kErrBadFileNameOrNumber: return "Bad file name or number";
    case kErrFileNotFound: return "File not found";
    case kErrBadFileMode: return "Bad file mode";
    case kErrFileAlreadyOpen: return "File already open";
    case kErrDeviceIo: return "Device I/O error";
    case kErrDiskFull: return "Disk full";
    case kErrInputPastEnd: return "Input past end of file";
    case kErrBadFileName: return "Bad file name";
    case kErrDeviceUnavailable: return "Device unavailable";
    case kErrPermissionDenied: return "Permission denied";
    case kErrDiskNotReady: return "Disk not ready";
    case kErrPathFileAccess: return "Path/File access error";
    case kErrPathNotFound: return "Path not found";
    case kErrInvalidPropertyValue: return "Invalid property value";
    default: return "Application-defined or object-defined error";
  }
}

int FileErrorNumber(const platform::FileStatus& status, const std::string& path) {
  using platform::FileFailure;
  switch (status.failure) {
    case FileFailure::FileNotFound: {
      // A missing file is told apart from a missing folder. For "a/b/kvr.ini" it gives 76 when
      // "a/b" is absent and 53 when it exists. A bare name with no folder gives 53.
      std::string folder = platform::FolderOf(path);
      return folder.empty() || platform::PathExists(folder) ? kErrFileNotFound : kErrPathNotFound;
    }
    case FileFailure::PathNotFound: return kErrPathNotFound;
    case FileFailure::ReadOnly: return kErrPathFileAccess;
    case FileFailure::PermissionDenied:
      // Denied access becomes 75 when the file or its folder is read-only, and 70 otherwise.
      return platform::IsReadOnly(path) || platform::IsReadOnly(platform::FolderOf(path)) ? kErrPathFileAccess
                                                                                          : kErrPermissionDenied;
    case FileFailure::InUse: return kErrPermissionDenied;
    case FileFailure::DiskFull: return kErrDiskFull;
    case FileFailure::IoError: return kErrDeviceIo;
    case FileFailure::BadName: return kErrBadFileName;
    case FileFailure::AlreadyExists: return kErrPathFileAccess;
    // Any other failure kind is reported as a device I/O error.
    default: return kErrDeviceIo;
  }
}

}  // namespace kvr::manager
