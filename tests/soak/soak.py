#!/usr/bin/python3
"""Soak and fault run of the real kvr on a real pseudo-terminal and real TCP:
many sequential sessions with the service's descriptors and memory watched,
then the faults (a reset mid-transfer, an idle client during a stop request,
a half-closed client, a device's stale answer, a device another program
holds, a device that hangs up, kill -9, a client that vanishes behind a cut
link), then a slow client and a slow device at full speed. Prints its figures; exits non-zero when something does not hold.

  soak.py --kvr PATH --kvrsc PATH [--sessions 10000] [--slow-seconds 60] [--skip-memory-check]
"""

import argparse
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvr_harness import Device, Kvr, random_bytes, recv_exactly  # noqa: E402

failures = []
figures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def echo_once(kvr, payload=b"ping"):
    s = kvr.connect()
    s.sendall(payload)
    got = recv_exactly(s, len(payload), 5)
    return s, got == payload


def sequential_sessions(kvr, count, memory_check):
    first_fds = first_rss = None
    start = time.time()
    bad = 0
    for i in range(count):
        s, ok = echo_once(kvr, b"s%04d" % (i % 10000))
        bad += not ok
        if i % 2:
            s.sendall(b"QVLT=0")
            s.settimeout(5)
            try:
                s.recv(1)
            except OSError:
                pass
        s.close()
        # Counted after a session ended by the close command: after a plain
        # close the session lingers a moment for the device's last bytes.
        if i == 1:
            time.sleep(0.05)
            first_fds, first_rss = kvr.fds(), kvr.rss_kb()
    time.sleep(0.2)
    last_fds, last_rss = kvr.fds(), kvr.rss_kb()
    elapsed = time.time() - start
    figures.append("sequential sessions: %d in %.1f s (%.0f/s), echo failures %d" % (count, elapsed, count / elapsed, bad))
    figures.append("  open descriptors: first %d, last %d" % (first_fds, last_fds))
    figures.append("  resident memory: first %d kB, last %d kB" % (first_rss, last_rss))
    check(bad == 0, "every session echoed its bytes")
    check(last_fds == first_fds, "descriptors stay flat (%d -> %d)" % (first_fds, last_fds))
    if memory_check:
        check(last_rss <= first_rss + 64, "memory stays flat (%d -> %d kB)" % (first_rss, last_rss))


def reset_mid_transfer(kvr):
    s = kvr.connect()
    s.sendall(os.urandom(20000))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    # The echo device may still be answering the lost transfer: the next
    # client looks for its own bytes in what comes back (that it gets only
    # its own is the stale-bytes check's).
    s = kvr.connect()
    s.sendall(b"<marker>")
    s.settimeout(0.5)
    seen = b""
    deadline = time.time() + 10
    while b"<marker>" not in seen and time.time() < deadline:
        try:
            seen += s.recv(65536)
        except socket.timeout:
            pass
    s.close()
    check(b"<marker>" in seen and kvr.state() == "RUNNING", "a client that resets mid-transfer leaves the service serving")


def idle_client_and_stop(kvr):
    s = kvr.connect()
    time.sleep(0.2)
    t = time.time()
    stopped = kvr.stop()
    figures.append("stop request with an idle client: stopped in %.2f s" % (time.time() - t))
    s.settimeout(2)
    try:
        closed = s.recv(1) == b""
    except OSError:
        closed = True
    s.close()
    check(stopped and closed, "a stop request ends a session whose client sends nothing")
    check(kvr.log().rstrip().endswith("SHUTDOWN: Kestrovane Device Server (KVR) Ver 5.0 Build 54"), "shutdown banner last")
    kvr.start()


def device_hangs_up(kvr):
    s = kvr.connect()
    time.sleep(0.1)
    kvr.device.hang_up()
    stopped = kvr.wait_state("STOPPED", 5)
    s.close()
    check(stopped, "a device that hangs up stops the service")
    check("Error reading data from COM1" in kvr.log(), "the hang-up is logged")
    kvr.device.close()
    kvr.device = Device()
    kvr.sc("map", "COM1", kvr.device.path)
    kvr.start()
    s, ok = echo_once(kvr)
    s.close()
    check(ok, "after the device is back the next start serves")


def half_close(kvr):
    s = kvr.connect()
    s.sendall(b"request\r")
    s.shutdown(socket.SHUT_WR)
    got = b""
    s.settimeout(5)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    s.close()
    check(got == b"request\r", "a client that shuts down its sending side still gets the answer (%r)" % got)


def stale_bytes(kvr):
    """A client sends a stream and closes without reading the echo: none of
    that echo may reach the next client."""
    s = kvr.connect()
    s.sendall(os.urandom(200000))
    s.close()
    time.sleep(0.3)
    s = kvr.connect()
    s.sendall(b"<mine>")
    s.settimeout(1)
    seen = b""
    deadline = time.time() + 1.5
    while time.time() < deadline:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        seen += chunk
    s.close()
    check(seen == b"<mine>", "the next client gets only its own bytes (%d bytes came)" % len(seen))


def shared_device(kvr):
    """Another program holding the device, without any lock: the service
    refuses the port rather than share its bytes."""
    kvr.stop()
    with open(kvr.device.path, "rb", buffering=0) as held:
        rival = subprocess.Popen(["sleep", "30"], stdin=held)
    try:
        kvr.sc("start", "KVR_Master")
        stopped = kvr.wait_state("STOPPED", 5)
        check(stopped and "COM1 is in use" in kvr.log(), "a device another program holds is refused as in use")
    finally:
        rival.kill()
        rival.wait()
    kvr.start()
    s, ok = echo_once(kvr)
    s.close()
    check(ok, "once the other program is gone the port serves")


def vanished_client(kvr):
    """A client behind a link that is cut (no close, no reset) is given up
    within about a minute, and the next client is served. Needs root for a
    network namespace of its own."""
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("skip a client that vanishes without closing (needs root and ip)")
        return
    tag = "%d" % (os.getpid() % 100000)
    ns, host, peer = "kvrsoak" + tag, "kvrh" + tag, "kvrp" + tag
    setup = [["ip", "netns", "add", ns],
             ["ip", "link", "add", host, "type", "veth", "peer", "name", peer],
             ["ip", "link", "set", peer, "netns", ns],
             ["ip", "addr", "add", "10.231.77.1/30", "dev", host],
             ["ip", "link", "set", host, "up"],
             ["ip", "netns", "exec", ns, "ip", "addr", "add", "10.231.77.2/30", "dev", peer],
             ["ip", "netns", "exec", ns, "ip", "link", "set", peer, "up"]]
    client = None
    try:
        for command in setup:
            if subprocess.run(command, capture_output=True).returncode != 0:
                print("skip a client that vanishes without closing (no network namespace here)")
                return
        script = ("import socket,sys,time\n"
                  "s=socket.create_connection(('10.231.77.1',%d),timeout=10)\n"
                  "s.sendall(b'far');s.settimeout(10);print(s.recv(3).decode(),flush=True);time.sleep(300)\n" % kvr.port)
        client = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", script],
                                  stdout=subprocess.PIPE, text=True)
        echoed = client.stdout.readline().strip() == "far"
        check(echoed and "10.231.77.2 connected to COM1" in kvr.log(), "a client in another network is served")
        subprocess.run(["ip", "link", "set", host, "down"], check=True)
        cut = time.time()
        given_up = False
        while time.time() - cut < 100 and not given_up:
            time.sleep(0.5)
            given_up = "Error while sending data to 10.231.77.2" in kvr.log().replace("Unexpected error", "Error")
        figures.append("client behind a cut link given up after %.0f s" % (time.time() - cut))
        check(given_up and kvr.state() == "RUNNING", "a client that vanished is given up and the service keeps serving")
        s, ok = echo_once(kvr)
        s.close()
        check(ok, "the next client is served after a vanished one")
    finally:
        if client:
            client.kill()
            client.wait()
        subprocess.run(["ip", "link", "del", host], capture_output=True)
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def kill_nine(kvr):
    lines_before = kvr.log().count("\r\n")
    os.kill(kvr.pid(), signal.SIGKILL)
    check(kvr.wait_state("STOPPED", 5), "a killed service queries as stopped")
    kvr.start()
    s, ok = echo_once(kvr)
    s.close()
    log = kvr.log()
    check(ok, "the next start works")
    check(log.count("\r\n") > lines_before and log.count("STARTUP:") >= 2, "the log continues")


class Stream:
    """One direction of the slow run: a repeating pattern, how much was sent
    and how much arrived, checked byte by byte."""

    def __init__(self, name, seed):
        self.name, self.pattern = name, random_bytes(1 << 20, seed)
        self.sent = self.got = 0
        self.error = None

    def next_chunk(self, size=4096):
        off = self.sent % len(self.pattern)
        return self.pattern[off:off + size]

    def arrived(self, data):
        for i, b in enumerate(data):
            if self.error is None and b != self.pattern[(self.got + i) % len(self.pattern)]:
                self.error = "%s got a wrong byte at %d" % (self.name, self.got + i)
        self.got += len(data)


def slow_both_ways(kvr, seconds):
    """The device sends as fast as it can to a client that reads slowly; the
    client sends as fast as it can to a device that reads slowly. Every byte
    must arrive, in order."""
    kvr.device.echo = False
    time.sleep(0.1)
    s = kvr.connect()
    s.setblocking(False)
    master = kvr.device.master
    os.set_blocking(master, False)
    to_client, to_device = Stream("client", 1), Stream("device", 2)

    def read_some(size):
        try:
            to_client.arrived(s.recv(size))
        except BlockingIOError:
            pass
        try:
            to_device.arrived(os.read(master, size))
        except BlockingIOError:
            pass

    stop_at = time.time() + seconds
    while time.time() < stop_at and not (to_client.error or to_device.error):
        _, w, _ = select.select([], [s, master], [], 0.05)
        if master in w:
            try:
                to_client.sent += os.write(master, to_client.next_chunk())
            except BlockingIOError:
                pass
        if s in w:
            try:
                to_device.sent += s.send(to_device.next_chunk())
            except BlockingIOError:
                pass
        read_some(256)  # slow readers: a little at a time
        time.sleep(0.001)
    deadline = time.time() + 15
    while (to_client.got < to_client.sent or to_device.got < to_device.sent) and time.time() < deadline:
        read_some(65536)
        time.sleep(0.001)
    s.close()
    os.set_blocking(master, True)
    kvr.device.echo = True
    figures.append("slow client and slow device for %d s: device to client %d bytes, client to device %d bytes"
                   % (seconds, to_client.got, to_device.got))
    error = to_client.error or to_device.error
    check(error is None, "every byte in order both ways" + (": " + error if error else ""))
    check(to_client.got == to_client.sent and to_device.got == to_device.sent,
          "nothing lost (client %d/%d, device %d/%d)" % (to_client.got, to_client.sent, to_device.got, to_device.sent))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvr", required=True)
    parser.add_argument("--kvrsc", required=True)
    parser.add_argument("--sessions", type=int, default=10000)
    parser.add_argument("--slow-seconds", type=int, default=60)
    # A sanitizer's own bookkeeping grows with every allocation.
    parser.add_argument("--skip-memory-check", action="store_true")
    args = parser.parse_args()
    kvr = Kvr(args.kvr, args.kvrsc)
    try:
        kvr.start()
        sequential_sessions(kvr, args.sessions, not args.skip_memory_check)
        reset_mid_transfer(kvr)
        idle_client_and_stop(kvr)
        half_close(kvr)
        stale_bytes(kvr)
        shared_device(kvr)
        device_hangs_up(kvr)
        kill_nine(kvr)
        vanished_client(kvr)
        slow_both_ways(kvr, args.slow_seconds)
    finally:
        kvr.close()
    print("\nFigures:")
    for f in figures:
        print("  " + f)
    if failures:
        print("soak: %d checks failed" % len(failures))
        return 1
    print("soak: all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
