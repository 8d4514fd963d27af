#!/usr/bin/env bash
# What CI runs. Installs what is missing, then builds twice and runs every test on both
# builds: Debug with AddressSanitizer and UndefinedBehaviorSanitizer, and an optimised build
# (RelWithDebInfo, no sanitizer), where the allocator reuses addresses and the optimiser
# exploits undefined behaviour. Each build's tests include the replay of the fuzz targets'
# seed corpora (CTest "fuzz_replay.*"). The benchmarks are built in the optimised build only.
#   BUILD_DIR (default build-test): the sanitizer build; OPT_BUILD_DIR (default
#   <BUILD_DIR>-opt): the optimised one; JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${BUILD_DIR:-build-test}
OPT_BUILD=${OPT_BUILD_DIR:-$BUILD-opt}
JOBS=${JOBS:-$(nproc)}
status=0

run_build() {
  local dir=$1
  shift
  echo "=== $dir: $*" >&2
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  if ! (cd "$dir" && ctest --output-on-failure -j "$JOBS" -E '^fuzz_replay\.'); then
    status=1
  fi
  echo "=== $dir: fuzz seed replays" >&2
  if ! (cd "$dir" && ctest --output-on-failure -j "$JOBS" -R '^fuzz_replay\.'); then
    status=1
  fi
}

run_build "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=ON -DZOLT_BUILD_BENCH=OFF
run_build "$OPT_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_SANITIZE=OFF -DZOLT_BUILD_BENCH=ON
exit $status
