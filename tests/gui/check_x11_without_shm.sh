#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The views' X11 presentation on a server that offers no shared memory
# (Xvfb without MIT-SHM, as a server across a network looks): the picture
# test again, every picture through the connection.
#   check_x11_without_shm.sh <gui_x11_picture_test>
set -euo pipefail
test_binary=$1
work=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -noreset -extension MIT-SHM -screen 0 640x480x24 -nolisten tcp \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 200); do grep -q '[0-9]' "$work/display" 2>/dev/null && break; sleep 0.05; done
display=:$(tr -dc 0-9 <"$work/display")
[ "$display" != ":" ] || { echo "Xvfb did not come up: $(cat "$work/xvfb.log")" >&2; exit 1; }
ECHOLAD_TEST_DISPLAY=$display ECHOLAD_TEST_NO_SHM=1 "$test_binary"
