"""A real kvr instance for scripts: a private platform root, the master
instance's folder with a copy of kvr and its startup file, COM1 mapped to a
pseudo-terminal whose device side this process plays, and the service
registered and driven through kvrsc."""

import errno
import os
import pty
import random
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import tty


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Device:
    """The far side of the pseudo-terminal: echoes what it receives, or
    plays a scripted role while a test holds it."""

    def __init__(self):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        # The port side is let go: the service refuses a device another
        # program holds. The settings stay while the master is open.
        os.close(slave)
        self.echo = True
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        pending = b""
        while self.running:
            if not self.echo:
                time.sleep(0.01)
                continue
            want_write = bool(pending)
            r, w, _ = select.select([self.master], [self.master] if want_write else [], [], 0.05)
            if r:
                try:
                    pending += os.read(self.master, 4096)
                except OSError as e:
                    if e.errno != errno.EIO:
                        return
                    # Nobody has the port open just now.
                    time.sleep(0.01)
            if w and pending:
                try:
                    n = os.write(self.master, pending)
                except OSError:
                    return
                pending = pending[n:]

    def hang_up(self):
        self.running = False
        self.thread.join()
        os.close(self.master)

    def close(self):
        if self.running:
            self.hang_up()


class Kvr:
    def __init__(self, kvr, kvrsc, ini_extra="DebugEnabled=No\r\n"):
        self.kvrsc_path = kvrsc
        self.dir = tempfile.mkdtemp(prefix="kvr-soak-")
        self.env = dict(os.environ, KVR_PLATFORM_ROOT=os.path.join(self.dir, "root"))
        self.folder = os.path.join(self.dir, "Master")
        os.makedirs(self.folder)
        shutil.copy2(kvr, os.path.join(self.folder, "kvr"))
        self.port = free_port()
        with open(os.path.join(self.folder, "kvr.ini"), "wb") as f:
            f.write(("COMPort=COM1\r\nCOMPortBitRate=115200\r\nTCPPort=%d\r\n" % self.port).encode() + ini_extra.encode())
        self.device = Device()
        self.sc("map", "COM1", self.device.path)
        self.sc("create", "KVR_Master", "Kestrovane Device Server - Master", os.path.join(self.folder, "kvr"))
        # The fault run looks at each failure as it stands, without restarts.
        self.sc("recovery", "KVR_Master", "off")

    def sc(self, *args, check=True):
        r = subprocess.run([self.kvrsc_path, *args], env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("kvrsc %s: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout.strip()

    def state(self):
        # The state word; a failed run adds a line with its exit codes.
        return (self.sc("query", "KVR_Master", check=False).splitlines() or [""])[0]

    def wait_state(self, state, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.state() == state:
                return True
            time.sleep(0.02)
        return False

    def start(self):
        self.sc("start", "KVR_Master")
        if not self.wait_state("RUNNING"):
            raise RuntimeError("the service did not start: " + self.log()[-500:])
        self.wait_listening()

    def stop(self):
        self.sc("stop", "KVR_Master", check=False)
        return self.wait_state("STOPPED")

    def pid(self):
        with open(os.path.join(self.env["KVR_PLATFORM_ROOT"], "services", "kvr_master", "status")) as f:
            return int(f.read().split("|")[1].split()[0])

    def log(self):
        try:
            with open(os.path.join(self.folder, "kvr.log"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_listening(self, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                # That was a session of its own: let the service end it.
                time.sleep(0.05)
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("the service does not listen")

    def connect(self, seconds=10):
        deadline = time.time() + seconds
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return s
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.01)

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid()))

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid()) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.stop()
        self.device.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def recv_exactly(s, n, seconds=10):
    data = b""
    deadline = time.time() + seconds
    while len(data) < n and time.time() < deadline:
        s.settimeout(max(0.01, deadline - time.time()))
        try:
            chunk = s.recv(n - len(data))
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)
