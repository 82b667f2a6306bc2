/*
 * Runs real programs and watches processes from tests. RunCommand spawns a program with pipes on
 * its standard streams, writes its input, drains output and error together until both close, then
 * reaps it. WaitUntil polls a condition, and ServicePid and CpuSeconds read the service database's
 * status file and /proc.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kvr::test {

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& stdinText) {
  CommandResult result;
  int out[2], err[2], in[2];
  // Close-on-exec keeps these pipes out of the child except for the copies dup2 makes; if any pipe
  // fails, the result has exitStatus -1 and no output.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const std::string& extra : extraEnv) envStrings.push_back(extra);
  std::vector<char*> env, args;
  for (auto& s : envStrings) env.push_back(s.data());
  env.push_back(nullptr);
  // posix_spawn takes mutable char pointers, so they are taken from a copy of the arguments.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // There is no PATH search here: args[0] must be a path.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child's ends must be closed, or read would never see end of file
  // once the child exits.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (!stdinText.empty()) {
    [[maybe_unused]] ssize_t n = write(in[1], stdinText.data(), stdinText.size());
  }
  // Closing the write end gives the child end of file on its input.
  close(in[1]);
  if (rc == 0) {
    // Both pipes are drained together so that neither fills and stalls the child; poll errors such
    // as interruptions are retried.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return result;
}

// The condition is checked first, so one that already holds returns at once; after that it is
// checked every 10 ms.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The name is lowercased for the folder: "KVR_Master" reads services/kvr_master/status, and a
// first line "...|4321" gives 4321; a missing file or a line without a bar gives 0.
int ServicePid(const std::string& platformRoot, const std::string& serviceName) {
  std::string key = serviceName;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::ifstream in(platformRoot + "/services/" + key + "/status");
  std::string line;
  std::getline(in, line);
  size_t bar = line.find('|');
  return bar == std::string::npos ? 0 : std::atoi(line.c_str() + bar + 1);
}

double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks, in brackets.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the first field read the state, field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kvr::test
