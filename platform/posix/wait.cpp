// Events on eventfd, waits on poll, threads on pthreads.
#include "platform/wait.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace kvr::platform {

namespace {

// Reading an eventfd returns its counter and sets it back to zero; the descriptor is non-blocking,
// so on a zero counter the read fails and this returns false.
bool ConsumeEventFd(int fd) {
  uint64_t count = 0;
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

// Every kind other than Writable, events included, waits for data to read.
short PollInterest(Waitable::Kind kind) {
  return kind == Waitable::Kind::Writable ? POLLOUT : POLLIN;
}

uint64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Milliseconds left until the deadline (in microseconds), rounded up so that
// a wait never ends before its limit.
int PollTimeout(uint32_t timeoutMs, uint64_t deadline) {
  if (timeoutMs == kWaitForever) return -1;
  uint64_t now = MonotonicMicroseconds();
  if (now >= deadline) return 0;
  // Example: 1500 µs left gives (1500 + 999) / 1000 = 2 ms; anything beyond INT_MAX ms is capped
  // and finished by later polls.
  return static_cast<int>(std::min<uint64_t>((deadline - now + 999) / 1000, INT_MAX));
}

}  // namespace

uint64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMilliseconds(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time still left in ts, so a sleep cut short by a signal resumes with only
  // the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

WaitResult WaitAny(std::span<const Waitable> items, uint32_t timeoutMs) {
  // The waits of a session are small and frequent: no allocation for them.
  constexpr size_t kOnStack = 8;
  pollfd onStack[kOnStack];
  std::vector<pollfd> onHeap;
  // Up to eight items use the stack array; more switch to the vector.
  pollfd* fds = onStack;
  if (items.size() > kOnStack) {
    onHeap.resize(items.size());
    fds = onHeap.data();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i] = pollfd{static_cast<int>(items[i].native), PollInterest(items[i].kind), 0};
  }
  const uint64_t deadline = MonotonicMicroseconds() + uint64_t{timeoutMs} * 1000u;
  for (;;) {
    // Each pass, retries after EINTR included, polls only for the time left before the fixed
    // deadline.
    int ready = poll(fds, items.size(), PollTimeout(timeoutMs, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {WaitResult::Status::Failed, 0, errno};
    }
    if (ready == 0) {
      if (PollTimeout(timeoutMs, deadline) != 0) continue;  // not yet: a limit beyond INT_MAX ms
      return {WaitResult::Status::TimedOut, 0, 0};
    }
    // The first ready item in the given order wins, so lower indexes take priority.
    for (size_t i = 0; i < items.size(); ++i) {
      short revents = fds[i].revents;
      if (revents == 0) continue;
      // POLLNVAL means the descriptor is not open.
      if (revents & POLLNVAL) return {WaitResult::Status::Failed, i, EBADF};
      // Another waiter may have taken an auto-reset event first; then look again.
      if (items[i].kind == Waitable::Kind::AutoEvent && !ConsumeEventFd(fds[i].fd)) continue;
      return {WaitResult::Status::Signalled, i, 0};
    }
  }
}

Event::Event(ResetMode mode) : mode_(mode) {
  // The counter starts at zero, which is not set; on failure native_ is -1 and error_ keeps errno.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) error_ = errno;
  native_ = fd;
}

void Event::Close() {
  if (native_ >= 0) close(static_cast<int>(native_));
  native_ = -1;
}

void Event::Set() const {
  // Adds one to the counter; any non-zero count reads as set.
  uint64_t one = 1;
  // Fails only when the counter is saturated, which still leaves it set.
  [[maybe_unused]] ssize_t n = write(static_cast<int>(native_), &one, sizeof one);
}

// Clears the counter; a reset of an event that is not set does nothing.
void Event::Reset() const { ConsumeEventFd(static_cast<int>(native_)); }

bool Event::IsSet() const {
  pollfd p{static_cast<int>(native_), POLLIN, 0};
  // A zero-time poll looks at the counter without consuming it.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

namespace {

struct ThreadStart {
  Thread::Routine routine;
  void* argument;
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  // The new thread owns the heap block once pthread_create has succeeded, so it copies the block
  // and frees it before running the routine.
  delete static_cast<ThreadStart*>(raw);
  start.routine(start.argument);
  return nullptr;
}

}  // namespace

bool Thread::Start(Routine routine, void* argument, int* error) {
  // Waits for any earlier thread first, so its handle is joined before it is overwritten.
  Join();
  auto* start = new ThreadStart{routine, argument};
  pthread_t handle{};
  int rc = pthread_create(&handle, nullptr, RunThread, start);
  if (rc != 0) {
    // The thread never ran, so the block is freed here instead.
    delete start;
    if (error) *error = rc;
    return false;
  }
  native_ = static_cast<uintptr_t>(handle);
  started_ = true;
  return true;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
  started_ = false;
}

}  // namespace kvr::platform
