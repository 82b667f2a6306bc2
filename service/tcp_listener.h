// The listening socket: one client at a time, refused while a session runs
// because the listener is closed as soon as a client is accepted.
#pragma once

#include "service/service_settings.h"

namespace kvr::service {

// Creates the listening socket on all IPv4 addresses and the low 16 bits of
// TCPPort. On failure it has reported stop pending and logged one line.
bool OpenListener(ServiceRuntime& rt);

// Closes the listening socket when it is open.
void CloseListener(ServiceRuntime& rt);

// Waits for a stop request or a client; with ResultClientAccepted the client
// socket and address are in rt.
Result WaitForClient(ServiceRuntime& rt);

}  // namespace kvr::service
