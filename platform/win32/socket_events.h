// How a socket's activity reaches WaitAny here: each socket has an event
// that Winsock sets (WSAEventSelect) and the network events it reported,
// latched until a wait hands them out.
#pragma once

#include <winsock2.h>

#include "platform/wait.h"

namespace kvr::platform::win32 {

struct SocketEvents {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  long latched = 0;  // FD_* bits reported and not yet handed out
  int error = 0;     // the error a reported event carried
};

// Ties a new socket to an event; nullptr with *error when it cannot.
SocketEvents* AttachEvents(SOCKET socket, int* error);
void DetachEvents(SocketEvents* events);

// Takes what Winsock reported since the last look (and clears the event).
void Collect(SocketEvents* events);
// Whether a wait for kind is answered by what is latched; a readable answer
// is handed out (Winsock reports new data again after the next receive),
// a writable one stays until a send would block.
bool Answer(SocketEvents* events, Waitable::Kind kind);

}  // namespace kvr::platform::win32
