// The desktop on Linux: processes from /proc, the host name, and the
// desktop's opener (xdg-open) for documents and web addresses.
#include "platform/desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/posix/process_list.h"

extern char** environ;

namespace kvr::platform {

namespace {

// The opener of the desktop; a test may name a stand-in.
std::string OpenerProgram() {
  const char* opener = std::getenv("KVR_DESKTOP_OPENER");
  return opener && *opener ? opener : "xdg-open";
}

// Who started the manager with raised rights (pkexec or sudo): the desktop's
// programs run as that user, never as root.
struct DesktopUser {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name, home;
};

DesktopUser RaisingUser() {
  DesktopUser user;
  if (geteuid() != 0) return user;
  const char* text = std::getenv("PKEXEC_UID");
  if (!text) text = std::getenv("SUDO_UID");
  if (!text) return user;
  char* end = nullptr;
  unsigned long uid = std::strtoul(text, &end, 10);
  if (!*text || *end || uid == 0) return user;
  passwd* pw = getpwuid(static_cast<uid_t>(uid));
  if (!pw) return user;
  int count = 64;
  user.groups.resize(static_cast<size_t>(count));
  if (getgrouplist(pw->pw_name, pw->pw_gid, user.groups.data(), &count) < 0) {
    user.groups.resize(static_cast<size_t>(count));
    getgrouplist(pw->pw_name, pw->pw_gid, user.groups.data(), &count);
  }
  user.groups.resize(static_cast<size_t>(std::max(count, 0)));
  user.drop = true;
  user.uid = pw->pw_uid;
  user.gid = pw->pw_gid;
  user.name = pw->pw_name;
  user.home = pw->pw_dir;
  return user;
}

int ExecFailure(int error, bool opener) {
  switch (error) {
    case ENOENT: return opener ? kOpenNoAssociation : kOpenFileNotFound;
    case ENOTDIR: return kOpenPathNotFound;
    case EACCES:
    case EPERM: return kOpenAccessDenied;
    case ENOMEM:
    case E2BIG: return kOpenOutOfMemory;
    case ENOEXEC:
    case ELIBBAD: return kOpenBadProgram;
    default: return kOpenUnknown;
  }
}

// xdg-open: 1 wrong use, 2 no such file, 3 a tool it needs is missing,
// 4 the action failed (nothing opens this kind of document).
int OpenerFailure(int status) {
  switch (status) {
    case 0: return 0;
    case 2: return kOpenFileNotFound;
    case 3:
    case 4: return kOpenNoAssociation;
    default: return kOpenUnknown;
  }
}

constexpr int kOpenerVerdictPolls = 100;  // 20 ms apart: two seconds at most

// Starts the program in a process of its own, detached (a session of its
// own, reaped by the system), and gives 0 or a failure. For the opener its
// own verdict is awaited a moment; any other program counts as started once
// it runs. Only async-signal-safe calls after the fork.
int Spawn(const std::vector<std::string>& args, const std::string& folder, bool opener) {
  DesktopUser user = RaisingUser();
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopies;
  for (char** e = environ; *e; ++e) {
    bool replaced = user.drop && (std::strncmp(*e, "HOME=", 5) == 0 || std::strncmp(*e, "USER=", 5) == 0 ||
                                  std::strncmp(*e, "LOGNAME=", 8) == 0);
    if (!replaced) envCopies.emplace_back(*e);
  }
  if (user.drop) {
    envCopies.push_back("HOME=" + user.home);
    envCopies.push_back("USER=" + user.name);
    envCopies.push_back("LOGNAME=" + user.name);
  }
  std::vector<char*> envp;
  for (std::string& e : envCopies) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return kOpenOutOfMemory;
  pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return kOpenOutOfMemory;
  }
  if (middle == 0) {
    setsid();
    int code = kOpenUnknown;
    int exec[2];
    if (pipe2(exec, O_CLOEXEC) != 0) _exit(1);
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
      int failure = 0;
      // A working folder that is not there is a path not found.
      if (!folder.empty() && chdir(folder.c_str()) != 0) failure = errno == ENOENT ? ENOTDIR : errno;
      if (!failure && user.drop &&
          (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
           setuid(user.uid) != 0)) {
        failure = EPERM;
      }
      if (!failure) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        failure = errno;
      }
      [[maybe_unused]] ssize_t n = write(exec[1], &failure, sizeof failure);
      _exit(127);
    }
    close(exec[1]);
    if (child < 0) {
      code = kOpenOutOfMemory;
    } else {
      int failure = 0;
      ssize_t n;
      do {
        n = read(exec[0], &failure, sizeof failure);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(sizeof failure)) {
        code = ExecFailure(failure, opener);
        waitpid(child, nullptr, 0);
      } else {
        code = 0;
        for (int i = 0; opener && i < kOpenerVerdictPolls; ++i) {
          int status = 0;
          if (waitpid(child, &status, WNOHANG) == child) {
            code = WIFEXITED(status) ? OpenerFailure(WEXITSTATUS(status)) : kOpenUnknown;
            break;
          }
          usleep(20000);
        }
      }
    }
    [[maybe_unused]] ssize_t n = write(report[1], &code, sizeof code);
    _exit(0);
  }
  close(report[1]);
  int code = kOpenUnknown;
  ssize_t n;
  do {
    n = read(report[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof code)) code = kOpenUnknown;
  close(report[0]);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return code;
}

}  // namespace

std::string ProgramFileName(const std::string& program) { return program; }

std::vector<std::string> RunningProgramNames() {
  std::vector<std::string> names;
  for (const std::string& folder : posix::ProcessFolders()) {
    char target[PATH_MAX];
    ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
      std::string path(target, static_cast<size_t>(length));
      // A program replaced while it runs reads "(deleted)" after its path.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
      }
      names.push_back(path.substr(path.rfind('/') + 1));
      continue;
    }
    // Another user's process, when this one may not look: its command name.
    std::ifstream comm(folder + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) names.push_back(name);
  }
  return names;
}

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TextViewerProgram() { return OpenerProgram(); }

int OpenDocument(const std::string& document, const std::string& workingFolder) {
  return Spawn({OpenerProgram(), document}, workingFolder, true);
}

int StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder) {
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return Spawn(args, workingFolder, program == OpenerProgram());
}

}  // namespace kvr::platform
