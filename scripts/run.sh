#!/usr/bin/env bash
# Brings up a working serial-to-TCP bridge: installs what is needed, builds
# (Release), installs the programs into ./out/install with a private platform
# root in ./out/root, maps COM1 to the serial device named as the argument
# (or, without one, to a virtual echo device), and brings up the master
# instance's service on TCP port 6100: the instance manager's first run
# creates it (on your display when there is one, off screen otherwise).
#   ./scripts/run.sh [DEVICE]     e.g. ./scripts/run.sh /dev/ttyUSB0
#   ./scripts/run.sh stop         stops the service and the echo device
set -euo pipefail
cd "$(dirname "$0")/.."

out="$PWD/out"
install_dir="$out/install"
export KVR_PLATFORM_ROOT="$out/root"
kvrsc="$install_dir/kvrsc"

stop_all() {
  if [ -x "$kvrsc" ] && "$kvrsc" query KVR_Master >/dev/null 2>&1 &&
     [ "$("$kvrsc" query KVR_Master | head -1)" != "STOPPED" ]; then
    "$kvrsc" stop KVR_Master 2>/dev/null || true
    for _ in $(seq 1 50); do
      [ "$("$kvrsc" query KVR_Master | head -1)" = "STOPPED" ] && break
      sleep 0.1
    done
  fi
  if [ -f "$out/echo-device.pid" ]; then
    kill "$(cat "$out/echo-device.pid")" 2>/dev/null || true
    rm -f "$out/echo-device.pid"
  fi
}

if [ "${1:-}" = "stop" ]; then
  stop_all
  echo "Stopped."
  exit 0
fi

./scripts/install-deps.sh netcat-openbsd
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
mkdir -p "$install_dir"
cmake --install build/release --prefix "$install_dir" >/dev/null
stop_all

device="${1:-}"
if [ -z "$device" ]; then
  rm -f "$out/echo-device.path"
  "$install_dir/tools/kvr-echo-device" "$out/echo-device.path" >/dev/null </dev/null 2>&1 &
  echo $! > "$out/echo-device.pid"
  for _ in $(seq 1 50); do [ -s "$out/echo-device.path" ] && break; sleep 0.1; done
  device="$(cat "$out/echo-device.path")"
  echo "No device named: COM1 is a virtual echo device ($device)."
fi
"$kvrsc" map COM1 "$device"

# The manager's first run creates and starts the master instance's service
# (install's kvr.ini says FirstTimeRun=True until then). On a display the
# manager opens there; without one it runs off screen until the master
# instance serves, and ends.
manager_log="$out/manager.log"
if ! grep -q "^FirstTimeRun=False" "$install_dir/kvr.ini" && "$kvrsc" query KVR_Master >/dev/null 2>&1; then
  "$kvrsc" delete KVR_Master >/dev/null  # left by an older version of this script, before any first run
fi
first_run_done() {
  grep -q "^FirstTimeRun=False" "$install_dir/kvr.ini" 2>/dev/null &&
    [ "$("$kvrsc" query KVR_Master 2>/dev/null | head -1)" = "RUNNING" ]
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$install_dir/KVRMgr" >"$manager_log" 2>&1 </dev/null &
  echo "The instance manager is open on your display."
elif ! grep -q "^FirstTimeRun=False" "$install_dir/kvr.ini"; then
  QT_QPA_PLATFORM=offscreen "$install_dir/KVRMgr" >"$manager_log" 2>&1 </dev/null &
  manager=$!
  for _ in $(seq 1 100); do first_run_done && break; sleep 0.1; done
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
fi
if ! grep -q "^FirstTimeRun=False" "$install_dir/kvr.ini"; then
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "The manager's first run did not finish:" >&2; cat "$manager_log" >&2; exit 1; }
  for _ in $(seq 1 300); do first_run_done && break; sleep 0.1; done
fi
[ "$("$kvrsc" query KVR_Master | head -1)" = "RUNNING" ] || "$kvrsc" start KVR_Master
for _ in $(seq 1 50); do
  [ "$("$kvrsc" query KVR_Master | head -1)" = "RUNNING" ] && break
  sleep 0.1
done
sleep 0.2
if [ "$("$kvrsc" query KVR_Master | head -1)" != "RUNNING" ]; then
  echo "The service did not start; its log says:" >&2
  cat "$install_dir/kvr.log" >&2 || true
  exit 1
fi

cat <<MSG
KVR_Master is running: COM1 ($device) is served on TCP port 6100.
  Connect:    nc 127.0.0.1 6100        (type a line; the echo device sends it back)
  Log:        $install_dir/kvr.log     (settings: $install_dir/kvr.ini)
  Services:   KVR_PLATFORM_ROOT=$KVR_PLATFORM_ROOT $kvrsc list
  Manager:    KVR_PLATFORM_ROOT=$KVR_PLATFORM_ROOT $install_dir/KVRMgr
  Stop:       ./scripts/run.sh stop
MSG
