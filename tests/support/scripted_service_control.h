// A service control that plays a script, for tests of the manager's
// operations and window where the real one cannot show a case.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace kvr::test {

// A service control that plays a script: the states that successive queries
// see, and which calls succeed. It records every call, with the time on the
// fake clock at which it was made.
class ScriptedServiceControl final : public platform::ServiceControl {
 public:
  std::deque<uint32_t> states;  // one per query; the last repeats
  bool managerOpens = true, serviceOpens = true, createSucceeds = true, deleteSucceeds = true;
  std::vector<std::string> calls;
  uint32_t* clock = nullptr;  // the fake clock the calls are noted with, if any
  std::vector<uint32_t> managerAccess, serviceAccess;
  int openHandles = 0;

  platform::ScHandle OpenManager(uint32_t access, int* error) override {
    Note("OpenManager");
    managerAccess.push_back(access);
    if (!managerOpens) return *error = platform::kErrorAccessDenied, 0;
    ++openHandles;
    return 1;
  }
  platform::ScHandle CreateService(platform::ScHandle, const std::string& name, const std::string& display, uint32_t,
                         const std::string& path, int* error) override {
    Note("Create " + name + "|" + display + "|" + path);
    if (!createSucceeds) return *error = platform::kErrorServiceExists, 0;
    ++openHandles;
    return 2;
  }
  bool SetDescription(platform::ScHandle, const std::string& description, int*) override {
    Note("Describe " + description);
    return true;
  }
  platform::ScHandle OpenService(platform::ScHandle, const std::string& name, uint32_t access, int* error) override {
    Note("OpenService " + name);
    serviceAccess.push_back(access);
    if (!serviceOpens) return *error = platform::kErrorServiceDoesNotExist, 0;
    ++openHandles;
    return 2;
  }
  bool QueryStatus(platform::ScHandle, platform::ServiceStatus* status, int*) override {
    Note("Query");
    status->currentState = states.front();
    if (states.size() > 1) states.pop_front();
    return true;
  }
  bool Control(platform::ScHandle, uint32_t control, platform::ServiceStatus*, int*) override {
    Note("Control " + std::to_string(control));
    return true;
  }
  bool Start(platform::ScHandle, int*) override {
    Note("Start");
    return true;
  }
  bool SetRestartOnFailure(platform::ScHandle, bool restart, int*) override {
    Note(std::string("Recovery ") + (restart ? "on" : "off"));
    return true;
  }
  bool Delete(platform::ScHandle, int* error) override {
    Note("Delete");
    return deleteSucceeds || (*error = platform::kErrorServiceMarkedForDelete, false);
  }
  bool Close(platform::ScHandle) override {
    --openHandles;
    return true;
  }

 private:
  void Note(const std::string& call) { calls.push_back(std::to_string(clock ? *clock : 0) + " " + call); }
};

}  // namespace kvr::test
