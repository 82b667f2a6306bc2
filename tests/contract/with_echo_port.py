#!/usr/bin/env python3
"""Runs a command with a COM port that is an echo device: a pseudo-terminal
whose other side this script plays, sending back whatever arrives.

On Linux the port is mapped in a private platform root (kvrsc map); under
Wine it is a link in the prefix's dosdevices (the links Wine makes to the
machine's own serial devices are removed first, so that nothing opens them).
The command sees the port's name in KVR_ECHO_PORT.

    with_echo_port.py --port COM7 --kvrsc build/release/tools/kvrsc -- tests/platform_tests ...
    with_echo_port.py --port COM6 --wine-prefix build/wineprefix -- wine tests.exe ...
"""
import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import tty


def echo(master, stop):
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            # No one has the port open (yet, or any more): wait for its user.
            stop.wait(0.05)
            continue
        view = memoryview(data)
        while view:
            view = view[os.write(master, view):]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--kvrsc")
    parser.add_argument("--wine-prefix")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command

    master, slave = pty.openpty()
    tty.setraw(master)
    device = os.ttyname(slave)
    # The port's side is the program's alone: a holder here would make the
    # port count as in use.
    os.close(slave)
    env = dict(os.environ, KVR_ECHO_PORT=options.port)
    root = None
    if options.wine_prefix:
        dosdevices = os.path.join(os.path.abspath(options.wine_prefix), "dosdevices")
        for name in os.listdir(dosdevices):
            if name.startswith("com"):
                os.remove(os.path.join(dosdevices, name))
        os.symlink(device, os.path.join(dosdevices, options.port.lower()))
    else:
        root = tempfile.mkdtemp(prefix="kvr-echo-root-")
        env["KVR_PLATFORM_ROOT"] = root
        subprocess.run([options.kvrsc, "map", options.port, device], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    stop = threading.Event()
    thread = threading.Thread(target=echo, args=(master, stop), daemon=True)
    thread.start()
    try:
        return subprocess.run(command, env=env).returncode
    finally:
        stop.set()
        thread.join(1)
        os.close(master)
        if root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
