#!/usr/bin/python3
"""Real clients of the real kvr bridging an echo device on a pseudo-terminal:
pyserial through its socket:// URL, and socat.

  real_clients.py --kvr PATH --kvrsc PATH
"""

import argparse
import os
import select
import subprocess
import sys
import time

import serial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvr_harness import Kvr  # noqa: E402


def pyserial_round_trip(kvr):
    port = serial.serial_for_url("socket://127.0.0.1:%d" % kvr.port, timeout=3)
    message = b"hello through pyserial\r\n" + bytes(range(256))
    port.write(message)
    echoed = port.read(len(message))
    port.write(b"QVLT=0")
    port.close()
    return echoed == message


def socat_round_trip(kvr):
    # The session lasts while socat's input stays open: closing it is the
    # client closing the connection.
    message = b"hello through socat\n"
    socat = subprocess.Popen(["socat", "-", "TCP:127.0.0.1:%d" % kvr.port],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    socat.stdin.write(message)
    socat.stdin.flush()
    echoed = b""
    deadline = time.time() + 5
    while len(echoed) < len(message) and time.time() < deadline:
        ready, _, _ = select.select([socat.stdout], [], [], 0.1)
        if ready:
            echoed += os.read(socat.stdout.fileno(), 4096)
    socat.stdin.close()
    return socat.wait(timeout=10) == 0 and echoed == message


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvr", required=True)
    parser.add_argument("--kvrsc", required=True)
    args = parser.parse_args()
    kvr = Kvr(args.kvr, args.kvrsc)
    results = {}
    try:
        kvr.start()
        results["pyserial socket:// client: open, write, read back, close"] = pyserial_round_trip(kvr)
        time.sleep(0.2)
        results["socat client: bytes there and back"] = socat_round_trip(kvr)
        time.sleep(0.2)
        results["pyserial again after socat"] = pyserial_round_trip(kvr)
    finally:
        kvr.close()
    for what, ok in results.items():
        print(("ok   " if ok else "FAIL ") + what)
    failed = sum(not ok for ok in results.values())
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
