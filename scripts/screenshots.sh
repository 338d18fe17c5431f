#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots from the real program: the spectrum view and
# the scope view, with the signal generator connected, on a private Xvfb.
#   scripts/screenshots.sh <build-dir> [output-dir (docs/images)]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
out=${2:-$top/docs/images}
mkdir -p "$out"
work=$(mktemp -d)
disp=130
while [ -e "/tmp/.X11-unix/X$disp" ] || [ -e "/tmp/.X$disp-lock" ]; do disp=$((disp + 1)); done
Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
cleanup() {
  [ -n "${ppid:-}" ] && kill "$ppid" 2>/dev/null || true
  kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done

cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"  # the settings file below is the one it reads
printf '[Spectrum]\nASIO_Index=0\nMasterPhase=1\n[Place]\nSpectrumLeft=0\nSpectrumTop=0\n[Settings]\nConnect=1\n' \
  >"$work/Эхолад.ini"
export DISPLAY=":$disp"
"$work/echolad" >"$work/echolad.log" 2>&1 &
ppid=$!
click() { xdotool mousemove "$1" "$2" sleep 0.1 click 1; sleep 0.3; }
shot() { import -window root -crop 1069x832+0+0 +repage "$out/$1"; }

# The spectrogram needs 1024 frames (about 22 s at 48 kHz) to fill the view.
sleep 24
shot spectrum.png
click 822 812   # sbSpectrum up: the scope view
click 640 812   # MasBar: one page to the right, interpolation 1:3.50
sleep 2
shot scope.png
click 1004 784  # sbRealTime: the sync clock
sleep 2
shot clock.png
echo "screenshots in $out"
