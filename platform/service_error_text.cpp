// What the service control manager's error numbers mean, the same on every
// platform: the numbers are the home platform's own.
#include "platform/service_control.h"

namespace kvr::platform {

// Turns a service-control error number into its message text, returned as a new string the caller
// owns. A number with no case still gets a message that carries it, so a log line never loses the
// number.
std::string ServiceErrorText(int error) {
  // Case labels must be distinct for this switch to compile, so each number matches at most one
  // message.
  switch (error) {
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorBadExeFormat: return "The executable is not a valid program.";
    case kErrorServiceRequestTimeout: return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceDatabaseLocked: return "The service database is locked.";
    case kErrorServiceAlreadyRunning: return "An instance of the service is already running.";
    case kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptControl: return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive: return "The service has not been started.";
    case kErrorDatabaseDoesNotExist: return "The database specified does not exist.";
    // Only the fact is told here: the function receives this one number and never sees the code
    // the service returned.
    case kErrorServiceSpecificError: return "The service has returned a service-specific error code.";
    case kErrorProcessAborted: return "The process terminated unexpectedly.";
    case kErrorServiceMarkedForDelete: return "The specified service has been marked for deletion.";
    case kErrorServiceExists: return "The specified service already exists.";
    case kErrorDuplicateServiceName: return "The name is already in use as either a service name or a service display name.";
    case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
    case kErrorInternalError: return "An internal error occurred.";
    // std::to_string writes the number in decimal with its sign. For a number with no case, say
    // 77, the text is "Unknown error 77.".
    default: return "Unknown error " + std::to_string(error) + ".";
  }
}

}  // namespace kvr::platform
