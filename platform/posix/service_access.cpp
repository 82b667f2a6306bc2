/*
 * Classifies access masks against the read-only rights of the manager and of services, and decides
 * whether a mask grants a right. A mask counts as writing when it holds any bit outside the read
 * set. Grants accepts an exact match of the right's bits or GenericAll. It also maps GenericWrite,
 * GenericExecute and GenericRead each onto a fixed group of rights, which the right needs only to
 * overlap.
 */
#include "platform/posix/service_access.h"

#include "platform/service_control.h"

namespace kvr::platform::posix {

namespace {

constexpr uint32_t kManagerQueryLock = 0x0010;
constexpr uint32_t kServiceEnumerateDependents = 0x0008;

}  // namespace

bool ManagerAccessWrites(uint32_t access) {
  constexpr uint32_t reads = kManagerConnect | kManagerEnumerateService | kManagerQueryLock | kGenericRead | kReadControl;
  return (access & ~reads) != 0;
}

bool ServiceAccessWrites(uint32_t access) {
  constexpr uint32_t reads = kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents |
                             kServiceInterrogate | kGenericRead | kReadControl;
  return (access & ~reads) != 0;
}

bool Grants(uint32_t access, uint32_t right) {
  // For example, a mask holding only kGenericExecute grants kServiceStop through the third rule,
  // though it lacks the stop bit itself.
  return (access & right) == right || (access & kGenericAll) != 0 ||
         ((access & kGenericWrite) != 0 && (right & (kManagerCreateService | kServiceChangeConfig)) != 0) ||
         ((access & kGenericExecute) != 0 && (right & (kServiceStart | kServiceStop)) != 0) ||
         ((access & kGenericRead) != 0 && (right & (kServiceQueryStatus | kServiceQueryConfig)) != 0);
}

}  // namespace kvr::platform::posix
