#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Эхолад needs. Idempotent and non-interactive.
#   scripts/install-deps.sh run    what building and running the program need
#   scripts/install-deps.sh test   that, and the test and benchmark stack (default)
# Installs as root, or through sudo; without either it prints the command to
# run as root and exits with status 1.
#
# apt-get's and dpkg's full output goes to a log, build/install-deps.log (or
# the file ECHOLAD_INSTALL_LOG names); the terminal gets one line a step and,
# when a step fails, the whole log.
set -euo pipefail
set_name=${1:-test}
here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
log=${ECHOLAD_INSTALL_LOG:-$here/../build/install-deps.log}

run_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config libfreetype-dev libfontconfig-dev
  # the window
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libxcb-shm0-dev fonts-dejavu-core
  qt6-translations-l10n
  # audio: WAV reading in the file driver, JACK
  libsndfile1-dev jackd2 libjack-jackd2-dev
  # the Debian package (cpack -G DEB finds the library dependencies with file)
  file
  # session managers (NSM): OSC over UDP
  liblo-dev
)
test_packages=(
  git clang-format fonts-dejavu-extra
  # unit tests and benchmarks (libpng: the views' reference pictures)
  libpng-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  # benchmark references (never linked into the program)
  libfftw3-dev libkissfft-dev
  # WAV files made and read by another tool
  sox
  # the JACK driver through PipeWire's JACK library, against a private instance
  pipewire pipewire-bin pipewire-jack wireplumber dbus-daemon
  # GUI tests under a real X server
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick openbox
  # the window on Wayland, in a headless compositor
  weston qt6-wayland
  # independent references for the window formulas
  python3-numpy python3-scipy
  # locale sources: the labels are tested under a locale with a decimal comma
  locales
  # the installed files linted: AppStream metainfo, desktop entry, manual page
  appstream desktop-file-utils groff-base
  # the Debian package linted
  lintian
)

case "$set_name" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
  echo "usage: $0 [run|test]" >&2
  exit 2
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages present."
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    SUDO=(sudo)
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not available. As root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
case "$log" in */*) ;; *) log=./$log ;; esac
mkdir -p "${log%/*}"
: >"$log"
log=$(cd "${log%/*}" && pwd)/${log##*/}
shown_log=${log#"$PWD"/}
echo "install-deps: installing ${#missing[@]} packages (${missing[*]}); full output in $shown_log"

run_logged() {  # what, command...: the command's output into the log; on failure all of it shown
  local what=$1 status=0
  shift
  "$@" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  echo "install-deps: $what failed (status $status); the full output ($shown_log):" >&2
  cat "$log" >&2
  echo "install-deps: $what failed (status $status); its output is above and in $shown_log" >&2
  exit "$status"
}

# jackd2 asks whether to enable real-time scheduling; answer once, up front.
# A here-string, not a pipe: a reader that ends without reading (as the test's
# stand-in for sudo does) would kill the writer with SIGPIPE, and pipefail and
# set -e would end the script without a word.
run_logged "answering jackd2's question" \
  "${SUDO[@]}" debconf-set-selections <<<"jackd2 jackd/tweak_rt_limits boolean false"
start=$SECONDS
run_logged "apt-get update" "${SUDO[@]}" apt-get update
echo "install-deps: package lists updated in $((SECONDS - start)) s"
start=$SECONDS
# Dpkg::Use-Pty=0: no progress bars in the log.
run_logged "apt-get install" "${SUDO[@]}" apt-get install -y --no-install-recommends \
  -o Dpkg::Use-Pty=0 "${missing[@]}"
# apt-get's summary line tells how many it unpacked, dependencies included.
new=$(grep -o '[0-9]* newly installed' "$log") || true
new=${new##*$'\n'}
[ -z "$new" ] || new=" (${new%% *} new on this system with their dependencies)"
echo "install-deps: ${#missing[@]} packages installed$new in $((SECONDS - start)) s"
