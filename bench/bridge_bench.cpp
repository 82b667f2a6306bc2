// Bridges a pseudo-terminal to TCP with kvr (started through kvrsc) and
// with socat doing the same job, and measures both side by side, as the
// median of three alternating rounds: echo round trips with the bridge's own
// processor time per round trip, bulk throughput each way and a bulk echo,
// processor time per MB moved, and the system calls per echoed 16-byte
// message (strace -c); for kvr also its processor time while idle and its
// peak resident memory. Within a round the echo round trips are timed in
// short blocks that alternate between the two bridges, and the percentiles
// are taken over all blocks together, so that whatever else the machine does
// in the meantime falls on both alike.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

extern char** environ;

namespace {

using namespace kvr::platform;
using Clock = std::chrono::steady_clock;

constexpr size_t kBulkBytes = 4 * 1024 * 1024;
constexpr int kBulkLimitSeconds = 60;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A device on the far side of a pseudo-terminal: echoes, swallows or
// produces bytes.
struct Device {
  enum Mode { Echo, Sink, Source };
  int master = -1;
  std::string path;
  std::atomic<int> mode{Echo};
  std::atomic<size_t> counted{0};
  std::atomic<size_t> toProduce{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    path = ptsname(master);
    // Raw mode set through the port side, which is then let go: the server
    // refuses a device another program holds.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    thread = std::thread([this] { Run(); });
    return true;
  }
  void Close() {
    stop = true;
    if (thread.joinable()) thread.join();
    close(master);
  }
  void Run() {
    std::vector<char> pending;
    char buffer[4096];
    std::vector<char> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 + 7);
    while (!stop) {
      bool producing = mode == Source && toProduce > 0;
      short events = POLLIN;
      if (!pending.empty() || producing) events |= POLLOUT;
      pollfd p{master, events, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      // Nobody has the port open just now.
      if (p.revents & POLLHUP) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (p.revents & POLLIN) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
          if (mode == Echo) pending.insert(pending.end(), buffer, buffer + n);
          counted += static_cast<size_t>(n);
        }
      }
      if ((p.revents & POLLOUT) && !pending.empty()) {
        ssize_t n = write(master, pending.data(), pending.size());
        if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
      } else if ((p.revents & POLLOUT) && producing) {
        size_t want = std::min(pattern.size(), toProduce.load());
        ssize_t n = write(master, pattern.data(), want);
        if (n > 0) toProduce -= static_cast<size_t>(n);
      }
    }
  }
};

struct Latency {
  double p50 = 0, p99 = 0;  // microseconds
  double cpuUs = 0;         // the bridge's processor time per round trip
};

struct Figures {
  std::array<Latency, 2> echo;                        // 1 byte, 64 bytes
  double toDevice = 0, fromDevice = 0, bulkEcho = 0;  // MB/s; 0 = stalled
  bool bulkEchoIntact = false;
  double reconnectP50 = 0;              // microseconds from a close to the next client's echo
  double cpuMsPerMb = 0;                // processor time of the bridge while moving the bulk data
  double cpuMsPerMbWithConnection = 0;  // the same with the connections' cost
  double syscallsPerEcho = 0;           // in steady state, 16-byte messages paced apart
};

Socket ConnectTo(uint16_t port) {
  // Let the last connection's handler finish first (socat forks one per
  // connection, and two of them would share the device).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  SocketStatus status;
  for (int i = 0; i < 200; ++i) {
    Socket s = ConnectTcp("127.0.0.1", port, &status);
    if (s.valid()) {
      SetNoDelay(s);
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Socket();
}

bool SendAll(Socket& s, const char* data, size_t size) {
  while (size > 0) {
    auto r = Send(s, {reinterpret_cast<const uint8_t*>(data), size});
    if (!r.ok()) return false;
    data += r.bytes;
    size -= r.bytes;
  }
  return true;
}

bool ReceiveExactly(Socket& s, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    std::array items{s.readable()};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || WaitAny(items, static_cast<uint32_t>(left)).status != WaitResult::Status::Signalled) {
      return false;
    }
    auto r = Receive(s, {reinterpret_cast<uint8_t*>(data), size});
    if (r.status.failure == SocketFailure::WouldBlock) continue;
    if (!r.ok() || r.peerClosed) return false;
    data += r.bytes;
    size -= r.bytes;
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

std::string ReadFile(const std::string& path);

// The process that carries a session: kvr itself, or the child socat forks
// for the connection.
pid_t SessionProcess(pid_t server, bool forksPerConnection) {
  if (!forksPerConnection) return server;
  std::string children = ReadFile("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
  return children.empty() ? server : static_cast<pid_t>(std::stol(children));
}

// The threads of a process.
std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tasks;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    tasks.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return tasks;
}

// Processor time all threads of a process have run, in nanoseconds.
double RunNs(pid_t pid) {
  double total = 0;
  for (pid_t task : Tasks(pid)) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/schedstat"));
    double ns = 0;
    in >> ns;
    total += ns;
  }
  return total;
}

// Echo round trips of one size through both bridges: kBlocks blocks of
// kBlockTrips each, kvr and socat taking turns (and turns at going first),
// over one connection to each. Gives p50 and p99 over all round trips of a
// bridge, and the processor time the bridge's session process spent per
// round trip, which the machine's other work hardly moves. False when a
// round trip failed.
constexpr int kBlocks = 50;
constexpr int kBlockTrips = 200;

bool EchoBlock(Socket& s, size_t size, pid_t bridge, std::vector<double>* times, double* cpuNs) {
  double before = RunNs(bridge);
  std::string out(size, 'e'), in(size, '\0');
  for (int i = 0; i < kBlockTrips; ++i) {
    auto start = Clock::now();
    if (!SendAll(s, out.data(), size) || !ReceiveExactly(s, in.data(), size, start + std::chrono::seconds(5))) {
      return false;
    }
    times->push_back(Seconds(Clock::now() - start) * 1e6);
  }
  *cpuNs += RunNs(bridge) - before;
  return true;
}

bool InterleavedEcho(uint16_t kvrPort, pid_t kvrPid, uint16_t socatPort, pid_t socatPid, size_t size, Latency* kvr,
                     Latency* socat) {
  struct Side {
    Socket socket;
    pid_t bridge;
    std::vector<double> times;
    double ns = 0;
  };
  Side sides[2] = {{ConnectTo(kvrPort), kvrPid, {}, 0}, {ConnectTo(socatPort), 0, {}, 0}};
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sides[1].bridge = SessionProcess(socatPid, true);
  for (Side& side : sides) {  // warm up, not counted
    std::vector<double> times;
    double ns = 0;
    if (!EchoBlock(side.socket, size, side.bridge, &times, &ns)) return false;
  }
  for (int block = 0; block < kBlocks; ++block) {
    for (int turn = 0; turn < 2; ++turn) {
      Side& side = sides[(block + turn) % 2];
      if (!EchoBlock(side.socket, size, side.bridge, &side.times, &side.ns)) return false;
    }
  }
  auto figures = [](const Side& side) {
    return Latency{Percentile(side.times, 0.50), Percentile(side.times, 0.99),
                   side.ns / 1e3 / static_cast<double>(side.times.size())};
  };
  *kvr = figures(sides[0]);
  *socat = figures(sides[1]);
  return true;
}

// With KVR_BENCH_PIN=1 the bridges run on the last processor and the
// benchmark (client and devices) on the others, as if client and device
// were other machines; every thread of the process is moved.
bool PinProcess(pid_t pid, int first, int last) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  std::vector<pid_t> tasks = Tasks(pid);
  for (pid_t task : tasks) {
    if (sched_setaffinity(task, sizeof set, &set) != 0) return false;
  }
  return !tasks.empty();
}

// System calls of the session's process per echoed 16-byte message, the
// messages a few milliseconds apart as a terminal protocol sends them.
double SyscallsPerEcho(uint16_t port, pid_t server, bool forksPerConnection) {
  constexpr int kMessages = 300;
  Socket s = ConnectTo(port);
  std::string out(16, 'm'), in(16, '\0');
  for (int i = 0; i < 20; ++i) {  // warm up: the session is in its steady state
    SendAll(s, out.data(), out.size());
    ReceiveExactly(s, in.data(), in.size(), Clock::now() + std::chrono::seconds(5));
  }
  pid_t traced = SessionProcess(server, forksPerConnection);
  std::string report = "/tmp/kvr-bench-strace-" + std::to_string(traced);
  pid_t strace = 0;
  std::vector<std::string> args = {"strace", "-c", "-f", "-o", report, "-p", std::to_string(traced)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&strace, "strace", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached
  int done = 0;
  for (; done < kMessages; ++done) {
    if (!SendAll(s, out.data(), out.size()) ||
        !ReceiveExactly(s, in.data(), in.size(), Clock::now() + std::chrono::seconds(5))) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(strace, SIGINT);
  waitpid(strace, nullptr, 0);
  // The last line: "100.00  0.001  3  1800  12  total".
  std::istringstream lines(ReadFile(report));
  std::string line, total;
  while (std::getline(lines, line)) {
    if (line.find("total") != std::string::npos) total = line;
  }
  std::remove(report.c_str());
  std::istringstream fields(total);
  std::string percent, seconds, perCall, calls;
  fields >> percent >> seconds >> perCall >> calls;
  if (done == 0 || calls.empty()) return 0;
  return std::stod(calls) / done;
}

// A client closes and the next connects at once and has a byte echoed:
// how soon the bridge serves the newcomer.
double ReconnectP50(uint16_t port) {
  std::vector<double> times;
  Socket s = ConnectTo(port);
  char byte = 'r';
  for (int i = 0; i < 200 && s.valid(); ++i) {
    auto start = Clock::now();
    s.Close();
    // Refused until the bridge listens again: tried again at once.
    SocketStatus status;
    do {
      s = ConnectTcp("127.0.0.1", port, &status);
    } while (!s.valid() && Clock::now() < start + std::chrono::seconds(5));
    if (!s.valid() || !SendAll(s, &byte, 1) || !ReceiveExactly(s, &byte, 1, start + std::chrono::seconds(5))) break;
    times.push_back(Seconds(Clock::now() - start) * 1e6);
  }
  return times.size() == 200 ? Percentile(times, 0.50) : 0;
}

Figures Measure(uint16_t port, Device& device, pid_t server, bool forksPerConnection) {
  Figures f;
  std::string data(kBulkBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto deadline = [] { return Clock::now() + std::chrono::seconds(kBulkLimitSeconds); };
  // The processor time of the bridge for each bulk session: while it moves
  // the data, and with what carrying the connection cost besides (accepting
  // it, and for socat the process forked for it, from its birth).
  double movingNs = 0, connectionNs = 0;
  auto timed = [&](double serverBefore, auto move) {
    pid_t session = SessionProcess(server, forksPerConnection);
    double before = RunNs(session);
    move();
    double after = RunNs(session);
    movingNs += after - before;
    connectionNs += forksPerConnection ? RunNs(server) - serverBefore + after : after - serverBefore;
  };

  {  // client to device
    device.mode = Device::Sink;
    double serverBefore = RunNs(server);
    Socket s = ConnectTo(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device.counted = 0;
    std::thread sender;
    timed(serverBefore, [&] {
      auto start = Clock::now();
      auto end = deadline();
      sender = std::thread([&] { SendAll(s, data.data(), data.size()); });
      while (device.counted < kBulkBytes && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (device.counted >= kBulkBytes) f.toDevice = kBulkBytes / 1e6 / Seconds(Clock::now() - start);
    });
    shutdown(static_cast<int>(s.native()), SHUT_RDWR);
    sender.join();
  }
  {  // device to client
    device.mode = Device::Source;
    double serverBefore = RunNs(server);
    Socket s = ConnectTo(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string in(kBulkBytes, '\0');
    timed(serverBefore, [&] {
      auto start = Clock::now();
      device.toProduce = kBulkBytes;
      if (ReceiveExactly(s, in.data(), in.size(), deadline())) {
        f.fromDevice = kBulkBytes / 1e6 / Seconds(Clock::now() - start);
      }
    });
    device.toProduce = 0;
  }
  {  // bulk echo: everything sent comes back intact
    device.mode = Device::Echo;
    double serverBefore = RunNs(server);
    Socket s = ConnectTo(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string in(kBulkBytes, '\0');
    std::thread sender;
    timed(serverBefore, [&] {
      auto start = Clock::now();
      sender = std::thread([&] { SendAll(s, data.data(), data.size()); });
      bool complete = ReceiveExactly(s, in.data(), in.size(), deadline());
      if (complete) f.bulkEcho = kBulkBytes / 1e6 / Seconds(Clock::now() - start);
      f.bulkEchoIntact = complete && in == data;
    });
    shutdown(static_cast<int>(s.native()), SHUT_RDWR);
    sender.join();
  }
  // Each bulk run moves 4 MB through the bridge; the echo moves them twice.
  f.cpuMsPerMb = movingNs / 1e6 / (4.0 * kBulkBytes / 1e6);
  f.cpuMsPerMbWithConnection = connectionNs / 1e6 / (4.0 * kBulkBytes / 1e6);
  device.mode = Device::Echo;
  f.syscallsPerEcho = SyscallsPerEcho(port, server, forksPerConnection);
  // socat's children, one per connection, would share the device.
  if (!forksPerConnection) f.reconnectP50 = ReconnectP50(port);
  return f;
}

// Each figure's median over the rounds (the upper one of an even count).
Figures MedianOf(const std::vector<Figures>& r) {
  Figures m;
  auto median = [&](auto figureOf) {
    std::vector<double> values;
    for (const Figures& f : r) values.push_back(figureOf(f));
    return Percentile(values, 0.50);
  };
  for (double Figures::*field : {&Figures::toDevice, &Figures::fromDevice, &Figures::bulkEcho, &Figures::cpuMsPerMb,
                                 &Figures::cpuMsPerMbWithConnection, &Figures::syscallsPerEcho,
                                 &Figures::reconnectP50}) {
    m.*field = median([&](const Figures& f) { return f.*field; });
  }
  for (size_t size = 0; size < m.echo.size(); ++size) {
    for (double Latency::*field : {&Latency::p50, &Latency::p99, &Latency::cpuUs}) {
      m.echo[size].*field = median([&](const Figures& f) { return f.echo[size].*field; });
    }
  }
  m.bulkEchoIntact = std::all_of(r.begin(), r.end(), [](const Figures& f) { return f.bulkEchoIntact; });
  return m;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Run(const std::vector<std::string>& args, bool wait = true, pid_t* pidOut = nullptr) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (pidOut) *pidOut = pid;
  if (!wait) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// User and system time of a process and of the children it has reaped.
long CpuTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 17 && in >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

long PeakRssKb(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Rate(double mbps) { return mbps > 0 ? std::to_string(mbps).substr(0, 6) : "stalled"; }

std::string Ratio(double a, double b) { return a > 0 && b > 0 ? std::to_string(a / b).substr(0, 5) : "-"; }

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/kvr-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  setenv("KVR_PLATFORM_ROOT", (dir + "/root").c_str(), 1);
  std::string folder = dir + "/Master/";
  Run({"mkdir", "-p", folder});
  Run({"cp", KVR_PATH, folder + "kvr"});
  const uint16_t kvrPort = 16100, socatPort = 16101;
  std::ofstream(folder + "kvr.ini") << "DebugEnabled=No\r\nCOMPort=COM1\r\nCOMPortBitRate=115200\r\nTCPPort="
                                    << kvrPort << "\r\n";

  Device kvrDevice, socatDevice;
  if (!kvrDevice.Open() || !socatDevice.Open()) {
    std::fprintf(stderr, "bridge_bench: no pseudo-terminal\n");
    return 1;
  }
  Run({KVRSC_PATH, "map", "COM1", kvrDevice.path});
  Run({KVRSC_PATH, "create", "KVR_Master", "Kestrovane Device Server - Master", folder + "kvr"});
  Run({KVRSC_PATH, "start", "KVR_Master"});
  // Pinning is asked for before socat starts: the child it forks for each
  // connection inherits the listener's processors.
  const char* pinText = std::getenv("KVR_BENCH_PIN");
  const int cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const bool pin = pinText && std::string(pinText) == "1" && cpus >= 2;
  pid_t socat = 0;
  Run({"socat", "TCP-LISTEN:" + std::to_string(socatPort) + ",reuseaddr,fork,nodelay",
       "FILE:" + socatDevice.path + ",raw,echo=0,b115200"},
      false, &socat);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // socat ends at once when its port is taken (by a socat an interrupted run
  // left behind, say), and that one would be measured instead.
  if (waitpid(socat, nullptr, WNOHANG) != 0) {
    std::fprintf(stderr, "bridge_bench: socat could not listen on %u\n", socatPort);
    return 1;
  }
  std::string status = ReadFile(dir + "/root/services/kvr_master/status");
  pid_t kvr = static_cast<pid_t>(std::stol(status.substr(status.find('|') + 1)));
  if (pin && !(PinProcess(kvr, cpus - 1, cpus - 1) && PinProcess(socat, cpus - 1, cpus - 1) &&
               PinProcess(getpid(), 0, cpus - 2))) {
    std::fprintf(stderr, "bridge_bench: could not pin the processes\n");
    return 1;
  }

  std::vector<Figures> kvrRounds, socatRounds;
  // Three rounds by default; KVR_BENCH_ROUNDS asks for more.
  const char* roundsText = std::getenv("KVR_BENCH_ROUNDS");
  int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("Round %d: echo, %d blocks of %d round trips alternating between kvr and socat...\n", round, kBlocks,
                kBlockTrips);
    kvrDevice.mode = Device::Echo;
    socatDevice.mode = Device::Echo;
    Latency k1, s1, k64, s64;
    if (!InterleavedEcho(kvrPort, kvr, socatPort, socat, 1, &k1, &s1) ||
        !InterleavedEcho(kvrPort, kvr, socatPort, socat, 64, &k64, &s64)) {
      std::fprintf(stderr, "bridge_bench: an echo round trip failed\n");
    }
    std::printf("Round %d: kvr...\n", round);
    kvrRounds.push_back(Measure(kvrPort, kvrDevice, kvr, false));
    kvrRounds.back().echo = {k1, k64};
    std::printf("Round %d: socat...\n", round);
    socatRounds.push_back(Measure(socatPort, socatDevice, socat, true));
    socatRounds.back().echo = {s1, s64};
  }
  Figures k = MedianOf(kvrRounds);
  Figures s = MedianOf(socatRounds);

  // Idle: a connected client that sends nothing for ten seconds.
  long idleTicks;
  {
    kvrDevice.mode = Device::Echo;
    Socket quiet = ConnectTo(kvrPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long before = CpuTicks(kvr);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    idleTicks = CpuTicks(kvr) - before;
  }
  long rss = PeakRssKb(kvr);

  std::printf("\nMedian of %d alternating rounds (echo: %d round trips a round in %d alternating blocks)%s:\n", rounds,
              kBlocks * kBlockTrips, kBlocks, pin ? ", bridges pinned to their own processor" : "");
  std::printf("%-36s %12s %12s %8s\n", "measure", "kvr", "socat", "ratio");
  auto row = [](const char* name, double a, double b, bool rate) {
    std::string x = rate ? Rate(a) : std::to_string(static_cast<long>(a));
    std::string y = rate ? Rate(b) : std::to_string(static_cast<long>(b));
    std::printf("%-36s %12s %12s %8s\n", name, x.c_str(), y.c_str(), Ratio(a, b).c_str());
  };
  row("echo 1 byte p50 (us)", k.echo[0].p50, s.echo[0].p50, false);
  row("echo 1 byte p99 (us)", k.echo[0].p99, s.echo[0].p99, false);
  row("echo 64 bytes p50 (us)", k.echo[1].p50, s.echo[1].p50, false);
  row("echo 64 bytes p99 (us)", k.echo[1].p99, s.echo[1].p99, false);
  std::printf("%-36s %12.2f %12.2f %8s\n", "bridge CPU per 1-byte echo (us)", k.echo[0].cpuUs, s.echo[0].cpuUs,
              Ratio(k.echo[0].cpuUs, s.echo[0].cpuUs).c_str());
  std::printf("%-36s %12.2f %12.2f %8s\n", "bridge CPU per 64-byte echo (us)", k.echo[1].cpuUs, s.echo[1].cpuUs,
              Ratio(k.echo[1].cpuUs, s.echo[1].cpuUs).c_str());
  row("client to device, 4 MB (MB/s)", k.toDevice, s.toDevice, true);
  row("device to client, 4 MB (MB/s)", k.fromDevice, s.fromDevice, true);
  row("bulk echo, 4 MB (MB/s)", k.bulkEcho, s.bulkEcho, true);
  std::printf("%-36s %12s %12s\n", "bulk echo intact", k.bulkEchoIntact ? "yes" : "no", s.bulkEchoIntact ? "yes" : "no");
  std::printf("%-36s %12.2f %12.2f %8s\n", "CPU per MB moved (ms)", k.cpuMsPerMb, s.cpuMsPerMb,
              Ratio(k.cpuMsPerMb, s.cpuMsPerMb).c_str());
  std::printf("%-36s %12.2f %12.2f %8s\n", "  with the connection's cost (ms)", k.cpuMsPerMbWithConnection,
              s.cpuMsPerMbWithConnection, Ratio(k.cpuMsPerMbWithConnection, s.cpuMsPerMbWithConnection).c_str());
  std::printf("%-36s %12.2f %12.2f %8s\n", "system calls per 16-byte echo", k.syscallsPerEcho, s.syscallsPerEcho,
              Ratio(k.syscallsPerEcho, s.syscallsPerEcho).c_str());
  std::printf("%-36s %12ld\n", "kvr reconnect p50 (us)", static_cast<long>(k.reconnectP50));
  std::printf("%-36s %12ld\n", "kvr CPU ticks idle for 10 s", idleTicks);
  std::printf("%-36s %12.2f\n", "kvr peak resident memory (MB)", static_cast<double>(rss) / 1024.0);

  Run({KVRSC_PATH, "stop", "KVR_Master"});
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kvrDevice.Close();
  socatDevice.Close();
  Run({"rm", "-rf", dir});
  return 0;
}
