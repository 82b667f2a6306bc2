/*
 * Maps errno values to service-control error codes, keeping 0 as success and reporting any
 * unlisted number as the internal-error code.
 */
#include "platform/posix/service_errors.h"

#include <errno.h>

#include <string>

#include "platform/service_control.h"

namespace kvr::platform {

namespace posix {

int ServiceErrorFromOs(int osError) {
  switch (osError) {
    case 0: return 0;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case ENOMEM:
    // EAGAIN, like ENOMEM, counts as a resource shortage.
    case EAGAIN: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EIO: return kErrorIoDevice;
    default: return kErrorInternalError;
  }
}

}  // namespace posix

}  // namespace kvr::platform
