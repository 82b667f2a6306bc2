// The control side of services over the database: the handle table and
// the operations on it.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/posix/service_access.h"
#include "platform/posix/service_admin.h"
#include "platform/posix/service_database.h"
#include "platform/posix/service_errors.h"
#include "platform/posix/service_launcher.h"
#include "platform/service_control.h"

namespace kvr::platform {

namespace {

using namespace posix;

// How long a control waits for the service's handler to take it.
constexpr int kControlAckLimitMs = 3000;

// Always returns false so that callers can write "return Fail(...), 0" to give the invalid handle
// 0, or "return Fail(...)" for bools. error may be null.
bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

// Why the lock could not be had: another change holding it too long, or the
// rights or the file system.
int LockFailure(const DatabaseLock& lock) {
  return lock.error() == EWOULDBLOCK ? kErrorServiceDatabaseLocked : ServiceErrorFromOs(lock.error());
}

// Stop becomes SIGTERM, shutdown SIGUSR1, and every other control SIGUSR2; through Control, that
// other control can only be interrogate.
int SignalFor(uint32_t control) {
  switch (control) {
    case kControlStop: return SIGTERM;
    case kControlShutdown: return SIGUSR1;
    default: return SIGUSR2;
  }
}

// Handles are plain numbers mapped to entries in an in-memory table and are valid only in this
// process. The database is shared through its files and the DatabaseLock taken for each change.
// The mutex guards only the table, so database work runs outside it.
class PosixServiceControl final : public ServiceControl {
 public:
  ScHandle OpenManager(uint32_t access, int* error) override {
    if (!DatabaseExists()) return Fail(error, kErrorDatabaseDoesNotExist), 0;
    int e = 0;
    // Write access is refused at open to a non-root user who cannot write the database; a
    // read-only mask needs only the database to exist.
    if (ManagerAccessWrites(access) && geteuid() != 0 && !CanWriteDatabase(&e)) {
      return Fail(error, kErrorAccessDenied), 0;
    }
    // A manager entry carries no key.
    return NewHandle({true, access, {}});
  }

  ScHandle CreateService(ScHandle manager, const std::string& name, const std::string& displayName,
                         uint32_t access, const std::string& executablePath, int* error) override {
    Entry m;
    if (!Find(manager, true, &m, error)) return 0;
    if (!Grants(m.access, kManagerCreateService)) return Fail(error, kErrorAccessDenied), 0;
    if (!ValidServiceName(name)) return Fail(error, kErrorInvalidName), 0;
    // An empty display name falls back to the service name.
    std::string display = displayName.empty() ? name : displayName;
    if ((display + executablePath).find_first_of("\r\n") != std::string::npos) {
      return Fail(error, kErrorInvalidParameter), 0;
    }
    DatabaseLock lock;
    // The lock is held until return, so the existence check, the name-clash scan and the writes
    // form one change.
    if (!lock.held()) return Fail(error, LockFailure(lock)), 0;
    std::string key = ServiceKey(name);
    if (ServiceRegistered(key)) {
      // The key may belong to a service that was deleted while running and has since stopped;
      // clearing it first lets the name be reused.
      RemoveIfDeletedAndStopped(key);
      if (ServiceRegistered(key)) {
        return Fail(error, MarkedForDelete(key) ? kErrorServiceMarkedForDelete : kErrorServiceExists), 0;
      }
    }
    // Names and display names share one namespace, compared by key. A new service clashes when its
    // display name matches another's display name or key, or when its name matches another's
    // display name. Configs that cannot be read are skipped.
    for (const std::string& other : AllServiceKeys()) {
      StoredConfig c;
      if (!ReadConfig(other, &c)) continue;
      if (ServiceKey(c.displayName) == ServiceKey(display) || ServiceKey(c.displayName) == key ||
          other == ServiceKey(display)) {
        return Fail(error, kErrorDuplicateServiceName), 0;
      }
    }
    StoredConfig config{name, display, executablePath, {}, kServiceAutoStart, false};
    int e = 0;
    // An existing folder is reused.
    if (mkdir(ServiceFolder(key).c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(error, ServiceErrorFromOs(errno)), 0;
    }
    // The status file is written first, then the config.
    if (!WriteStatus(key, StoredStatus{}, &e) || !WriteConfig(key, config, &e)) {
      return Fail(error, ServiceErrorFromOs(e)), 0;
    }
    return NewHandle({false, access, key});
  }

  bool SetDescription(ScHandle service, const std::string& description, int* error) override {
    return ChangeConfig(service, error, [&](StoredConfig& config) {
      config.description = description;
      // Line breaks become spaces instead of being refused; for example, "a\nb" is stored as "a
      // b".
      for (char& c : config.description) {
        if (c == '\r' || c == '\n') c = ' ';
      }
    });
  }

  bool SetRestartOnFailure(ScHandle service, bool restart, int* error) override {
    return ChangeConfig(service, error, [&](StoredConfig& config) { config.restartOnFailure = restart; });
  }

  ScHandle OpenService(ScHandle manager, const std::string& name, uint32_t access, int* error) override {
    Entry m;
    if (!Find(manager, true, &m, error)) return 0;
    int e = 0;
    if (ServiceAccessWrites(access) && geteuid() != 0 && !CanWriteDatabase(&e)) {
      return Fail(error, kErrorAccessDenied), 0;
    }
    std::string key = ServiceKey(name);
    if (!ValidServiceName(name) || !ServiceRegistered(key)) return Fail(error, kErrorServiceDoesNotExist), 0;
    // A service marked for delete cannot be opened. A caller who can write the database also tries
    // to finish its removal, and the error then tells whether the service is still there. If the
    // lock cannot be had, that attempt is silently skipped.
    if (MarkedForDelete(key)) {
      if (CanWriteDatabase(&e)) {
        DatabaseLock lock;
        if (lock.held()) RemoveIfDeletedAndStopped(key);
      }
      return Fail(error, ServiceRegistered(key) ? kErrorServiceMarkedForDelete : kErrorServiceDoesNotExist), 0;
    }
    return NewHandle({false, access, key});
  }

  bool QueryStatus(ScHandle service, ServiceStatus* status, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    // A handle outlives the deletion of its service, which then reads as stopped.
    *status = EffectiveStatus(s.key).status;
    return true;
  }

  bool Control(ScHandle service, uint32_t control, ServiceStatus* status, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    // Stop, shutdown and any unknown control all need the stop right, checked before the code is
    // validated. So an unknown control on a handle without that right gives access denied.
    uint32_t right = control == kControlInterrogate ? kServiceInterrogate : kServiceStop;
    if (!Grants(s.access, right)) return Fail(error, kErrorAccessDenied);
    if (control != kControlStop && control != kControlShutdown && control != kControlInterrogate) {
      return Fail(error, kErrorInvalidParameter);
    }
    return ControlService(s.key, control, status, error);
  }

  bool Start(ScHandle service, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kServiceStart)) return Fail(error, kErrorAccessDenied);
    // Under the lock, the config read, the state check and the launch form one step, so two starts
    // cannot both launch.
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, LockFailure(lock));
    StoredConfig config;
    // A missing config means the service is gone.
    if (!ReadConfig(s.key, &config)) return Fail(error, kErrorServiceDoesNotExist);
    if (MarkedForDelete(s.key)) return Fail(error, kErrorServiceMarkedForDelete);
    if (EffectiveStatus(s.key).status.currentState != kServiceStopped) {
      return Fail(error, kErrorServiceAlreadyRunning);
    }
    // A start by hand supersedes a restart that was waiting.
    CancelPendingRestart(s.key);
    return Launch(s.key, config, error);
  }

  bool Delete(ScHandle service, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kDelete)) return Fail(error, kErrorAccessDenied);
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, LockFailure(lock));
    if (!ServiceRegistered(s.key)) return Fail(error, kErrorServiceDoesNotExist);
    if (MarkedForDelete(s.key)) return Fail(error, kErrorServiceMarkedForDelete);
    int e = 0;
    // The service is only marked here. It is removed at once if it is already stopped; otherwise
    // it is removed later, for example when CreateService or OpenService next meets it stopped.
    // Open handles keep working and read it as stopped.
    if (!MarkForDelete(s.key, &e)) return Fail(error, ServiceErrorFromOs(e));
    CancelPendingRestart(s.key);
    RemoveIfDeletedAndStopped(s.key);
    return true;
  }

  bool Close(ScHandle handle) override {
    std::lock_guard guard(mutex_);
    // Works for both manager and service handles; gives false for an unknown or already closed
    // handle.
    return handles_.erase(handle) == 1;
  }

 private:
  // manager tells the two handle kinds apart, so each lookup accepts only the kind it asks for.
  // key is empty for a manager.
  struct Entry {
    bool manager = false;
    uint32_t access = 0;
    std::string key;
  };

  template <typename Change>
  bool ChangeConfig(ScHandle service, int* error, Change change) {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kServiceChangeConfig)) return Fail(error, kErrorAccessDenied);
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, LockFailure(lock));
    StoredConfig config;
    if (!ReadConfig(s.key, &config)) return Fail(error, kErrorServiceMarkedForDelete);
    change(config);
    int e = 0;
    // If the write fails, Fail records the translated error and the call returns false.
    return WriteConfig(s.key, config, &e) || Fail(error, ServiceErrorFromOs(e));
  }

  ScHandle NewHandle(Entry entry) {
    std::lock_guard guard(mutex_);
    // Numbers start at 1 and are never reused, so 0 stays free to mean failure and a closed
    // handle's number is never given to a new handle.
    ScHandle h = ++next_;
    handles_[h] = std::move(entry);
    return h;
  }

  // Copies the entry out so the caller works without the mutex. A handle of the wrong kind counts
  // as invalid.
  bool Find(ScHandle handle, bool manager, Entry* entry, int* error) {
    std::lock_guard guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.manager != manager) return Fail(error, kErrorInvalidHandle);
    *entry = it->second;
    return true;
  }

  std::mutex mutex_;
  std::map<ScHandle, Entry> handles_;
  ScHandle next_ = 0;
};

}  // namespace

namespace posix {

// Reads the status once and answers from it. For a live service it signals the recorded pid, then
// polls until the service acknowledges.
bool ControlService(const std::string& key, uint32_t control, ServiceStatus* status, int* error) {
  StoredStatus current = EffectiveStatus(key);
  *status = current.status;
  if (current.status.currentState == kServiceStopped) {
    // A stop or a shutdown gives up a restart that is waiting.
    PendingRestart pending;
    // Interrogating a stopped service always fails as not active. A stop or shutdown succeeds only
    // when a restart was pending, and cancels it.
    if (control != kControlInterrogate && ReadPendingRestart(key, &pending)) {
      CancelPendingRestart(key);
      return true;
    }
    return Fail(error, kErrorServiceNotActive);
  }
  // As on the home platform, a service that is stopping takes no further
  // control: a second stop is not delivered again.
  if (current.status.currentState == kServiceStopPending) return Fail(error, kErrorServiceCannotAcceptControl);
  // Interrogate needs no accepted bit, since a mask of 0 always passes. A start-pending service
  // still refuses every control, interrogate included.
  uint32_t accepted = control == kControlStop ? kAcceptStop : control == kControlShutdown ? kAcceptShutdown : 0;
  if ((current.status.controlsAccepted & accepted) != accepted ||
      current.status.currentState == kServiceStartPending) {
    return Fail(error, kErrorServiceCannotAcceptControl);
  }
  if (kill(current.pid, SignalFor(control)) != 0) {
    // EPERM means the process exists but cannot be signalled by this user. Any other failure, such
    // as ESRCH for a process that has exited, reads as not active.
    return Fail(error, errno == EPERM ? kErrorAccessDenied : kErrorServiceNotActive);
  }
  // As on the home platform, the call returns once the service's handler
  // has taken the control (it reports at once), so that a query right
  // after it sees the service stopping. Bounded, for a hung service.
  for (int waited = 0; waited < kControlAckLimitMs; waited += 5) {
    StoredStatus now = EffectiveStatus(key);
    if (now.status.currentState == kServiceStopped || now.sequence > current.sequence) break;
    usleep(5000);
  }
  *status = EffectiveStatus(key).status;
  return true;
}

}  // namespace posix

// One instance per process, built on first use; all callers share its handle table, which its
// mutex guards.
ServiceControl& SystemServiceControl() {
  static PosixServiceControl control;
  return control;
}

}  // namespace kvr::platform
