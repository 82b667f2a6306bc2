// Moving and dropping the owners of events and threads, and an event's
// waitable, the same on every platform; closing and joining are each twin's.
#include "platform/wait.h"

namespace kvr::platform {

Event::Event(Event&& other) noexcept
    : native_(other.native_), mode_(other.mode_), error_(other.error_) {
  other.native_ = -1;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    mode_ = other.mode_;
    error_ = other.error_;
    other.native_ = -1;
  }
  return *this;
}

Event::~Event() { Close(); }

Waitable Event::waitable() const {
  return {native_, mode_ == ResetMode::Auto ? Waitable::Kind::AutoEvent : Waitable::Kind::ManualEvent};
}

Thread::Thread(Thread&& other) noexcept : native_(other.native_), started_(other.started_) {
  other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    native_ = other.native_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

Thread::~Thread() { Join(); }

}  // namespace kvr::platform
