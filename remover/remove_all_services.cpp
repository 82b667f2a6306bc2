/*
 * Reads kvr.ini from the program's own folder, turns its instance list into service names, then
 * opens the service control manager and, for each name, opens, stops and deletes that service. The
 * order is fixed: the program path must be known, the file must be read, and the names are printed
 * before the manager is opened. StopService waits through the injected sleep function, so the time
 * it allows is the sum of its sleeps, not a clock reading. Failures before the loop each return
 * their own exit code; once the loop runs, a failed stop or delete still ends in kExitDone.
 */
#include "remover/remove_all_services.h"

#include "platform/files.h"
#include "service/startup_file.h"

namespace kvr::remover {

namespace {

// The two limits share one budget: at most 90 one-second polls, across both the start-pending wait
// and the stop wait.
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kStopLimitMs = 90000;
constexpr const char* kBoxTitle = "Kestrovane Device Server";

// A system-modal warning box on a console platform: its title and text on
// standard error.
void MessageBox(FILE* err, const std::string& text) {
  std::fprintf(err, "%s\n%s\n", kBoxTitle, text.c_str());
  std::fflush(err);
}

std::string Trim(const std::string& text) {
  const char* kSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kSpace);
  // Empty or all-blank text yields an empty string, so find_last_not_of below always finds a
  // character.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// On a failed query, *state is left unchanged and the error code is dropped.
bool Query(platform::ServiceControl& sc, const platform::ServiceHandle& service, uint32_t* state) {
  platform::ServiceStatus status;
  int error = 0;
  if (!sc.QueryStatus(service.get(), &status, &error)) return false;
  *state = status.currentState;
  return true;
}

// The time is counted in the polls' waits, so that a clock can stand in.
void StopService(platform::ServiceControl& sc, const SleepFunction& sleep, const platform::ServiceHandle& service,
                 const std::string& name, FILE* out) {
  uint32_t waited = 0;
  uint32_t state = 0;
  bool queried = Query(sc, service, &state);
  // Nothing is printed for a service that cannot be queried or is already stopped.
  if (!queried || state == platform::kServiceStopped) return;
  std::fprintf(out, "Attempting to stop the \"%s\" Service ...", name.c_str());
  std::fflush(out);
  // A starting service refuses the stop: it is let finish starting first,
  // within the same limit, a dot a second as for the stop.
  while (queried && state == platform::kServiceStartPending && waited < kStopLimitMs) {
    sleep(kPollMs);
    waited += kPollMs;
    queried = Query(sc, service, &state);
    std::fputc('.', out);
    std::fflush(out);
  }
  // Stop is sent only if the service is not already stopping or stopped. This includes a service
  // still start-pending when the limit ran out. The result is ignored, because the polls below
  // decide.
  if (state != platform::kServiceStopPending && state != platform::kServiceStopped) {
    platform::ServiceStatus status;
    int error = 0;
    sc.Control(service.get(), platform::kControlStop, &status, &error);
  }
  // Counted in the same budget. For example, 4 s spent start-pending leaves 86 s for the stop.
  sleep(kPollMs);
  waited += kPollMs;
  queried = Query(sc, service, &state);
  while (queried && state != platform::kServiceStopped && waited < kStopLimitMs) {
    sleep(kPollMs);
    waited += kPollMs;
    queried = Query(sc, service, &state);
    std::fputc('.', out);
    std::fflush(out);
  }
  // " OK" is printed even when the limit ran out or a query failed.
  std::fputs(" OK\n", out);
  std::fflush(out);
}

std::string ManagerFailureReason(int error) {
  switch (error) {
    case platform::kErrorAccessDenied:
      return "Error: The requested access was denied. (Ensure that you have the user privlidges required to modify "
             "the SCM.)";
    case platform::kErrorDatabaseDoesNotExist: return "Error: The specified database does not exist.";
    case platform::kErrorInvalidParameter: return "Error: A specified parameter is invalid.";
    default: return {};
  }
}

}  // namespace

std::vector<std::string> ServiceNamesFromStartupFile(std::string_view text) {
  std::vector<std::string> names;
  auto pieces = service::ReadInstanceListPieces(text);
  // Without an instance list, not even KVR_Master is returned.
  if (!pieces) return names;
  for (const std::string& piece : *pieces) {
    // Only blanks become underscores, so " Front Desk " gives "KVR_Front_Desk", and an inner tab
    // stays as it is.
    std::string name = Trim(piece);
    for (char& c : name) {
      if (c == ' ') c = '_';
    }
    names.push_back("KVR_" + name);
  }
  names.push_back("KVR_Master");
  return names;
}

int RemoveAllServices(const std::string& programPath, platform::ServiceControl& sc, const SleepFunction& sleep,
                      FILE* out, FILE* err) {
  if (programPath.empty()) return kExitNoOwnPath;
  std::string text;
  if (!platform::ReadWholeFile(platform::FolderOf(programPath) + "kvr.ini", &text).ok()) {
    MessageBox(err, "Failed to remove KVR service(s) from the Service Control Manager.\nCause: Unable to read kvr.ini.");
    return kExitNoStartupFile;
  }
  std::vector<std::string> names = ServiceNamesFromStartupFile(text);
  std::fputs("Removing the following services from the SCM:\n", out);
  // Printed in reverse, so KVR_Master, appended last, is listed first but handled last.
  for (auto it = names.rbegin(); it != names.rend(); ++it) std::fprintf(out, "\"%s\"\n", it->c_str());
  std::fflush(out);

  int error = 0;
  platform::ServiceHandle manager(sc, sc.OpenManager(platform::kGenericWrite, &error));
  if (!manager) {
    MessageBox(err, "The following error occured while removing KVR services from the Service Control Manager:\n\n" +
                        ManagerFailureReason(error));
    return kExitNoServiceManager;
  }
  for (const std::string& name : names) {
    platform::ServiceHandle service(sc, sc.OpenService(manager.get(), name, platform::kServiceAllAccess, &error));
    // A service that is absent or cannot be opened is skipped silently.
    if (!service) continue;
    StopService(sc, sleep, service, name, out);
    // The result is ignored; the loop goes on and the exit code stays kExitDone.
    sc.Delete(service.get(), &error);
  }
  return kExitDone;
}

}  // namespace kvr::remover
