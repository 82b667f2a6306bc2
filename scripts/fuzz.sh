#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, 60 by default) on a copy of its seed corpus. Any input that
# crashes a target is left in build/fuzz/crashes: add it to the target's
# corpus in fuzz/corpus, where the regression tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh clang libclang-rt-14-dev
seconds="${FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_FUZZ=ON \
  -DKVR_BUILD_TESTS=OFF -DKVR_SANITIZE="address;undefined" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target service_startup_file_fuzz removal_list_fuzz manager_startup_file_fuzz
mkdir -p build/fuzz/crashes
for target in service_startup_file:service removal_list:removal manager_startup_file:manager; do
  name="${target%%:*}" corpus="${target##*:}"
  work="build/fuzz/corpus-$corpus"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$corpus"/* "$work"/ 2>/dev/null || true
  echo "== fuzzing $name for ${seconds}s"
  "build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/crashes/${name}-" "$work" 2>&1 | tail -n 12
done
echo "fuzz: 3 passed, 0 failed"
