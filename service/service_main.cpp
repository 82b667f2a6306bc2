/*
 * Runs one service instance from start to stop. ServiceMain registers the control handler, reads
 * the startup file beside the registered executable, opens the port and listener, reports running
 * and enters ServeLoop. ServeLoop serves one client at a time, with a max-connect timer thread per
 * session. Shutdown then closes everything and reports stopped. The control handler runs on the
 * dispatcher thread, reaching the runtime through g_runtime, and reports under the same
 * reportMutex as the service thread.
 */
#include "service/service_main.h"

#include <array>

#include "platform/files.h"
#include "service/serial_setup.h"
#include "service/service_log.h"
#include "service/session_bridge.h"
#include "service/startup_file.h"
#include "service/tcp_listener.h"

namespace kvr::service {

using platform::ModemLine;

namespace {

// The one service of this process, for the control handler; the mutex
// keeps the handler from using it while it is being taken away.
std::mutex g_runtimeMutex;
ServiceRuntime* g_runtime = nullptr;

// The connect-time limit of one session. Each session has its own timer
// with its own cancel event, and the timer is joined before the next
// session begins: ending a timer never touches ExitEvent (so no stop request
// can be lost), and no expiry can outlive its session.
struct MaxConnectTimer {
  ServiceRuntime* rt = nullptr;
  uint32_t limit = kNoLimit;
  platform::Event cancel{platform::ResetMode::Manual};
  platform::Thread thread;
};

void MaxConnectTimerThread(void* argument) {
  auto* timer = static_cast<MaxConnectTimer*>(argument);
  std::array items{timer->rt->ExitEvent.waitable(), timer->cancel.waitable()};
  // Only a time-out sets MaxConnectEvent; a stop request or the cancel from EndMaxConnectTimer
  // ends the thread without setting it.
  if (platform::WaitAny(items, timer->limit).status == platform::WaitResult::Status::TimedOut) {
    timer->rt->MaxConnectEvent.Set();
  }
}

void StartMaxConnectTimer(ServiceRuntime& rt, MaxConnectTimer& timer) {
  timer.rt = &rt;
  timer.limit = rt.settings.session.MaxConnectTime;
  int error = 0;
  // When the cancel event could not be made, its error is logged and no thread starts, so the
  // session runs with no connect-time limit.
  if (!timer.cancel.valid()) error = timer.cancel.error();
  // The thread holds a pointer to the caller's timer, so the timer must stay alive until
  // EndMaxConnectTimer has joined the thread.
  if (error != 0 || !timer.thread.Start(MaxConnectTimerThread, &timer, &error)) {
    WriteLog(Format("Win32 Error #: %d Could not start Max Connect Timer", error), rt.settings.log);
  }
}

void EndMaxConnectTimer(ServiceRuntime& rt, MaxConnectTimer& timer) {
  if (timer.thread.joinable()) {
    timer.cancel.Set();
    timer.thread.Join();
  }
  // An expiry that raced with the end of the session dies with it.
  rt.MaxConnectEvent.Reset();
}

void SetLine(ServiceRuntime& rt, ModemLine line, bool raised, const char* failure) {
  int error = 0;
  if (!rt.serialPort->SetModemLine(line, raised, &error)) WriteLog(Format(failure, error), rt.settings.log);
}

std::string StartupFilePath(ServiceRuntime& rt) {
  std::string imagePath;
  int error = 0;
  if (!platform::RegisteredExecutablePath(rt.serviceName, &imagePath, &error)) {
    WriteLog(Format("Win32 Error #: %d Could not open registry", error), rt.settings.log);
    return "kvr.ini";
  }
  std::string folder = platform::FolderOf(imagePath);
  // The working directory becomes the executable's folder, so relative paths such as the default
  // ./kvr.log resolve there.
  platform::ChangeDirectory(folder);
  return folder + "kvr.ini";
}

// Call with the report mutex held.
void ReportLocked(ServiceRuntime& rt, uint32_t state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHint,
                  uint32_t serviceSpecificExitCode) {
  if (rt.reportedState == platform::kServiceStopped) return;
  rt.reportedState = state;
  platform::ServiceStatus status;
  status.serviceType = platform::kServiceWin32OwnProcess;
  status.currentState = state;
  status.controlsAccepted =
      state == platform::kServiceStartPending ? 0 : platform::kAcceptStop | platform::kAcceptShutdown;
  status.win32ExitCode = exitCode;
  status.serviceSpecificExitCode = serviceSpecificExitCode;
  status.checkPoint = checkPoint;
  status.waitHint = waitHint;
  if (rt.reportObserver) {
    rt.reportObserver(status);
  } else {
    platform::ReportStatus(rt.statusHandle, status);
  }
}

}  // namespace

void ReportServiceStatus(ServiceRuntime& rt, uint32_t state, uint32_t exitCode, uint32_t checkPoint,
                         uint32_t waitHint, uint32_t serviceSpecificExitCode) {
  std::lock_guard guard(rt.reportMutex);
  ReportLocked(rt, state, exitCode, checkPoint, waitHint, serviceSpecificExitCode);
}

void AttachControlHandler(ServiceRuntime* rt) {
  std::lock_guard guard(g_runtimeMutex);
  g_runtime = rt;
}

void ServiceControlHandler(uint32_t control) {
  // The locks are taken as g_runtimeMutex, then reportMutex. The service thread never holds both,
  // so the two threads cannot take them in opposite orders.
  std::lock_guard runtimeGuard(g_runtimeMutex);
  ServiceRuntime* rt = g_runtime;
  if (!rt) return;
  std::lock_guard guard(rt->reportMutex);
  if (control == platform::kControlStop || control == platform::kControlShutdown) {
    // A stop already under way is not taken again.
    if (rt->stopTaken) return;
    rt->stopTaken = true;
    ReportLocked(*rt, platform::kServiceStopPending, 0, 0, 0, 0);
    rt->ExitEvent.Set();
  } else {
    // An interrogation hears the state as it stands.
    ReportLocked(*rt, rt->reportedState, 0, 0, 0, 0);
  }
}

Result ServeLoop(ServiceRuntime& rt) {
  for (;;) {
    Result result = WaitForClient(rt);
    if (result == ResultClientAccepted) {
      // The lines are raised here only when they are dropped on close; otherwise
      // ConfigureSerialPort left them high.
      if (rt.settings.session.DropDTRonSocketClose) SetLine(rt, ModemLine::Dtr, true, "Win32 Error #: %d Could not set DTR high");
      if (rt.settings.session.DropRTSonSocketClose) SetLine(rt, ModemLine::Rts, true, "Win32 Error #: %d Could not set RTS high");
      // The device's bytes from before the client are not the client's.
      if (!DiscardPortInput(rt)) {
        rt.client.Close();
        return ResultSystemError;
      }
      MaxConnectTimer timer;
      StartMaxConnectTimer(rt, timer);
      result = RunSession(rt);
      // The client is closed before the timer is ended, and the thread is joined before the timer
      // leaves scope at the end of this block.
      rt.client.Close();
      EndMaxConnectTimer(rt, timer);
      if (rt.settings.session.DropDTRonSocketClose) {
        SetLine(rt, ModemLine::Dtr, false, "Win32 Error #: %d Could not release DTR high");
      }
      if (rt.settings.session.DropRTSonSocketClose) SetLine(rt, ModemLine::Rts, false, "Win32 Error #: %d Could not release RTS");
    }
    // Only ResultSessionEnded goes round again; any other result, a stop request included, ends
    // the loop and is returned.
    if (result != ResultSessionEnded) return result;
  }
}

void Shutdown(ServiceRuntime& rt, uint32_t failure) {
  ReportServiceStatus(rt, platform::kServiceStopPending, 0, 0, 250);
  CloseListener(rt);
  rt.client.Close();
  rt.serialPort.reset();
  WriteLog(std::string("SHUTDOWN: Kestrovane Device Server (KVR) Ver ") + kVersionText, rt.settings.log);
  // For example, a ResultSystemError ending gives failure 5, so the report carries exit code
  // kServiceSpecificError and service-specific code 5. A stop request gives 0 for both.
  ReportServiceStatus(rt, platform::kServiceStopped, failure == 0 ? 0 : kServiceSpecificError, 0, 0, failure);
}

void ServiceMain(const std::string& serviceName) {
  ServiceRuntime rt;
  rt.serviceName = serviceName;
  // The runtime is attached before registration, so a control that arrives at once already finds
  // it.
  AttachControlHandler(&rt);
  rt.statusHandle = platform::RegisterControlHandler(serviceName, ServiceControlHandler);
  ReportServiceStatus(rt, platform::kServiceStartPending, 0, 0, 500);

  std::string startupFile = StartupFilePath(rt);
  // When the startup file cannot be read fully, the failure is logged and start-up continues with
  // whatever was read plus the defaults.
  if (!ParseStartupFile(startupFile, rt.settings)) {
    WriteLog("Some default values may be used due to error reading startup file", rt.settings.log);
  }
  bool ready = OpenSerialPort(rt) && OpenListener(rt);
  if (!ready) WriteLog("Kestrovane Device Server could not be initialized successfully", rt.settings.log);
  // Running is reported even after a failed start-up; the service then goes straight to Shutdown
  // with kStartupFailure.
  ReportServiceStatus(rt, platform::kServiceRunning, 0, 0, 0);
  if (ready) WriteLog(std::string("STARTUP: Kestrovane Device Server (KVR) Ver ") + kVersionText, rt.settings.log);
  WriteDebugLog(rt.settings, "--Debug Mode Enabled--");
  uint32_t failure = kStartupFailure;
  if (ready) {
    Result result = ServeLoop(rt);
    failure = result == ResultExitSignalled ? 0 : static_cast<uint32_t>(result);
  }
  Shutdown(rt, failure);
  // The runtime is detached last, because rt is destroyed on return and a late control must then
  // find nothing.
  AttachControlHandler(nullptr);
}

}  // namespace kvr::service
