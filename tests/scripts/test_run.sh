#!/usr/bin/env bash
# scripts/run the way a new user starts it: a fresh home folder, a free
# port for the demo gateway, no display (offscreen), the build step skipped.
# Each case waits for the program's login window and checks the settings
# file and the demo gateway; then the program is ended as a desktop would
# end it, and the gateway must end with it.
#
# Needs QORP_BUILD_DIR: a build with the program, qorp-mkdb, the demo
# gateway and the demo packages.
set -Eeuo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${QORP_BUILD_DIR:?QORP_BUILD_DIR must name the build folder}"
TMP="$(mktemp -d)"
GROUPS_STARTED=()
OTHER_GW=""
cleanup() {
  local g
  for g in "${GROUPS_STARTED[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
  if [ -n "$OTHER_GW" ]; then kill -KILL "$OTHER_GW" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

PASSED=0
FAILED=0
CURRENT=""
fail() {
  echo "FAILED [$CURRENT]: $*" >&2
  if [ -n "${OUT:-}" ] && [ -f "$OUT" ]; then sed 's/^/    | /' "$OUT" >&2; fi
  FAILED=$((FAILED + 1))
  return 1
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p _
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 40000))
    if ! port_open "$p"; then echo "$p"; return 0; fi
  done
  return 1
}
# The demo gateway on the port knows the demo user: an authentication
# request answers with the gateway's OK.
gateway_answers() {
  local reply
  reply="$(timeout 10 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET /vorane_gw/gw.php?func=authuser HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZGVtbzpkZW1v\r\n\r\n" >&3
    cat <&3' _ "$1" 2>/dev/null || true)"
  [[ "$reply" == "HTTP/1."*" 200 "* ]] && [[ "$reply" == *OK* ]]
}
ini_value() {  # file section key
  awk -v sec="$2" -v key="$3" '
    { sub(/\r$/, "") }
    /^\[/ { insec = (toupper($0) == "[" toupper(sec) "]"); next }
    insec && toupper(substr($0, 1, length(key) + 1)) == toupper(key) "=" { print substr($0, length(key) + 2); exit }' "$1"
}
wait_until() {  # seconds command...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts scripts/run as a new user with the home folder HOME_DIR, in a
# process group of its own; sets RUN_PID, OUT and WINDOWS. Only the tests'
# preload (it spares each start of the database engine a slow search) is
# kept from this environment.
start_run() {
  local home=$1 port=$2
  OUT="$home/run.out"
  WINDOWS="$home/windows.log"
  rm -f "$WINDOWS"
  setsid env -i PATH="$PATH" HOME="$home" LC_ALL=C TZ=UTC QT_QPA_PLATFORM=offscreen \
    ${LD_PRELOAD:+"LD_PRELOAD=$LD_PRELOAD"} \
    QORP_SKIP_BUILD=1 QORP_BUILD_DIR="$BUILD" QORP_DEMO_PORT="$port" QORP_WINDOW_LOG="$WINDOWS" \
    bash "$ROOT/scripts/run" >"$OUT" 2>&1 </dev/null &
  RUN_PID=$!
  GROUPS_STARTED+=("$RUN_PID")
}
login_shown() { [ -f "$WINDOWS" ] && grep -qx dlgUserLogin "$WINDOWS"; }
run_alive() { kill -0 "$RUN_PID" 2>/dev/null; }
wait_for_login() {
  local i
  for ((i = 0; i < 900; i++)); do
    login_shown && return 0
    run_alive || { fail "scripts/run ended before the login window"; return 1; }
    sleep 0.1
  done
  fail "no login window within 90 s"
}
# Ends the program as a desktop does (SIGTERM to the program, whose script
# then ends) and waits for the script.
end_run() {
  pkill -TERM -g "$RUN_PID" -x qorp 2>/dev/null || true
  local i
  for ((i = 0; i < 300; i++)); do
    run_alive || break
    sleep 0.1
  done
  if run_alive; then
    kill -KILL -- "-$RUN_PID" 2>/dev/null || true
    fail "scripts/run did not end within 30 s of the program's end"
    return 1
  fi
  wait "$RUN_PID" 2>/dev/null || true
}

case_fresh_home() {
  local home="$TMP/fresh" port
  mkdir -p "$home"
  port="$(free_port)"
  start_run "$home" "$port"
  wait_for_login || return 1
  local data="$home/.local/share/qorp"
  [ -f "$data/Database/QORP.FDB" ] || fail "no database in $data/Database" || return 1
  [ "$(ini_value "$data/qorp.ini" VGW_SETTINGS SERVER)" = "127.0.0.1:$port" ] ||
    fail "qorp.ini does not name the demo gateway 127.0.0.1:$port" || return 1
  gateway_answers "$port" || fail "the demo gateway does not answer on $port" || return 1
  grep -q 'utente "demo", password "demo"' "$OUT" || fail "the demo credentials are not shown" || return 1
  end_run || return 1
  ! port_open "$port" || fail "the demo gateway still runs after the program ended" || return 1
  # A second start of the same folder finds its settings and database.
  start_run "$home" "$port"
  wait_for_login || return 1
  gateway_answers "$port" || fail "the demo gateway does not answer on the second start" || return 1
  end_run
}

case_settings_without_gateway_section() {
  local home="$TMP/nosection" port
  local data="$home/.local/share/qorp"
  mkdir -p "$data"
  printf '[USER_SETTINGS]\r\nENTE=Comune di Prova\r\n' >"$data/qorp.ini"
  port="$(free_port)"
  start_run "$home" "$port"
  wait_for_login || return 1
  [ "$(ini_value "$data/qorp.ini" VGW_SETTINGS SERVER)" = "127.0.0.1:$port" ] ||
    fail "the demo gateway's address was not added to qorp.ini" || return 1
  [ "$(ini_value "$data/qorp.ini" USER_SETTINGS ENTE)" = "Comune di Prova" ] ||
    fail "qorp.ini lost its own settings" || return 1
  gateway_answers "$port" || fail "the demo gateway does not answer on $port" || return 1
  end_run
}

case_settings_naming_another_server() {
  local home="$TMP/otherserver" port
  local data="$home/.local/share/qorp"
  mkdir -p "$data"
  printf '[VGW_SETTINGS]\r\nSERVER=gateway.example.invalid\r\n' >"$data/qorp.ini"
  port="$(free_port)"
  start_run "$home" "$port"
  wait_for_login || return 1
  ! port_open "$port" || fail "a demo gateway was started although the settings name another server" || return 1
  ! grep -q 'Gateway dimostrativo' "$OUT" || fail "the demo gateway is announced" || return 1
  [ "$(ini_value "$data/qorp.ini" VGW_SETTINGS SERVER)" = "gateway.example.invalid" ] ||
    fail "the settings' server was changed" || return 1
  end_run
}

# Two users on one machine: the port is taken by another user's gateway.
# This user's run starts a gateway of its own on another port, writes it
# into its own settings, and leaves the other gateway alone.
case_port_of_another_user() {
  local home="$TMP/seconduser" port
  mkdir -p "$home" "$TMP/firstuser"
  port="$(free_port)"
  "$BUILD/tools/demo-gateway/qorp-demo-gateway" --port "$port" --catalogue "$ROOT/demo/catalogue.json" \
    --packages "$BUILD/demo/packages" --state "$TMP/firstuser/stato.json" >/dev/null 2>&1 &
  OTHER_GW=$!
  wait_until 10 port_open "$port" || fail "the other user's gateway did not start" || return 1
  start_run "$home" "$port"
  wait_for_login || return 1
  local data="$home/.local/share/qorp" server own
  server="$(ini_value "$data/qorp.ini" VGW_SETTINGS SERVER)"
  own="${server#127.0.0.1:}"
  [[ "$server" == 127.0.0.1:* ]] && [ "$own" != "$port" ] ||
    fail "qorp.ini names $server, not a gateway of this user's own" || return 1
  grep -q "porta $port è già occupata" "$OUT" || fail "the run does not say that the port is taken" || return 1
  gateway_answers "$own" || fail "this user's gateway does not answer on $own" || return 1
  end_run || return 1
  ! port_open "$own" || fail "this user's gateway still runs after the program ended" || return 1
  gateway_answers "$port" || fail "the other user's gateway was stopped" || return 1
  kill "$OTHER_GW" 2>/dev/null || true
  wait "$OTHER_GW" 2>/dev/null || true
  OTHER_GW=""
}

case_missing_build_is_explained() {
  local home="$TMP/nobuild"
  mkdir -p "$home" "$TMP/emptybuild"
  OUT="$home/run.out"
  local rc=0
  env -i PATH="$PATH" HOME="$home" QORP_SKIP_BUILD=1 QORP_BUILD_DIR="$TMP/emptybuild" \
    bash "$ROOT/scripts/run" >"$OUT" 2>&1 </dev/null || rc=$?
  [ "$rc" != 0 ] || fail "scripts/run succeeded without a program" || return 1
  grep -q "programma non compilato" "$OUT" || fail "the failure is not explained" || return 1
}

# The program and the tools answer --help and --version as command-line
# programs do, without a display and without making files.
case_command_line() {
  local dir="$TMP/cli" out rc
  mkdir -p "$dir"
  cd "$dir"
  out="$(env -u DISPLAY -u QT_QPA_PLATFORM "$BUILD/src/qorp" --version)" || fail "qorp --version failed" || return 1
  [ "$out" = "Vorane 1.20" ] || fail "qorp --version printed: $out" || return 1
  out="$(env -u DISPLAY -u QT_QPA_PLATFORM "$BUILD/src/qorp" --help)" || fail "qorp --help failed" || return 1
  [[ "$out" == "uso: qorp"* ]] || fail "qorp --help printed: $out" || return 1
  rc=0
  QT_QPA_PLATFORM=offscreen "$BUILD/src/qorp" --bogus >/dev/null 2>&1 || rc=$?
  [ "$rc" = 2 ] || fail "qorp --bogus ended with $rc, not 2" || return 1
  local tool
  for tool in tools/qorp-mkdb/qorp-mkdb tools/txm/txm tools/qorp-update-sign/qorp-update-sign \
    tools/demo-gateway/qorp-demo-pack; do
    out="$("$BUILD/$tool" --help)" || fail "$tool --help failed" || return 1
    [[ "$out" == *[Uu]so:* ]] || fail "$tool --help printed no usage" || return 1
    rc=0
    "$BUILD/$tool" --bogus "$dir/x" >/dev/null 2>&1 || rc=$?
    [ "$rc" = 2 ] || fail "$tool --bogus ended with $rc, not 2" || return 1
  done
  rc=0
  "$BUILD/tools/qorp-mkdb/qorp-mkdb" --nuovo >/dev/null 2>&1 || rc=$?
  [ "$rc" = 2 ] || fail "qorp-mkdb took an option for a file name" || return 1
  [ -z "$(ls -A "$dir")" ] || fail "files were made: $(ls -A "$dir")" || return 1
  cd "$ROOT"
}

for c in case_fresh_home case_settings_without_gateway_section case_settings_naming_another_server \
  case_port_of_another_user case_missing_build_is_explained case_command_line; do
  CURRENT="$c"
  OUT=""
  if "$c"; then
    echo "ok  $c"
    PASSED=$((PASSED + 1))
  elif [ "$FAILED" = 0 ]; then
    fail "ended early"
  fi
done
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
