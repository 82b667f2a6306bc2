// Events, threads and the one wait over Win32 handles and sockets' events.
#include "platform/wait.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "platform/win32/socket_events.h"

namespace kvr::platform {

namespace {

// Only Readable and Writable items carry a SocketEvents pointer in native; every other kind
// carries a Win32 handle.
bool IsSocket(Waitable::Kind kind) { return kind == Waitable::Kind::Readable || kind == Waitable::Kind::Writable; }

win32::SocketEvents* EventsOf(const Waitable& w) { return reinterpret_cast<win32::SocketEvents*>(w.native); }

// The lowest item a socket's latched events answer, or items.size().
size_t LowestAnswered(std::span<const Waitable> items, size_t below) {
  // Answer hands out a readable latch, so the scan stops at the first answered item; sockets after
  // it keep their latched bits for a later wait.
  for (size_t i = 0; i < below && i < items.size(); ++i) {
    if (IsSocket(items[i].kind) && win32::Answer(EventsOf(items[i]), items[i].kind)) return i;
  }
  return items.size();
}

}  // namespace

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

WaitResult WaitAny(std::span<const Waitable> items, uint32_t timeoutMs) {
  // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles.
  if (items.size() > MAXIMUM_WAIT_OBJECTS) return {WaitResult::Status::Failed, 0, ERROR_INVALID_PARAMETER};
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < items.size(); ++i) {
    // Both -1 and 0 count as no object, and the offending item's index is returned.
    if (items[i].native == -1 || items[i].native == 0) return {WaitResult::Status::Failed, i, ERROR_INVALID_HANDLE};
    handles[i] = IsSocket(items[i].kind) ? EventsOf(items[i])->event : reinterpret_cast<HANDLE>(items[i].native);
  }
  // The deadline is fixed once, so a retry after an unanswered socket wake waits only the
  // remainder: a 500 ms timeout woken at 300 ms waits 200 more.
  const uint64_t deadline = GetTickCount64() + timeoutMs;
  // What a socket reported before this wait may answer it at once.
  size_t ready = LowestAnswered(items, items.size());
  if (ready < items.size()) return {WaitResult::Status::Signalled, ready, 0};
  for (;;) {
    DWORD limit = INFINITE;
    if (timeoutMs != kWaitForever) {
      const uint64_t now = GetTickCount64();
      // Once past the deadline, a limit of 0 polls one last time instead of returning at once.
      limit = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(items.size()), handles, FALSE, limit);
    if (rc == WAIT_TIMEOUT) return {WaitResult::Status::TimedOut, 0, 0};
    // Abandoned-mutex results fall above the item range and count as failure.
    if (rc == WAIT_FAILED || rc >= WAIT_OBJECT_0 + items.size()) {
      return {WaitResult::Status::Failed, 0, static_cast<int>(GetLastError())};
    }
    const size_t k = rc - WAIT_OBJECT_0;
    // The wait reports the lowest signalled handle, yet a lower socket's latched bits, gathered by
    // Collect, may still answer it.
    if (!IsSocket(items[k].kind)) {
      // A socket before it may have been answered meanwhile: the lowest wins.
      for (size_t i = 0; i < k; ++i) {
        if (IsSocket(items[i].kind)) win32::Collect(EventsOf(items[i]));
      }
      ready = LowestAnswered(items, k);
      if (ready == items.size()) return {WaitResult::Status::Signalled, k, 0};
      if (items[k].kind == Waitable::Kind::AutoEvent) SetEvent(handles[k]);  // not reported: left set
      return {WaitResult::Status::Signalled, ready, 0};
    }
    // Collect clears the socket's event, so a wake that answers nothing does not return
    // immediately on the next pass.
    win32::Collect(EventsOf(items[k]));
    ready = LowestAnswered(items, items.size());
    if (ready < items.size()) return {WaitResult::Status::Signalled, ready, 0};
    // Only what this wait does not watch (a send's room while waiting for
    // data): wait on.
  }
}

Event::Event(ResetMode mode) : mode_(mode) {
  HANDLE h = CreateEventA(nullptr, mode == ResetMode::Manual ? TRUE : FALSE, FALSE, nullptr);
  if (!h) error_ = static_cast<int>(GetLastError());
  // A failed creation leaves native_ at -1, which WaitAny then refuses as an invalid handle.
  native_ = h ? reinterpret_cast<intptr_t>(h) : -1;
}

void Event::Close() {
  if (native_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

void Event::Set() const { SetEvent(reinterpret_cast<HANDLE>(native_)); }

void Event::Reset() const { ResetEvent(reinterpret_cast<HANDLE>(native_)); }

bool Event::IsSet() const {
  HANDLE h = reinterpret_cast<HANDLE>(native_);
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  // A zero-timeout wait on an auto-reset event consumes it.
  if (mode_ == ResetMode::Auto) SetEvent(h);  // looking must not clear it
  return true;
}

namespace {

struct ThreadStart {
  Thread::Routine routine;
  void* argument;
};

DWORD WINAPI RunThread(LPVOID raw) {
  // The heap block is copied and freed before the routine runs. Ownership passes to the new thread
  // only when CreateThread succeeds; otherwise Start deletes it.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.routine(start.argument);
  return 0;
}

}  // namespace

bool Thread::Start(Routine routine, void* argument, int* error) {
  // Starting again first waits for any earlier thread to end.
  Join();
  auto* start = new ThreadStart{routine, argument};
  HANDLE handle = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (!handle) {
    delete start;
    if (error) *error = static_cast<int>(GetLastError());
    return false;
  }
  native_ = reinterpret_cast<uintptr_t>(handle);
  started_ = true;
  return true;
}

void Thread::Join() {
  if (!started_) return;
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  // Clearing started_ makes a second Join, or the Join inside Start, return at once.
  started_ = false;
}

}  // namespace kvr::platform
