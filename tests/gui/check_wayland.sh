#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program on Wayland, in compositors (weston) of its own.
#  - Headless (weston's headless back-end, rendering into memory): the window
#    opens, the signal generator's blocks are analysed and the pictures
#    presented through Qt's painting; two screenshots of the compositor's
#    output a moment apart differ (the spectrogram moves); a termination
#    signal closes the program with status 0.
#  - Keys: the headless back-end has no input devices, so the keys go
#    through a weston of its own that shows its output in an X server (Xvfb)
#    of its own, with the kiosk shell (no panel or other clients of its own to
#    take the keyboard): real key presses there reach the program as Wayland
#    keyboard events. Ctrl+S saves the window's picture, Ctrl+Q closes it with status 0.
# Exits 77 (skipped) without weston or Qt's Wayland platform.
#   check_wayland.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v weston >/dev/null || { echo "weston not installed: skipped"; exit 77; }
work=$(mktemp -d)
wpid= ppid= xpid=
stop() {
  [ -z "$ppid" ] || { kill -9 "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; }
  for p in $wpid $xpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ppid= wpid= xpid=
}
trap 'stop; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/home"
mkdir "$work/shots"
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
# The signal generator is line 0 of the bundled drivers; connect at once.
printf '[Spectrum]\nASIO_Index=0\n[Settings]\nConnect=1\n' >"$work/Эхолад.ini"

socket=echolad-test-$$
# weston on the given back-end, with its options; waits for its socket.
compositor() {
  XDG_RUNTIME_DIR=$work/runtime weston --socket="$socket" --idle-time=0 --width=1280 \
    --height=1024 "$@" >"$work/weston.log" 2>&1 &
  wpid=$!
  for _ in $(seq 1 200); do [ -S "$work/runtime/$socket" ] && break; sleep 0.05; done
  [ -S "$work/runtime/$socket" ] || fail "weston did not come up: $(cat "$work/weston.log")"
}

program() {
  env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    ECHOLAD_STATS="$work/stats" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$work/echolad" >"$work/program.log" 2>&1 &
  ppid=$!
}

# presents and blocks analysed, from the program's counters line
counters() { awk '{print $2, $4}' "$work/stats" 2>/dev/null || true; }

# Waits until the program has presented and analysed a little.
live() {
  local presents blocks
  for _ in $(seq 1 600); do
    read -r presents blocks <<<"$(counters)" || true
    if [ "${presents:-0}" -gt 5 ] && [ "${blocks:-0}" -gt 50 ]; then return 0; fi
    kill -0 "$ppid" 2>/dev/null || break
    sleep 0.05
  done
  if grep -q 'Could not find the Qt platform plugin "wayland"' "$work/program.log"; then
    echo "Qt's Wayland platform not installed: skipped"
    exit 77
  fi
  fail "nothing presented on Wayland (counters: $(counters)): $(cat "$work/program.log")"
}

# The output drawn in memory (pixman), and the screenshooter allowed (--debug).
compositor --backend=headless-backend.so --use-pixman --debug
program
live
shot() {  # the compositor's whole output into $work/shots/$1.png
  rm -f "$work/shots"/wayland-screenshot-*.png
  (cd "$work/shots" && XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY=$socket \
    weston-screenshooter >/dev/null 2>&1) || fail "weston-screenshooter failed: $(cat "$work/weston.log")"
  mv "$work/shots"/wayland-screenshot-*.png "$work/shots/$1.png"
}
if command -v weston-screenshooter >/dev/null && command -v compare >/dev/null; then
  shot first
  read -r before _ <<<"$(counters)"
  for _ in $(seq 1 200); do
    read -r now _ <<<"$(counters)"
    [ "$now" -gt $((before + 3)) ] && break
    sleep 0.05
  done
  shot second
  # Pixels that differ between the two: the spectrogram's new columns and the
  # meters (the panel's clock alone changes a few hundred at most).
  moved=$(compare -metric AE "$work/shots/first.png" "$work/shots/second.png" null: 2>&1 || true)
  [ "${moved%% *}" -gt 5000 ] 2>/dev/null ||
    fail "the pictures on the screen did not move: $moved pixels differ"
  echo "on Wayland, $moved pixels moved between two screenshots"
else
  echo "weston-screenshooter or ImageMagick missing: the screenshots skipped"
fi
kill -TERM "$ppid"
status=0
wait "$ppid" || status=$?
ppid=
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"
echo "presented on Wayland: $(counters) (presents, blocks)"
stop

# Keys, through a weston that shows its output in an X server of its own.
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: the keys skipped"; exit 0; }
done
rm -f "$work/display" "$work/stats"
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 200); do grep -q '[0-9]' "$work/display" 2>/dev/null && break; sleep 0.05; done
display=:$(tr -dc 0-9 <"$work/display")
[ "$display" != ":" ] || fail "Xvfb did not come up: $(cat "$work/xvfb.log")"
DISPLAY=$display compositor --backend=x11-backend.so --use-pixman --shell=kiosk-shell.so
program
live
output=$(DISPLAY=$display xwininfo -root -tree | awk '/Weston Compositor/ {print $1; exit}')
[ -n "$output" ] || fail "no output window of weston on $display"
# A click into the window first (the kiosk shell centres it on the output;
# its spectrum view takes a click without an effect), so that the compositor
# has the X server's focus and the window the compositor's keyboard; then
# Ctrl with the key, held a moment apart, so that the compositor has taken
# the modifier's state before the key comes (a loaded machine takes longer).
key() {
  DISPLAY=$display xdotool windowfocus --sync "$output" mousemove --window "$output" 500 300 \
    sleep 0.1 click 1 sleep 0.2 keydown ctrl sleep 0.1 key "$1" sleep 0.1 keyup ctrl
}
pictures() { find "$work/ЗАПИСИ" -name '*.png' 2>/dev/null | wc -l; }
saved=
end=$((SECONDS + 60))
while [ -z "$saved" ] && [ "$SECONDS" -lt "$end" ]; do  # until the program has the keyboard
  key s
  for _ in $(seq 1 20); do [ "$(pictures)" -gt 0 ] && { saved=1; break; }; sleep 0.05; done
done
[ -n "$saved" ] || fail "Ctrl+S saved no picture on Wayland: $(cat "$work/program.log") $(tail -5 "$work/weston.log")"
size=
for _ in $(seq 1 100); do  # once the file is written whole
  size=$(identify -format '%wx%h' "$(find "$work/ЗАПИСИ" -name '*.png' | head -1)" 2>/dev/null) && break
  sleep 0.05
done
[ "$size" = 1069x832 ] || fail "the picture saved on Wayland is $size"
end=$((SECONDS + 60))
while kill -0 "$ppid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
  key q
  for _ in $(seq 1 40); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.05; done
done
kill -0 "$ppid" 2>/dev/null && fail "Ctrl+Q did not close the window on Wayland"
status=0
wait "$ppid" || status=$?
ppid=
[ "$status" -eq 0 ] || fail "the program ended with status $status after Ctrl+Q: $(cat "$work/program.log")"
grep -q '^FFTWindowNum=' "$work/Эхолад.ini" || fail "Ctrl+Q on Wayland saved no settings"
echo "keys on Wayland: Ctrl+S saved the picture, Ctrl+Q closed the window"
