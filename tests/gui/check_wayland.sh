#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program on Wayland, in a headless compositor (weston) of its own: the
# window opens, the signal generator's blocks are analysed and the pictures
# presented through Qt's painting, and a termination signal closes it with
# status 0. Exits 77 (skipped) without weston or Qt's Wayland platform.
#   check_wayland.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v weston >/dev/null || { echo "weston not installed: skipped"; exit 77; }
work=$(mktemp -d)
wpid= ppid=
stop() {
  [ -z "$ppid" ] || { kill -9 "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; }
  [ -z "$wpid" ] || { kill "$wpid" 2>/dev/null || true; wait "$wpid" 2>/dev/null || true; }
  ppid= wpid=
}
trap 'stop; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/home"
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
# The signal generator is line 0 of the bundled drivers; connect at once.
printf '[Spectrum]\nASIO_Index=0\n[Settings]\nConnect=1\n' >"$work/Эхолад.ini"

socket=echolad-test-$$
XDG_RUNTIME_DIR=$work/runtime weston --backend=headless-backend.so --socket="$socket" \
  --idle-time=0 --width=1280 --height=1024 >"$work/weston.log" 2>&1 &
wpid=$!
for _ in $(seq 1 200); do [ -S "$work/runtime/$socket" ] && break; sleep 0.05; done
[ -S "$work/runtime/$socket" ] || fail "weston did not come up: $(cat "$work/weston.log")"

env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  ECHOLAD_STATS="$work/stats" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$work/echolad" >"$work/program.log" 2>&1 &
ppid=$!
# presents and blocks analysed, from the program's counters line
counters() { awk '{print $2, $4}' "$work/stats" 2>/dev/null || true; }
seen=
for _ in $(seq 1 600); do
  read -r presents blocks <<<"$(counters)" || true
  if [ "${presents:-0}" -gt 5 ] && [ "${blocks:-0}" -gt 50 ]; then seen=1; break; fi
  kill -0 "$ppid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$seen" ] && grep -q 'Could not find the Qt platform plugin "wayland"' "$work/program.log"; then
  echo "Qt's Wayland platform not installed: skipped"
  exit 77
fi
[ -n "$seen" ] || fail "nothing presented on Wayland (counters: $(counters)): $(cat "$work/program.log")"

kill -TERM "$ppid"
status=0
wait "$ppid" || status=$?
ppid=
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"
echo "presented on Wayland: $(counters) (presents, blocks)"
