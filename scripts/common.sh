# Shared by scripts/run and scripts/test: install what is missing, then build.
set -Eeuo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QORP_BUILD_DIR:-$ROOT/build}"
SCRIPT_NAME="${SCRIPT_NAME:-$(basename "$0")}"

# A step that fails unexpectedly says which one, instead of ending in silence.
on_error() {
  local rc=$? line=$1 cmd=$2
  echo "$SCRIPT_NAME: interrotto alla riga $line (stato $rc): $cmd" >&2
  exit "$rc"
}
trap 'on_error "$LINENO" "$BASH_COMMAND"' ERR

die() {
  echo "$SCRIPT_NAME: $*" >&2
  exit 1
}

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6xml6 qt6-qpa-plugins qt6-translations-l10n
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-common firebird3.0-utils
  libzip-dev libcurl4-openssl-dev libjpeg62-turbo-dev
  libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xdg-utils xvfb x11-utils xdotool openbox
  libreoffice-writer poppler-utils
)

# One query for all packages: when everything is there (the usual case) the
# check costs a fraction of a second.
missing_packages() {
  local -A installed=()
  local name state
  while read -r name state; do
    [ "$state" = "install ok installed" ] && installed["${name%%:*}"]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  local p
  for p in "${PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
  done
}

install_missing() {
  command -v dpkg-query >/dev/null 2>&1 || die "questo script richiede Debian 12 (dpkg-query non trovato)."
  local missing
  mapfile -t missing < <(missing_packages)
  ((${#missing[@]})) || return 0
  echo "Installazione dei pacchetti mancanti: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "mancano dei pacchetti e non si è amministratori (sudo non disponibile): installare ${missing[*]}"
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
    die "aggiornamento dell'elenco dei pacchetti non riuscito (apt-get update)."
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    die "installazione dei pacchetti non riuscita: ${missing[*]}"
}

build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" ||
    die "configurazione della compilazione non riuscita (cmake, cartella $BUILD_DIR)."
  cmake --build "$BUILD_DIR" -j "$(nproc)" || die "compilazione non riuscita (cartella $BUILD_DIR)."
}
