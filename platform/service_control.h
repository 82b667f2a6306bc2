// Services: the control side (register, start, stop, query, delete) and the
// service side (dispatcher, control handler, status reports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::platform {

// Error numbers of service control, the same on every platform: every
// failure of the control side is told by one of these, never by an OS error
// number (a twin maps its OS errors to them by meaning).
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorWriteProtect = 19;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorBadExeFormat = 193;
inline constexpr int kErrorServiceRequestTimeout = 1053;
inline constexpr int kErrorServiceDatabaseLocked = 1055;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptControl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorServiceSpecificError = 1066;
inline constexpr int kErrorDatabaseDoesNotExist = 1065;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorProcessAborted = 1067;
inline constexpr int kErrorDuplicateServiceName = 1078;
inline constexpr int kErrorIoDevice = 1117;
inline constexpr int kErrorInternalError = 1359;

// The meaning of one of the numbers above.
std::string ServiceErrorText(int error);

// Service states.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

// Controls and the controls a service accepts.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptShutdown = 4;

inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceErrorNormal = 1;

// Access rights. Anything beyond the read rights changes the database.
inline constexpr uint32_t kManagerConnect = 0x0001;
inline constexpr uint32_t kManagerCreateService = 0x0002;
inline constexpr uint32_t kManagerEnumerateService = 0x0004;
inline constexpr uint32_t kManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr uint32_t kDelete = 0x10000;
inline constexpr uint32_t kReadControl = 0x20000;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericAll = 0x10000000;

struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// A handle to the manager or to one service; 0 is none.
using ScHandle = uint64_t;

// The control side, as the manager and the removal tool use it. Each call
// that fails gives its error number through *error.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual ScHandle OpenManager(uint32_t access, int* error) = 0;
  // Own process, automatic start, normal error control.
  virtual ScHandle CreateService(ScHandle manager, const std::string& name, const std::string& displayName,
                                 uint32_t access, const std::string& executablePath, int* error) = 0;
  virtual bool SetDescription(ScHandle service, const std::string& description, int* error) = 0;
  virtual ScHandle OpenService(ScHandle manager, const std::string& name, uint32_t access, int* error) = 0;
  virtual bool QueryStatus(ScHandle service, ServiceStatus* status, int* error) = 0;
  // Delivers a control; returns before the service has acted on it.
  virtual bool Control(ScHandle service, uint32_t control, ServiceStatus* status, int* error) = 0;
  // Starts the service; returns before it is running.
  virtual bool Start(ScHandle service, int* error) = 0;
  // Marks the service; it goes once it has stopped.
  virtual bool Delete(ScHandle service, int* error) = 0;
  // Whether a service that stops with a failure, or dies, is started again
  // (after 1 s, then after delays doubling up to 60 s while it keeps failing).
  virtual bool SetRestartOnFailure(ScHandle service, bool restart, int* error) = 0;
  virtual bool Close(ScHandle handle) = 0;
};

// Owns one handle: closed when it goes, so that callers can neither leak
// nor close one twice.
class ServiceHandle {
 public:
  ServiceHandle() = default;
  ServiceHandle(ServiceControl& sc, ScHandle handle) : sc_(&sc), handle_(handle) {}
  ServiceHandle(ServiceHandle&& other) noexcept : sc_(other.sc_), handle_(other.handle_) { other.handle_ = 0; }
  ServiceHandle& operator=(ServiceHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      sc_ = other.sc_;
      handle_ = other.handle_;
      other.handle_ = 0;
    }
    return *this;
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() { Reset(); }

  ScHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  void Reset() {
    if (handle_ && sc_) sc_->Close(handle_);
    handle_ = 0;
  }

 private:
  ServiceControl* sc_ = nullptr;
  ScHandle handle_ = 0;
};

// This machine's service control.
ServiceControl& SystemServiceControl();

// What the database holds about one service.
struct ServiceInfo {
  std::string name;
  std::string displayName;
  std::string executablePath;
  std::string description;
  uint32_t startType = kServiceAutoStart;
  bool markedForDelete = false;
  bool restartOnFailure = false;
  uint64_t restartDueInMs = 0;  // a restart after a failure is pending when > 0
  ServiceStatus status;
};

// Every registered service, by name.
std::vector<ServiceInfo> ListServices(int* error);

// The last status reports a service made since it was last started, oldest
// first: what it told the platform, in order.
std::vector<ServiceStatus> StatusReportHistory(const std::string& name);

// Service side.
using ServiceMainRoutine = void (*)(const std::string& serviceName);
using ServiceControlHandler = void (*)(uint32_t control);

// Runs main on a thread of its own with the service's name and returns when
// it has returned, delivering controls to the registered handler on the
// calling thread meanwhile. Returns false at once when the process was not
// started as a service.
bool RunServiceDispatcher(ServiceMainRoutine main);

// Registers the handler for the service's controls and gives the handle that
// status reports go through (0 when the name is not this process's service).
using StatusHandle = uint64_t;
StatusHandle RegisterControlHandler(const std::string& serviceName, ServiceControlHandler handler);

// Stores a status report where queries see it at once.
bool ReportStatus(StatusHandle handle, const ServiceStatus& status);

// The executable path the service was registered with.
bool RegisteredExecutablePath(const std::string& serviceName, std::string* path, int* error);

}  // namespace kvr::platform
