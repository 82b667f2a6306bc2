#!/usr/bin/env bash
# The system on its home platform: cross-builds kvr.exe, KVRRemove.exe and
# the platform's tests with MinGW-w64, then, under Wine in a fresh prefix of
# its own, runs the contract tests every twin keeps (the serial ones on a
# pseudo-terminal made an echo device), the Win32 twin's own tests, and the
# end-to-end check of the service and the removal tool
# (tests/windows/wine_e2e.py).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh wine64 wine g++-mingw-w64-x86-64 googletest

build=build/win64
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# The prefix made, Wine starts again from it: its service manager as set up
# by the first boot does not start services. One server for the whole stage,
# and Wine's background processes, which keep the output of the first wine
# command, started by a silent one, so that piped output below can end.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

(cd "$build" && ctest --output-on-failure)
# The serial part of the contract, on COM6 made an echo device.
/usr/bin/python3 tests/contract/with_echo_port.py --port COM6 --wine-prefix "$WINEPREFIX" -- \
  wine "$build/tests/windows/platform_contract_tests.exe" --gtest_filter='SerialContract*'
/usr/bin/python3 tests/windows/wine_e2e.py --build "$build" --prefix "$WINEPREFIX"
