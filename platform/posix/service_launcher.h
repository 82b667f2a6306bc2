// Starting a service: its registered program in a process of its own.
#pragma once

#include <string>

#include "platform/posix/service_database.h"

namespace kvr::platform::posix {

// Starts the executable detached from the caller (a session of its own,
// standard streams on /dev/null), with its service name in the environment.
// The new process waits until its start-pending status is stored, so that it
// always finds itself registered as started. Call with the lock held; gives a
// service-control error number on failure.
bool Launch(const std::string& key, const StoredConfig& config, int* error);

}  // namespace kvr::platform::posix
