#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A stalled PipeWire graph is told whether or not a recording runs: the
# program captures through PipeWire's JACK library (pw-jack) from the run's
# private PipeWire, which is stopped for half a second (SIGSTOP) and goes on
# (SIGCONT) while the server lives. PipeWire's JACK library calls no xrun
# callback; the frames its clock moved on must show as lost frames since
# capture start, in the window and its event log (stderr), and capture goes
# on without a reset.
#   check_pipewire_stall.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
runtime=${ECHOLAD_TEST_PIPEWIRE_RUNTIME:-}
pidfile=${runtime%/}/../pipewire.pid
if [ -z "$runtime" ] || [ ! -f "$pidfile" ] || ! command -v pw-jack >/dev/null; then
  [ "${CI:-}" = true ] && fail "no private PipeWire (scripts/test-services.sh)"
  echo "no private PipeWire: skipped"
  exit 0
fi
pipewire=$(cat "$pidfile")
work=$(mktemp -d)
pid=
cleanup() {
  kill -CONT "$pipewire" 2>/dev/null || true
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
mkdir -p "$work/home"
env -u JACK_DEFAULT_SERVER -u PIPEWIRE_REMOTE HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="${ECHOLAD_TEST_PIPEWIRE_BUS:-}" \
  QT_QPA_PLATFORM=offscreen ECHOLAD_STATS="$work/stats" ASAN_OPTIONS=detect_leaks=0 \
  pw-jack "$work/echolad" --driver JACK --no-connect >"$work/log" 2>&1 &
pid=$!
blocks() { sed -n 's/.*blocks *\([0-9]*\).*/\1/p' "$work/stats" 2>/dev/null || true; }
for _ in $(seq 1 300); do
  [ "$(blocks)" -gt 200 ] 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/log")"
  sleep 0.1
done
[ "$(blocks)" -gt 200 ] 2>/dev/null || fail "no capture: $(cat "$work/log")"
grep -q 'потеряно кадров' "$work/log" && fail "losses before the stall: $(cat "$work/log")"
kill -STOP "$pipewire"
sleep 0.5
kill -CONT "$pipewire"
for _ in $(seq 1 50); do
  grep -q 'потеряно кадров [1-9]' "$work/log" && break
  sleep 0.1
done
grep -q 'потеряно кадров [1-9]' "$work/log" || fail "the stall was not told: $(cat "$work/log")"
# Capture goes on after it.
before=$(blocks)
for _ in $(seq 1 100); do
  [ "$(blocks)" -gt $((before + 20)) ] && break
  sleep 0.1
done
[ "$(blocks)" -gt $((before + 20)) ] || fail "capture did not go on: $(cat "$work/log")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with $status: $(cat "$work/log")"
grep 'потеряно кадров' "$work/log"
echo "a stalled PipeWire graph told: passed"
