#!/usr/bin/env bash
# Installs what is missing, builds ZOLT and starts it on the bundled data: the
# definition files of data/Par and the sample K7 files of data/samples. Without a
# display it runs under a virtual X server. Extra arguments go to zolt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_BUILD_TESTS=OFF -DZOLT_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"
ZOLT="$(pwd)/$BUILD/bin/zolt"
# ZOLT reads its definition files from "Par" under the current folder.
cd data
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$ZOLT" "$@"
else
  echo "No display: starting ZOLT under a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "$ZOLT" "$@"
fi
