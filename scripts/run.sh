#!/usr/bin/env bash
# Brings up a working serial-to-TCP bridge: installs what is needed, builds
# (Release), installs the programs into ./out/install with a private platform
# root in ./out/root, maps COM1 to the serial device named as the argument
# (or, without one, to a virtual echo device), and starts the master
# instance's service on TCP port 6100.
#   ./scripts/run.sh [DEVICE]     e.g. ./scripts/run.sh /dev/ttyUSB0
#   ./scripts/run.sh stop         stops the service and the echo device
set -euo pipefail
cd "$(dirname "$0")/.."

out="$PWD/out"
install_dir="$out/install"
export KVR_PLATFORM_ROOT="$out/root"
kvrsc="$install_dir/kvrsc"

stop_all() {
  if [ -x "$kvrsc" ] && [ "$("$kvrsc" query KVR_Master 2>/dev/null)" != "STOPPED" ]; then
    "$kvrsc" stop KVR_Master 2>/dev/null || true
    for _ in $(seq 1 50); do
      [ "$("$kvrsc" query KVR_Master 2>/dev/null)" = "STOPPED" ] && break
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

# The master instance's startup file, as an installation lays it down.
if [ ! -f "$install_dir/kvr.ini" ]; then
  printf '%s\r\n' \
    "[Kestrovane Device Server (KVR) - Instance Manager - Master]" " " \
    "# DO NOT CHANGE THE NEXT EIGHT VARIABLES - THEY ARE UNDER PROGRAM CONTROL" \
    "FirstTimeRun=True" "InstallDir=$install_dir" "MasterInstance=True" "NumberofInstancesInstalled=0" \
    "InstanceNamesList=" "InstanceName=Master" "ServiceName=KVR_Master" \
    "ServiceDisplayName=Kestrovane Device Server - Master" " " " " \
    "DebugEnabled=No" "LogFilename=./kvr.log" "TCPPort=6100" "COMPort=COM1" "COMPortBitRate=9600" \
    "COMPortDataBits=8" "COMPortParity=NOPARITY" "COMPortStopBits=ONESTOPBIT" "DropDTRonSocketClose=No" \
    "DropRTSonSocketClose=No" "MaxConnectTime=0" "IdleTimeout=0" > "$install_dir/kvr.ini"
fi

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
"$kvrsc" query KVR_Master >/dev/null 2>&1 ||
  "$kvrsc" create KVR_Master "Kestrovane Device Server - Master" "$install_dir/kvr"
"$kvrsc" start KVR_Master
for _ in $(seq 1 50); do
  [ "$("$kvrsc" query KVR_Master)" = "RUNNING" ] && break
  sleep 0.1
done
sleep 0.2
if [ "$("$kvrsc" query KVR_Master)" != "RUNNING" ]; then
  echo "The service did not start; its log says:" >&2
  cat "$install_dir/kvr.log" >&2 || true
  exit 1
fi

cat <<MSG
KVR_Master is running: COM1 ($device) is served on TCP port 6100.
  Connect:    nc 127.0.0.1 6100        (type a line; the echo device sends it back)
  Log:        $install_dir/kvr.log     (settings: $install_dir/kvr.ini)
  Services:   KVR_PLATFORM_ROOT=$KVR_PLATFORM_ROOT $kvrsc list
  Stop:       ./scripts/run.sh stop
MSG
