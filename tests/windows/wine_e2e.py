#!/usr/bin/env python3
"""The Windows service and removal tool under Wine, end to end.

kvr.exe is registered with sc create under a quoted path with a blank in it,
with COM5 mapped to a pseudo-terminal whose other side this script plays;
it is started, its log shows the start-up banner, a Linux TCP client is
served (bytes both ways, 1 byte and a 64 KiB bulk echo) while a second one is
refused, it stops on sc stop with the shutdown banner, and KVRRemove.exe
remove_all_services removes every instance's service.

    wine_e2e.py --build build/win64 --prefix build/wineprefix
"""
import argparse
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import threading
import time
import tty

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def wine(env, *args, timeout=60):
    return subprocess.run(["wine", *args], env=env, capture_output=True, text=True, timeout=timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False


def echo_device(master, stop):
    """The device: sends back whatever arrives."""
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            view = memoryview(data)
            while view:
                n = os.write(master, view)
                view = view[n:]


def ini(lines):
    return "".join(line + "\r\n" for line in lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--prefix", required=True)
    options = parser.parse_args()
    env = dict(os.environ, WINEPREFIX=os.path.abspath(options.prefix), WINEDEBUG="-all")

    drive = os.path.join(env["WINEPREFIX"], "drive_c")
    folder = os.path.join(drive, "KVR Test")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for program in ("kvr.exe", "KVRRemove.exe"):
        source = os.path.join(options.build, "service" if program == "kvr.exe" else "remover", program)
        shutil.copy(source, folder)

    # COM5 is a pseudo-terminal; the link Wine makes to the machine's own
    # console (com1) goes, so that nothing opens it.
    master, slave = pty.openpty()
    tty.setraw(master)
    dosdevices = os.path.join(env["WINEPREFIX"], "dosdevices")
    for name in os.listdir(dosdevices):
        if name.startswith("com"):
            os.remove(os.path.join(dosdevices, name))
    os.symlink(os.ttyname(slave), os.path.join(dosdevices, "com5"))
    stop = threading.Event()
    device = threading.Thread(target=echo_device, args=(master, stop), daemon=True)
    device.start()

    port = free_port()
    with open(os.path.join(folder, "kvr.ini"), "w", newline="") as f:
        f.write(ini(["[Kestrovane Device Server (KVR) - Instance Manager - Master]", "FirstTimeRun=False",
                     "InstallDir=C:\\KVR Test", "MasterInstance=True", "NumberofInstancesInstalled=0",
                     "InstanceNamesList=", "InstanceName=Master", "ServiceName=KVR_Master",
                     "DebugEnabled=No", "LogFilename=.\\kvr.log", f"TCPPort={port}", "COMPort=COM5",
                     "COMPortBitRate=9600", "COMPortDataBits=8", "COMPortParity=NOPARITY",
                     "COMPortStopBits=ONESTOPBIT", "MaxConnectTime=0", "IdleTimeout=0"]))
    log = os.path.join(folder, "kvr.log")

    wine(env, "sc", "delete", "KVR_Master")
    created = wine(env, "sc", "create", "KVR_Master", "binPath=", '"C:\\KVR Test\\kvr.exe"')
    check(created.returncode == 0, "sc create with a quoted path with a blank: " + created.stdout.strip())
    started = wine(env, "sc", "start", "KVR_Master")
    check(started.returncode == 0, "sc start (%d %s)" % (started.returncode, (started.stdout + started.stderr).strip()[:120]))

    def log_has(text):
        try:
            with open(log, encoding="latin-1") as f:
                return text in f.read()
        except OSError:
            return False

    check(wait_for(lambda: log_has("STARTUP: Kestrovane Device Server (KVR) Ver")), "start-up banner in the log")

    client = None
    for _ in range(50):
        try:
            client = socket.create_connection(("127.0.0.1", port), timeout=2)
            break
        except OSError:
            time.sleep(0.1)
    check(client is not None, "a Linux client connects")
    if client:
        client.settimeout(5)
        check(wait_for(lambda: log_has("connected to COM5")), "the connection is logged")
        try:
            second = socket.create_connection(("127.0.0.1", port), timeout=2)
            second.settimeout(2)
            refused = second.recv(1) == b""
            second.close()
        except OSError:
            refused = True
        check(refused, "a second client is refused while a session runs")
        client.sendall(b"x")
        check(client.recv(1) == b"x", "1 byte echoed through COM5")
        bulk = bytes(range(256)) * 256
        client.sendall(bulk)
        got = bytearray()
        try:
            while len(got) < len(bulk):
                chunk = client.recv(65536)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        check(bytes(got) == bulk, "64 KiB bulk echo intact (%d bytes back)" % len(got))
        client.close()

    stopped = wine(env, "sc", "stop", "KVR_Master")
    check(stopped.returncode == 0, "sc stop")
    check(wait_for(lambda: log_has("SHUTDOWN: Kestrovane Device Server (KVR) Ver")), "shutdown banner in the log")
    check(wait_for(lambda: "STOPPED" in wine(env, "sc", "query", "KVR_Master").stdout), "the service is stopped")

    removed = wine(env, "C:\\KVR Test\\KVRRemove.exe", "remove_all_services")
    print(removed.stdout, removed.stderr, flush=True)
    check(removed.returncode == 0, "KVRRemove.exe remove_all_services exits 0 (%d)" % removed.returncode)
    query = wine(env, "sc", "query", "KVR_Master")
    said = (query.stdout + query.stderr).strip()
    check(query.returncode != 0 and "RUNNING" not in said and "STOPPED" not in said,
          "no service is left (sc query: %d %s)" % (query.returncode, said[:80]))

    stop.set()
    os.close(master)
    os.close(slave)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("Wine end-to-end check passed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
