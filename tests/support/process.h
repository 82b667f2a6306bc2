// Running real programs from tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvr::test {

struct CommandResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program to its end with the given arguments (argv[0] is the path)
// and extra "NAME=value" environment entries, capturing its output.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const std::string& stdinText = {});

// The process id of a service, from its last status report in the service
// database under the platform root; 0 when there is none.
int ServicePid(const std::string& platformRoot, const std::string& serviceName);

// The processor time a process has used so far, user and system, in seconds.
double CpuSeconds(int pid);

// Polls until the condition holds or the time runs out; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace kvr::test
