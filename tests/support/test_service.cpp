// A small service for tests of the service host: reports its states as a
// real service does, with start and stop delays and a record of the
// controls it received, set through the environment.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/service_control.h"
#include "platform/wait.h"

namespace {

using namespace kvr::platform;

Event g_exit(ResetMode::Manual);
StatusHandle g_status = 0;

uint32_t EnvMs(const char* name) {
  const char* v = std::getenv(name);
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
}

void Report(uint32_t state, uint32_t waitHint) {
  ServiceStatus s;
  s.currentState = state;
  s.controlsAccepted = state == kServiceStartPending ? 0 : kAcceptStop | kAcceptShutdown;
  s.waitHint = waitHint;
  ReportStatus(g_status, s);
}

void Handler(uint32_t control) {
  if (const char* log = std::getenv("KVR_TEST_SERVICE_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "control %u\n", control);
      std::fclose(f);
    }
  }
  if (control == kControlStop || control == kControlShutdown) {
    Report(kServiceStopPending, 0);
    g_exit.Set();
  } else {
    Report(kServiceRunning, 0);
  }
}

void Main(const std::string& name) {
  g_status = RegisterControlHandler(name, Handler);
  Report(kServiceStartPending, 500);
  SleepMilliseconds(EnvMs("KVR_TEST_SERVICE_START_MS"));
  Report(kServiceRunning, 0);
  std::array items{g_exit.waitable()};
  WaitAny(items, kWaitForever);
  Report(kServiceStopPending, 250);
  SleepMilliseconds(EnvMs("KVR_TEST_SERVICE_STOP_MS"));
  Report(kServiceStopped, 0);
}

}  // namespace

int main() {
  RunServiceDispatcher(Main);
  return 0;
}
