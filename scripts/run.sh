#!/usr/bin/env bash
# Installs what is missing, builds ZOLT and starts it on a copy of the bundled data in a folder
# of its own, build/demo (the definition files of its Par folder, the sample K7 files of its
# samples folder), so that what the demonstration saves never lands in the source tree; and
# a simulated instrument on a pseudo-terminal (its memory holds the records of a sample file),
# so that Connect shows a whole download; it calls again 10 s after each download
# (ZOLT_SIM_REPEAT=<seconds>), as an instrument calls at its times, so a later Connect finds a
# call to take. Without a display it runs under a virtual X server. Extra arguments go to
# zolt. ZOLT_SIM=0 starts ZOLT alone, with the user's own settings. ZOLT_SIM_MODEM=1 puts a
# simulated Hayes modem in front of the instrument (a modem link): Connect initialises the
# modem, the instrument calls, the modem rings and connects, and the download ends with the
# hang-up. JOBS (default: all cores) limits the cores the build uses.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_BUILD_TESTS=OFF -DZOLT_BUILD_BENCH=OFF
JOBS=${JOBS:-$(nproc)}
cmake --build "$BUILD" -j "$JOBS" --target zolt radiometre holbrin quarnupg quarnsign zolt_sim_program
ROOT="$(pwd)"
ZOLT="$ROOT/$BUILD/bin/zolt"
ARGS=("$@")

# The demonstration's folder: a copy of data/, made anew from the source at every start.
# What the program writes there (the script list, ASCII tables, calibrations, a script's
# transaction file) stays there; files it added are kept from one start to the next.
# Only the files the project ships are copied: a script list that an earlier version's demo
# left in data/Par must not replace the one the demonstration keeps here.
DEMO="$ROOT/$BUILD/demo"
mkdir -p "$DEMO"
if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$ROOT" ls-files -z data | tar --null -T - -cf - | tar -xf - -C "$DEMO" --strip-components=1
else
  cp -R data/. "$DEMO/"
fi

if [ "${ZOLT_SIM:-1}" != "0" ]; then
  SIM_OUT="$ROOT/$BUILD/zolt_sim.port"
  : > "$SIM_OUT"
  SIM_ARGS=()
  SIM_REPEAT=${ZOLT_SIM_REPEAT:-10}
  TYPE_COM=1
  if [ "${ZOLT_SIM_MODEM:-0}" = "1" ]; then
    SIM_ARGS=(--modem)
    TYPE_COM=0
  fi
  "$ROOT/$BUILD/tools/zolt_sim" --k7 "$ROOT/data/samples/SP000123_20070325.k7" --repeat "$SIM_REPEAT" "${SIM_ARGS[@]}" \
    --script-reply "VER=ZOLT-SIM 1.0" --script-reply "*=ACK" \
    --handheld "$ROOT/data/samples/SP000123_20070325.k7" \
    > "$SIM_OUT" 2> "$ROOT/$BUILD/zolt_sim.log" &
  SIM_PID=$!
  trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    [ -s "$SIM_OUT" ] && break
    sleep 0.1
  done
  for _ in $(seq 50); do
    [ "$(wc -l < "$SIM_OUT")" -ge 2 ] && break
    sleep 0.1
  done
  PORT=$(head -n 1 "$SIM_OUT")
  PALM_PORT=$(sed -n 2p "$SIM_OUT")
  if [ -z "$PORT" ]; then
    echo "The simulated instrument did not start (see $BUILD/zolt_sim.log)." >&2
    exit 1
  fi
  mkdir -p "$ROOT/$BUILD/downloads"
  # The demonstration's settings: an alternate settings file beside the program.
  printf '[General]\r\nPortNum=%s\r\nSpeed=9\r\nTypeCom=%s\r\nPARDirectory=%s/Par/\r\nAutoRecord=1\r\nAutoRecordPath=%s/%s/downloads/\r\n' \
    "$PORT" "$TYPE_COM" "$DEMO" "$ROOT" "$BUILD" > "$ROOT/$BUILD/bin/demo.ini"
  echo "Simulated instrument on $PORT: press Connect to download its memory into $BUILD/downloads." >&2
  echo "It calls again ${SIM_REPEAT} s after each download. Connect is a toggle: pressed again it closes the port;" >&2
  echo "pressed once more it opens it, and the next call starts the next download." >&2
  if [ -n "$PALM_PORT" ]; then
    echo "Simulated handheld on $PALM_PORT: press Palm, type this path as the port and press Connection." >&2
  fi
  ARGS=("-CONFIG=demo.ini" "${ARGS[@]}")
fi

# ZOLT reads its definition files from "Par" under the current folder.
cd "$DEMO"
echo "ZOLT runs in $BUILD/demo, a copy of data/: what it saves stays there." >&2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$ZOLT" "${ARGS[@]}"
else
  echo "No display: starting ZOLT under a virtual X server (xvfb-run)." >&2
  xvfb-run -a "$ZOLT" "${ARGS[@]}"
fi
