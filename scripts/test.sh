#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: a Release build, then
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

run_suite() {  # name, extra cmake arguments...
  local dir="build/$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== Release build and tests"
run_suite release
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
run_suite asan -DKVR_SANITIZE="address;undefined"
