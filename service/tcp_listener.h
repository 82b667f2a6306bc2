// The listening socket: one client at a time, refused while a session runs
// because the listener is closed as soon as a client is accepted.
#pragma once

#include <string>

#include "service/service_settings.h"

namespace kvr::service {

// Creates the listening socket on all addresses (IPv6 and IPv4) and
// TCPPort. On failure it has reported stop pending and logged one line.
bool OpenListener(ServiceRuntime& rt);

// The same without reporting or logging: gives the line that would have been
// logged. For a session that listens for the next client before it ends.
bool TryOpenListener(ServiceRuntime& rt, std::string* failure);

// Closes the listening socket when it is open.
void CloseListener(ServiceRuntime& rt);

// Waits for a stop request or a client, discarding what the device sends
// meanwhile; with ResultClientAccepted the client socket and address are in
// rt. A device that fails meanwhile ends the wait with ResultSystemError.
Result WaitForClient(ServiceRuntime& rt);

}  // namespace kvr::service
