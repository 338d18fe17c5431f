#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window under a window manager (openbox), on X servers of their own: the
# place saved is the frame's and the window comes back exactly there, start
# after start; on screens that cannot hold it, and from a saved place far off
# the screen, the whole window, frame included, lies on the screen, and so it
# does when the screen shrinks under the open window (xrandr) and grows again.
#   check_window_manager.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 0; }
done
work=$(mktemp -d)
xpid= wmpid= ppid=
stop_program() {
  [ -z "$ppid" ] || { kill "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; }
  ppid=
}
stop() {
  stop_program
  for p in $wmpid $xpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  wmpid= xpid=
}
trap 'stop; rm -rf "$work"' EXIT
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
mkdir -p "$work/home/.config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_QPA_PLATFORM

# An X server of the given size with openbox managing it.
server() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 "$1x24" -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 200); do grep -q '[0-9]' "$work/display" 2>/dev/null && break; sleep 0.05; done
  export DISPLAY=:$(tr -dc 0-9 <"$work/display")
  [ "$DISPLAY" != ":" ] || fail "Xvfb did not come up: $(cat "$work/xvfb.log")"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wmpid=$!
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return
    sleep 0.05
  done
  fail "openbox did not come up: $(cat "$work/openbox.log")"
}

# Starts the program and waits until the window manager has framed its window;
# sets id, frame (x y w h) and client (w h).
start() {
  "$work/echolad" >"$work/log" 2>&1 &
  ppid=$!
  id=
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --pid "$ppid" --name 'Эхолад' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
    kill -0 "$ppid" 2>/dev/null || fail "the program ended: $(cat "$work/log")"
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window"
  # The client settles (its frame known, a small screen's cut applied).
  local last= now=
  for _ in $(seq 1 50); do
    now=$(xwininfo -id "$id" | grep -E 'Absolute|Width|Height' | tr -dc '0-9 \n' | xargs)
    [ "$now" = "$last" ] && break
    last=$now
    sleep 0.2
  done
  read -r cx cy cw ch <<<"$now"
  read -r el er et eb <<<"$(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  frame="$((cx - el)) $((cy - et)) $((cw + el + er)) $((ch + et + eb))"
  client="$cw $ch"
}

close_window() {
  xdotool windowfocus --sync "$id" key --clearmodifiers ctrl+q
  for _ in $(seq 1 100); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$ppid" 2>/dev/null && fail "Ctrl+Q did not close the window"
  wait "$ppid" || fail "the program ended with status $?: $(cat "$work/log")"
  ppid=
}

whole_on() {  # screen WxH: the frame lies on it
  read -r fx fy fw fh <<<"$frame"
  [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "${1%x*}" ] && [ $((fy + fh)) -le "${1#*x}" ] ||
    fail "on $1 the frame at $frame is not whole on the screen"
}

# Back exactly where it was left, start after start.
server 1280x1024
printf '[Place]\nSpectrumLeft=100\nSpectrumTop=100\n' >"$work/Эхолад.ini"
start
[ "${frame% * *}" = "100 100" ] || fail "the saved place 100 100 put the frame at $frame"
[ "$client" = "1069 832" ] || fail "on 1280x1024 the client area is $client"
xdotool windowmove "$id" 40 60
for _ in $(seq 1 50); do
  start_frame=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
  [ "$start_frame" != "$cx" ] && break
  sleep 0.1
done
close_window
grep -q '^SpectrumLeft=40' "$work/Эхолад.ini" && grep -q '^SpectrumTop=60' "$work/Эхолад.ini" ||
  fail "moved to 40 60, saved: $(grep Spectrum "$work/Эхолад.ini")"
for round in 1 2; do
  start
  [ "${frame% * *}" = "40 60" ] || fail "start $round after the move: the frame at $frame, left at 40 60"
  close_window
done
stop

# Screens that cannot hold the window; a saved place far off the screen.
for row in "1366x768 100 100" "1280x720 -30000 50000" "600x400 0 0"; do
  read -r screen left top <<<"$row"
  server "$screen"
  printf '[Place]\nSpectrumLeft=%s\nSpectrumTop=%s\n' "$left" "$top" >"$work/Эхолад.ini"
  start
  whole_on "$screen"
  read -r fx fy fw fh <<<"$frame"
  [ "$fh" -eq "${screen#*x}" ] || fail "on $screen the window is $fh high, not the screen's height"
  close_window
  # Where it was left, it comes back.
  start
  [ "$frame" = "$fx $fy $fw $fh" ] || fail "on $screen the frame came back at $frame, left at $fx $fy"
  close_window
  stop
done
# The screen shrinks under the open window (a mode change), then grows again:
# the window follows, whole on the screen each time.
if command -v xrandr >/dev/null; then
  server 1400x1000
  xrandr --newmode 1000x700 1 1000 1000 1000 1000 700 700 700 700
  xrandr --addmode screen 1000x700
  printf '[Place]\nSpectrumLeft=300\nSpectrumTop=100\n' >"$work/Эхолад.ini"
  start
  [ "$client" = "1069 832" ] || fail "on 1400x1000 the client area is $client"
  xrandr --output screen --mode 1000x700
  settled() {  # the frame whole on the screen within a few seconds
    for _ in $(seq 1 50); do
      start_frame=$frame
      read -r cx cy cw ch <<<"$(xwininfo -id "$id" | grep -E 'Absolute|Width|Height' | tr -dc '0-9 \n' | xargs)"
      frame="$((cx - el)) $((cy - et)) $((cw + el + er)) $((ch + et + eb))"
      client="$cw $ch"
      read -r fx fy fw fh <<<"$frame"
      [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "${1%x*}" ] &&
        [ $((fy + fh)) -le "${1#*x}" ] && [ "$frame" = "$start_frame" ] && return 0
      sleep 0.1
    done
    fail "after the screen became $1 the frame stands at $frame"
  }
  settled 1000x700
  xrandr --output screen --mode 1400x1000
  for _ in $(seq 1 50); do
    settled 1400x1000
    [ "$client" = "1069 832" ] && break
    sleep 0.1
  done
  [ "$client" = "1069 832" ] || fail "back on 1400x1000 the client area is $client"
  close_window
  stop
else
  echo "xrandr not installed: the screen's change skipped"
fi
echo "under a window manager: back where left, whole on 1366x768, 1280x720 and 600x400 and when the screen changes: passed"
