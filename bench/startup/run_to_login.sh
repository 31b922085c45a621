#!/usr/bin/env bash
# Time from starting scripts/run to the program's login window, when
# everything is already installed and built and the data folder exists
# (the usual start). Run by hand:
#
#   bench/startup/run_to_login.sh [SCRIPT] [ROUNDS]
#
# SCRIPT is the scripts/run to measure (this tree's by default), ROUNDS the
# number of starts (5). The program runs offscreen and reports its windows
# through QORP_WINDOW_LOG; each start is ended once the login window shows.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SCRIPT="${1:-$ROOT/scripts/run}"
ROUNDS="${2:-5}"
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
PORT=$((20000 + RANDOM % 40000))

one_start() {
  local log="$HOME_DIR/windows.log" t0 t1 pid
  rm -f "$log"
  t0=$(date +%s%N)
  setsid env -i PATH="$PATH" HOME="$HOME_DIR" LC_ALL=C QT_QPA_PLATFORM=offscreen \
    QORP_DEMO_PORT="$PORT" QORP_WINDOW_LOG="$log" ${QORP_BUILD_DIR:+QORP_BUILD_DIR="$QORP_BUILD_DIR"} \
    bash "$SCRIPT" >"$HOME_DIR/run.out" 2>&1 </dev/null &
  pid=$!
  until [ -f "$log" ] && grep -qx dlgUserLogin "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then cat "$HOME_DIR/run.out" >&2; return 1; fi
    sleep 0.01
  done
  t1=$(date +%s%N)
  pkill -TERM -g "$pid" -x qorp || true
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}

# A data folder already in use: settings that name the demo gateway on the
# benchmark's port. The first start makes the database; it is not counted.
mkdir -p "$HOME_DIR/.local/share/qorp"
printf '[VGW_SETTINGS]\r\nSERVER=127.0.0.1:%s\r\n' "$PORT" >"$HOME_DIR/.local/share/qorp/qorp.ini"
one_start >/dev/null
times=()
for _ in $(seq "$ROUNDS"); do times+=("$(one_start)"); done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "starts (ms): ${times[*]}"
echo "median (ms): ${sorted[$((ROUNDS / 2))]}"
