// OS error numbers turned into the service-control numbers of the same
// meaning, so that a caller never reads an OS number as a service one.
#pragma once

namespace kvr::platform::posix {

int ServiceErrorFromOs(int osError);

}  // namespace kvr::platform::posix
