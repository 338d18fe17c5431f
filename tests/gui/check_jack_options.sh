#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The JACK driver's command-line options on the run's real JACK server: the
# program started with --driver JACK --jack-client NAME --no-connect shows up
# as the client NAME with its eight inputs and no connections (without
# --no-connect its inputs would go to the physical capture ports).
#   check_jack_options.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v jack_lsp >/dev/null || { echo "jack_lsp not installed: skipped"; exit 0; }
jack_lsp >/dev/null 2>&1 || fail "no JACK server answers (JACK_DEFAULT_SERVER=${JACK_DEFAULT_SERVER:-})"
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A program folder of its own (portable), with the build's host library and drivers.
cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
touch "$work/portable"
mkdir -p "$work/home"
client=echolad-cli-$$
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen ECHOLAD_STATS=$work/stats \
  ASAN_OPTIONS=detect_leaks=0 "$work/echolad" --driver JACK --jack-client "$client" --no-connect \
  >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  jack_lsp 2>/dev/null | grep -qx "$client:in_8" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/log")"
  sleep 0.1
done
ports=$(jack_lsp 2>/dev/null | grep "^$client:" || true)
[ "$(echo "$ports" | grep -c "^$client:in_[1-8]$")" -eq 8 ] || fail "no client $client with eight inputs: $ports"
jack_lsp 2>/dev/null | grep -qx 'system:capture_1' || fail "the server has no capture ports to connect to"
# Capture runs (blocks are analysed: the driver has started, and made its
# connections if it makes any), and nothing was connected.
blocks=0
for _ in $(seq 1 300); do
  blocks=$(sed -n 's/.*blocks *\([0-9]*\).*/\1/p' "$work/stats" 2>/dev/null || true)
  [ "${blocks:-0}" -gt 0 ] && break
  sleep 0.1
done
[ "${blocks:-0}" -gt 0 ] || fail "no blocks analysed: $(cat "$work/log")"
connections=$(jack_lsp -c "$client:in_1" 2>/dev/null | tail -n +2)
[ -z "$connections" ] || fail "--no-connect: $client:in_1 is connected to $connections"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with $status: $(cat "$work/log")"
grep -q '^Connect=1' "$work/Эхолад.ini" || fail "capture did not run: $(cat "$work/Эхолад.ini")"
echo "JACK client name and --no-connect: passed"
