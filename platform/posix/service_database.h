// The service database under the platform root: one folder per service in
// services/, holding its registration (config), its last status report
// (status), the reports since its last start (history) and, once deleted, a
// mark (deleted). Changes are made under one lock and written atomically.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace kvr::platform::posix {

// Services are one per name whatever the letter case, as on the home platform.
std::string ServiceKey(const std::string& name);
bool ValidServiceName(const std::string& name);

std::string ServicesFolder();
std::string ServiceFolder(const std::string& key);
bool ServiceRegistered(const std::string& key);
std::vector<std::string> AllServiceKeys();

// Whether the platform root exists at all (a database to open).
bool DatabaseExists();

// Whether this process may change the database (creating it when missing).
bool CanWriteDatabase(int* error);

// How long a change waits for another one before it fails.
inline constexpr int kLockWaitMs = 5000;

// Holds the database lock for its life; not held() when it could not be
// had in time (error() EWOULDBLOCK) or at all.
class DatabaseLock {
 public:
  DatabaseLock();
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

struct StoredConfig {
  std::string name;
  std::string displayName;
  std::string executablePath;
  std::string description;
  uint32_t startType = kServiceAutoStart;
  bool restartOnFailure = false;
};

bool ReadConfig(const std::string& key, StoredConfig* config);
bool WriteConfig(const std::string& key, const StoredConfig& config, int* error);

// The last report and the process that made it.
struct StoredStatus {
  ServiceStatus status;
  pid_t pid = 0;
  uint64_t processStart = 0;
  uint64_t sequence = 0;  // counts the process's reports: a new one shows a control was taken
};

bool ReadStatus(const std::string& key, StoredStatus* status);
// Stores that the process pid is starting the service.
bool WriteStartPending(const std::string& key, pid_t pid, int* error);
bool WriteStatus(const std::string& key, const StoredStatus& status, int* error);
void AppendHistory(const std::string& key, const ServiceStatus& status);
void ClearHistory(const std::string& key);
std::vector<ServiceStatus> ReadHistory(const std::string& key);

bool MarkedForDelete(const std::string& key);
bool MarkForDelete(const std::string& key, int* error);

// The clock ticks since boot at which a process started; 0 when it is gone
// (a zombie counts as gone). Together with the pid it names one process.
uint64_t ProcessStartTime(pid_t pid);

// The state as callers see it: a service whose process ended without
// reporting stopped (a crash, kill -9) is stopped.
StoredStatus EffectiveStatus(const std::string& key);

// The wall-clock time in milliseconds, for times other processes read.
uint64_t WallClockMs();

// A restart after a failure that a service's supervisor is waiting to make.
struct PendingRestart {
  pid_t supervisor = 0;
  uint64_t supervisorStart = 0;
  uint64_t dueUnixMs = 0;  // wall-clock time of the restart
  uint32_t attempt = 0;
};

// True when a restart is pending and its supervisor still waits for it.
bool ReadPendingRestart(const std::string& key, PendingRestart* restart);
bool WritePendingRestart(const std::string& key, const PendingRestart& restart);
void ClearPendingRestart(const std::string& key);
// Tells the supervisor to give the restart up.
void CancelPendingRestart(const std::string& key);

// Removes a service marked for deletion once it has stopped. Call with the
// lock held.
void RemoveIfDeletedAndStopped(const std::string& key);

}  // namespace kvr::platform::posix
