#!/usr/bin/env bash
# Draws the instance manager's window over a small sample installation and
# saves it as docs/kvrmgr-window.png (off screen, with the real fonts).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target kvrmgr_screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen build/release/tests/kvrmgr_screenshot docs/kvrmgr-window.png 2>/dev/null
echo "docs/kvrmgr-window.png"
