#!/usr/bin/env bash
# Installs what is needed, builds (Release) and installs the programs into
# ./out/install.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
mkdir -p out/install
cmake --install build/release --prefix "$PWD/out/install" >/dev/null
echo "Installed into $PWD/out/install:"
ls -1 out/install
