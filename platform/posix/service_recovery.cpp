#include "platform/posix/service_recovery.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/service_database.h"
#include "platform/wait.h"

namespace kvr::platform::posix {

namespace {

// Starts the service in a child process; the child returns true and waits
// until its status is stored, so that controls reach it from the start.
pid_t StartChild(const std::string& key, const sigset_t& childMask) {
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    char ready = 0;
    if (read(go[0], &ready, 1) != 1) _exit(126);
    close(go[0]);
    sigprocmask(SIG_SETMASK, &childMask, nullptr);
    return 0;
  }
  close(go[0]);
  if (child > 0) {
    int error = 0;
    WriteStartPending(key, child, &error);
    [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
  }
  close(go[1]);
  return child;
}

// After the child ended: what it reported last, with a death that it did not
// report stored as the home platform shows it (stopped, process aborted).
// A status that is no longer the child's (the service was deleted, or
// started anew meanwhile) is left alone and counts as a clean stop. Under
// the lock, since a start writes its status under it.
StoredStatus LastReport(const std::string& key, pid_t child) {
  DatabaseLock lock;
  StoredStatus last;
  if (!ReadStatus(key, &last) || last.pid != child) return StoredStatus{};
  if (last.status.currentState == kServiceStopped) return last;
  StoredStatus aborted;
  aborted.status.currentState = kServiceStopped;
  aborted.status.win32ExitCode = kErrorProcessAborted;
  aborted.pid = child;
  int error = 0;
  AppendHistory(key, aborted.status);
  WriteStatus(key, aborted, &error);
  if (lock.held()) RemoveIfDeletedAndStopped(key);
  return aborted;
}

// Waits for the restart; false when it was cancelled meanwhile.
bool WaitForRestart(const sigset_t& cancel, uint32_t delayMs) {
  uint64_t due = MonotonicMilliseconds() + delayMs;
  for (;;) {
    uint64_t now = MonotonicMilliseconds();
    if (now >= due) return true;
    uint64_t left = due - now;
    timespec wait{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
    int sig = sigtimedwait(&cancel, nullptr, &wait);
    if (sig > 0) return false;
  }
}

}  // namespace

uint32_t NextRestartDelayMs(RestartSchedule& schedule, uint64_t runStartedMs, uint64_t failedAtMs) {
  if (failedAtMs - runStartedMs >= kRecoveredAfterMs) schedule.failures = 0;
  uint32_t shift = std::min<uint32_t>(schedule.failures, 6);  // 64 s is past the longest delay
  schedule.failures = std::min<uint32_t>(schedule.failures + 1, 1000);
  return std::min<uint32_t>(kFirstRestartDelayMs << shift, kLongestRestartDelayMs);
}

void SuperviseService(const std::string& key) {
  // The supervisor takes a cancellation as a signal it waits for; the
  // service gets the mask it was started with.
  sigset_t cancel, previous;
  sigemptyset(&cancel);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&cancel, sig);
  sigprocmask(SIG_BLOCK, &cancel, &previous);
  RestartSchedule schedule;
  for (;;) {
    uint64_t started = MonotonicMilliseconds();
    pid_t child = StartChild(key, previous);
    if (child == 0) return;
    if (child < 0) _exit(1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    StoredStatus last = LastReport(key, child);
    StoredConfig config;
    if (last.status.win32ExitCode == 0 || !ReadConfig(key, &config) || !config.restartOnFailure ||
        MarkedForDelete(key)) {
      _exit(0);
    }
    uint32_t delay = NextRestartDelayMs(schedule, started, MonotonicMilliseconds());
    pid_t self = getpid();
    WritePendingRestart(key, {self, ProcessStartTime(self), WallClockMs() + delay, schedule.failures});
    if (!WaitForRestart(cancel, delay)) _exit(0);
    // Claimed under the lock, so that a start, stop or delete meanwhile wins.
    DatabaseLock lock;
    PendingRestart pending;
    if (!lock.held() || !ReadPendingRestart(key, &pending) || pending.supervisor != self || MarkedForDelete(key) ||
        EffectiveStatus(key).status.currentState != kServiceStopped) {
      _exit(0);
    }
    ClearPendingRestart(key);
    ClearHistory(key);
    int error = 0;
    WriteStartPending(key, self, &error);
  }
}

}  // namespace kvr::platform::posix
