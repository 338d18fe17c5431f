#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window on screens of three densities, each on an X server of its own
# whose Xft.dpi says the density: 96 dpi and 144 dpi (a ratio of 1.5, which
# rounds down) give the window its 1069 x 832 pixels, 192 dpi twice that.
# A whole factor the screen cannot hold (192 dpi, or QT_SCALE_FACTOR=2, on a
# 1400 x 1000 screen) falls back to 1: the window is whole on the screen.
#   check_high_dpi.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 0; }
done
work=$(mktemp -d)
xpid= ppid=
stop() {
  [ -z "$ppid" ] || { kill "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; }
  [ -z "$xpid" ] || { kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; }
  ppid= xpid=
}
trap 'stop; rm -rf "$work"' EXIT
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
mkdir -p "$work/home"

# dpi, screen, QT_SCALE_FACTOR (- for none), expected width x height of the window
for row in "96 3840x2160 - 1069x832" "144 3840x2160 - 1069x832" "192 3840x2160 - 2138x1664" \
  "192 1400x1000 - 1069x832" "96 1400x1000 2 1069x832"; do
  read -r dpi screen factor expected <<<"$row"
  scale=()
  [ "$factor" = - ] || scale=(QT_SCALE_FACTOR="$factor")
  rm -f "$work/display" "$work/Эхолад.ini"
  Xvfb -displayfd 3 -noreset -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 200); do grep -q '[0-9]' "$work/display" 2>/dev/null && break; sleep 0.05; done
  display=:$(tr -dc 0-9 <"$work/display")
  [ "$display" != ":" ] || fail "Xvfb did not come up: $(cat "$work/xvfb.log")"
  DISPLAY=$display xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi
"
  env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_ENABLE_HIGHDPI_SCALING \
    DISPLAY="$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    ASAN_OPTIONS=detect_leaks=0 "${scale[@]}" "$work/echolad" >"$work/log" 2>&1 &
  ppid=$!
  geometry=
  for _ in $(seq 1 300); do
    id=$(DISPLAY=$display xdotool search --onlyvisible --pid "$ppid" --name 'Эхолад' 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      geometry=$(DISPLAY=$display xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
      position=$(DISPLAY=$display xdotool getwindowgeometry "$id" | sed -n 's/.*Position: \([-0-9]*,[-0-9]*\).*/\1/p')
      break
    fi
    kill -0 "$ppid" 2>/dev/null || fail "the program ended at $dpi dpi: $(cat "$work/log")"
    sleep 0.1
  done
  [ "$geometry" = "$expected" ] || fail "at $dpi dpi on $screen (factor $factor) the window is ${geometry:-not shown}, expected $expected"
  # Whole on the screen (no window manager: no frame), in device pixels.
  x=${position%,*} y=${position#*,} w=${geometry%x*} h=${geometry#*x}
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "${screen%x*}" ] && [ $((y + h)) -le "${screen#*x}" ] ||
    fail "at $dpi dpi on $screen (factor $factor) the window at $position, $geometry is not whole on the screen"
  stop
done
echo "the window at 96, 144 and 192 dpi, and a factor the screen cannot hold: passed"
