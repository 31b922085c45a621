#!/usr/bin/env bash
# Starts the program many times under a virtual display with a window
# manager, on a loaded machine, and checks that every start reaches the
# login window. Run by hand (not by CI):
#
#   bench/launch/launch_many.sh [FRESH] [EXISTING]
#
# FRESH starts (150) each get a new data folder with a new database, as the
# first start after scripts/run; EXISTING starts (150) share one data folder
# in use: a database of about SIZE_MB megabytes (30) with instances and
# produced documents, a settings file, a work folder with leftovers.
#
# Environment: QORP_BUILD_DIR (the build folder, build/ of this tree),
# LOAD (busy processes beside the program, 8, run at nice 19), TIMEOUT
# (seconds a start may take to show the login window, 90), SIZE (the
# screen, 1024x768x24), KEEP=1 keeps the folder of the results.
#
# Each start is ended with SIGTERM once the login window shows, and the next
# one begins only when it has ended. A start counts as reached when a
# visible window named "Vorane - VER. …" (the login dialog) appears. Every
# other outcome is written with the program's exit status, its stderr and a
# screenshot (PNG) of the display at that moment.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${QORP_BUILD_DIR:-$ROOT/build}"
QORP="$BUILD/src/qorp"
MKDB="$BUILD/tools/qorp-mkdb/qorp-mkdb"
FRESH="${1:-150}"
EXISTING="${2:-150}"
LOAD="${LOAD:-8}"
TIMEOUT="${TIMEOUT:-90}"
SIZE="${SIZE:-1024x768x24}"
SIZE_MB="${SIZE_MB:-30}"

die() { echo "launch_many: $*" >&2; exit 1; }
for tool in Xvfb openbox xdotool isql-fb python3; do
  command -v "$tool" >/dev/null || die "manca il programma $tool."
done
[ -x "$QORP" ] && [ -x "$MKDB" ] || die "programma non compilato: $QORP o $MKDB (cmake --build build --target qorp qorp-mkdb)."

OUT="$(mktemp -d /tmp/qorp-launch.XXXXXX)"
FB="$OUT/fb"
mkdir -p "$FB"
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "risultati in $OUT"; else rm -rf "$OUT"; fi
}
trap cleanup EXIT

# A free display number.
DISP=""
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISP=":$n"; break; fi
done
[ -n "$DISP" ] || die "nessun numero di display libero."
# -noreset: a server that starts afresh when its last client leaves drops a
# client that connects at that moment (openbox as the last xdpyinfo leaves).
Xvfb "$DISP" -noreset -screen 0 "$SIZE" -nolisten tcp -fbdir "$FB" >"$OUT/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do DISPLAY="$DISP" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY="$DISP" xdpyinfo >/dev/null 2>&1 || die "Xvfb non parte su $DISP (vedi $OUT/xvfb.log)."
DISPLAY="$DISP" openbox >"$OUT/openbox.log" 2>&1 &
PIDS+=($!)

# The data folder in use: a database filled with instances and documents.
EXISTING_DIR="$OUT/existing"
PRISTINE="$OUT/pristine.fdb"
"$MKDB" "$PRISTINE" >/dev/null || die "qorp-mkdb non riuscito."
mkdir -p "$EXISTING_DIR/Database" "$EXISTING_DIR/LocalTempDir"
cp "$PRISTINE" "$EXISTING_DIR/Database/QORP.FDB"
INSTANCES=$(( SIZE_MB * 16 / 8 ))   # 8 documents of 64 KB each per instance
cat >"$OUT/fill.sql" <<SQL
INSERT INTO PROC (PROC_ID, W_CODICE, W_TITOLO) VALUES (1, 'DEMO', 'Richiesta di contributo');
INSERT INTO PROC_VER (PROC_VER_ID, PROC_ID, W_VER) VALUES (1, 1, '1');
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE j INTEGER;
  DECLARE doc BLOB SUB_TYPE 0;
BEGIN
  doc = LPAD('', 32000, 'x');
  doc = doc || doc;
  WHILE (i <= $INSTANCES) DO BEGIN
    INSERT INTO ISTANZE (ISTANZA_ID, PROC_ID, PROC_VER_ID, DATA_CREAZIONE, DATA_UMODIFICA, OGGETTO, STATO,
                         W_TRANSACTION_NUM)
      VALUES (:i, 1, 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 'Pratica numero ' || :i, 'B', '0123456789ABCDEF');
    j = 1;
    WHILE (j <= 8) DO BEGIN
      INSERT INTO ITER (ITER_ID, ISTANZA_ID, ORD, NODO_ID, DOC_GEN, STATUS, TITOLO, DATA_UMODIFICA)
        VALUES (:i * 100 + :j, :i, :j, :j, :doc, 'F', 'Documento ' || :j, CURRENT_TIMESTAMP);
      j = j + 1;
    END
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
isql-fb -user SYSDBA -password hollowpin "$EXISTING_DIR/Database/QORP.FDB" -i "$OUT/fill.sql" >"$OUT/fill.log" 2>&1 ||
  die "riempimento del database non riuscito (vedi $OUT/fill.log)."
printf '[USER_SETTINGS]\r\nREMEMBER_ME=1\r\nUSERNAME=mario\r\n[VGW_SETTINGS]\r\nSERVER=127.0.0.1:9\r\n' \
  >"$EXISTING_DIR/qorp.ini"
for k in $(seq 20); do head -c 200000 /dev/urandom >"$EXISTING_DIR/LocalTempDir/resto$k.rtf"; done
echo "cartella in uso: $(du -sm "$EXISTING_DIR" | cut -f1) MB"

for _ in $(seq "$LOAD"); do
  nice -n 19 yes >/dev/null &
  PIDS+=($!)
done

screenshot() { python3 "$ROOT/bench/launch/xwd2png.py" "$FB/Xvfb_screen0" "$1" 2>/dev/null || true; }

reached=0
failed=0
times=()
# One start: 0 when the login window showed, 1 otherwise (the reason on
# stdout and in the files named after the start).
one_start() {
  local kind=$1 n=$2 dir=$3 tag="$OUT/$1-$2" pid t0 t1 rc
  t0=$(date +%s%N)
  env DISPLAY="$DISP" QORP_WORKDIR="$dir" QORP_WINDOW_LOG="$tag.windows" LC_ALL=C TZ=UTC \
    "$QORP" >"$tag.out" 2>"$tag.err" </dev/null &
  pid=$!
  local ok=0 ended=0
  while :; do
    if DISPLAY="$DISP" xdotool search --onlyvisible --name '^Vorane - VER' >/dev/null 2>&1; then ok=1; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then ended=1; break; fi
    if [ $(( ($(date +%s%N) - t0) / 1000000000 )) -ge "$TIMEOUT" ]; then break; fi
    sleep 0.1
  done
  t1=$(date +%s%N)
  if [ "$ok" = 1 ]; then
    times+=($(( (t1 - t0) / 1000000 )))
    kill -TERM "$pid" 2>/dev/null || true
  else
    screenshot "$tag.png"
    if kill -0 "$pid" 2>/dev/null; then
      echo "$kind $n: nessuna finestra di accesso entro ${TIMEOUT}s (finestre: $(tr '\n' ' ' <"$tag.windows" 2>/dev/null))"
      kill -TERM "$pid" 2>/dev/null || true
    fi
  fi
  # The next start waits for this one to end (60 s, then it is killed).
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$kind $n: non termina entro 60 s dopo SIGTERM; terminato con SIGKILL"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rc=0
  wait "$pid" 2>/dev/null || rc=$?
  if [ "$ok" = 1 ] && [ "$rc" != 0 ]; then
    echo "$kind $n: finestra mostrata, ma uscita con stato $rc dopo SIGTERM; stderr: $(head -c 400 "$tag.err")"
  fi
  if [ "$ok" != 1 ]; then
    KEEP=1  # the files of a failed start are kept
    [ "$ended" = 1 ] || return 1
    echo "$kind $n: terminato da solo, stato $rc; finestre: $(tr '\n' ' ' <"$tag.windows" 2>/dev/null); stderr: $(head -c 600 "$tag.err")"
    return 1
  fi
  rm -f "$tag.out" "$tag.err" "$tag.windows"
  return 0
}

total=$((FRESH + EXISTING))
for i in $(seq "$total"); do
  # Fresh and existing starts alternate, so both see the same load.
  if { [ $((i % 2)) = 1 ] && [ "$FRESH" -gt 0 ]; } || [ "$EXISTING" -le 0 ]; then
    FRESH=$((FRESH - 1))
    dir="$OUT/fresh-$i.data"
    mkdir -p "$dir/Database"
    cp "$PRISTINE" "$dir/Database/QORP.FDB"
    if one_start fresh "$i" "$dir"; then reached=$((reached + 1)); else failed=$((failed + 1)); fi
    rm -rf "$dir"
  else
    EXISTING=$((EXISTING - 1))
    if one_start existing "$i" "$EXISTING_DIR"; then reached=$((reached + 1)); else failed=$((failed + 1)); fi
  fi
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "avvii: $total, finestra di accesso raggiunta: $reached, non raggiunta: $failed"
if [ "${#sorted[@]}" -gt 0 ]; then
  echo "tempo fino alla finestra (ms): mediana ${sorted[$((${#sorted[@]} / 2))]}, massimo ${sorted[$((${#sorted[@]} - 1))]}"
fi
[ "$failed" = 0 ]
