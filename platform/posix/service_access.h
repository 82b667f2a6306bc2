// Access rights on the manager and on services, as the home platform grants
// them: which rights change the database, and which right a mask grants.
#pragma once

#include <cstdint>

namespace kvr::platform::posix {

bool ManagerAccessWrites(uint32_t access);
bool ServiceAccessWrites(uint32_t access);
// Whether the mask a handle was opened with grants the right.
bool Grants(uint32_t access, uint32_t right);

}  // namespace kvr::platform::posix
