// kvr-echo-device: a virtual serial device for trying the server without
// hardware. It makes a pseudo-terminal, prints the port side's path, and
// echoes back every byte written to the port until it is told to stop.
// kvr-echo-device [PATH_FILE]: also writes the path into PATH_FILE.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("kvr-echo-device: pseudo-terminal");
    return 1;
  }
  std::string port = ptsname(master);
  // Raw mode so that nothing is changed before the port is set up. The port
  // side is let go at once, since a server refuses a device another program
  // holds; the settings stay while the master is open.
  int slave = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave >= 0 && tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  if (slave >= 0) close(slave);
  if (argc > 1) {
    FILE* f = fopen(argv[1], "w");
    if (!f) {
      perror(argv[1]);
      return 1;
    }
    fprintf(f, "%s\n", port.c_str());
    fclose(f);
  }
  printf("%s\n", port.c_str());
  fflush(stdout);

  struct sigaction stop{};
  stop.sa_handler = OnSignal;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  char buffer[4096];
  while (!g_stop) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    // While no program has the port open the master reports a hang-up at
    // once; wait for the next one instead of spinning.
    if (p.revents & POLLHUP) {
      poll(nullptr, 0, 100);
      continue;
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
    if (n <= 0 || !WriteAll(master, buffer, static_cast<size_t>(n))) break;
  }
  return 0;
}
