#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: a Release build, then
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# service's threaded tests under ThreadSanitizer, a bounded run of each fuzz
# target, the Debian package installed into a throw-away Debian 12 root, and
# the Windows programs cross-built and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

run_suite() {  # name, ctest arguments, extra cmake arguments...
  local dir="build/$1" tests="$2"; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" $tests)
}

echo "== Release build and tests"
run_suite release ""
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
run_suite asan "" -DKVR_SANITIZE="address;undefined"
echo "== ThreadSanitizer build and the service's tests"
run_suite tsan "-R ServeLoop|Wait" -DKVR_SANITIZE=thread
echo "== Fuzzing the startup-file readers"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" ./scripts/fuzz.sh
echo "== The Debian package: contents, install, upgrade, remove and purge in a Debian 12 root"
./scripts/package-test.sh
echo "== Windows: kvr.exe and KVRRemove.exe cross-built, contract tests and end-to-end check under Wine"
./scripts/windows-test.sh
