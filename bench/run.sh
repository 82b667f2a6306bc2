#!/usr/bin/env bash
# Builds (Release) and runs the bridge benchmark beside socat.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh socat strace
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKVR_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target bridge_bench
./build/bench/bench/bridge_bench
