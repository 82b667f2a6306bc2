// Waitable events, threads and the one wait over an ordered set of waitables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvr::platform {

// Time limit meaning "no limit" (the same value the service's settings use).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

enum class ResetMode : uint8_t {
  Manual,  // stays set until reset
  Auto,    // a wait that reports it also clears it
};

// One thing a wait can watch. Made by Event::waitable() and by the socket and
// serial port interfaces; only meaningful while its owner is alive.
struct Waitable {
  enum class Kind : uint8_t { ManualEvent, AutoEvent, Readable, Writable };
  intptr_t native = -1;
  Kind kind = Kind::Readable;
};

struct WaitResult {
  enum class Status : uint8_t { Signalled, TimedOut, Failed };
  Status status = Status::Failed;
  size_t index = 0;  // lowest signalled position, with Signalled
  int error = 0;     // OS error number, with Failed
};

// Waits until one of the items is signalled or the time limit (milliseconds,
// kWaitForever for none) runs out. When several are signalled the lowest
// position wins; an auto-reset event is cleared only when it is the one
// reported. A socket or port that failed or hung up counts as readable, so
// that the next read reports why.
WaitResult WaitAny(std::span<const Waitable> items, uint32_t timeoutMs);

// An event that one thread sets and another waits on. Move-only owner.
class Event {
 public:
  Event() = default;
  explicit Event(ResetMode mode);  // clear at creation; check valid()
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  bool valid() const { return native_ >= 0; }
  int error() const { return error_; }  // why creation failed
  void Set() const;
  void Reset() const;
  bool IsSet() const;  // looks without clearing, even for an auto-reset event
  Waitable waitable() const;

 private:
  void Close();
  intptr_t native_ = -1;
  ResetMode mode_ = ResetMode::Manual;
  int error_ = 0;
};

// A joinable thread running a plain routine. Move-only; must be joined.
class Thread {
 public:
  using Routine = void (*)(void* argument);
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // joins a thread that was not joined

  // Starts routine(argument); false with the OS error number when it cannot.
  bool Start(Routine routine, void* argument, int* error);
  void Join();
  bool joinable() const { return started_; }

 private:
  uintptr_t native_ = 0;
  bool started_ = false;
};

// Sleeps the calling thread.
void SleepMilliseconds(uint32_t ms);

// Milliseconds of a monotonic clock, for measuring waits.
uint64_t MonotonicMilliseconds();

}  // namespace kvr::platform
