#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The JACK driver's command-line options on the run's real JACK server: the
# program started with --driver JACK --jack-client NAME --no-connect shows up
# as the client NAME with its eight inputs and no connections (without
# --no-connect its inputs would go to the physical capture ports); with
# --jack-server (and no JACK_DEFAULT_SERVER) and --connect PORT... its inputs
# go to those ports in order, a missing one told; with --connect-regex to the
# matching ports in jack_lsp's order. Each input carries its pretty name.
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

program_env=()
# Starts the program with the given options and waits for its eighth input.
start() {
  env "${program_env[@]}" HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$work/echolad" --driver JACK \
    --jack-client "$client" "$@" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    jack_lsp 2>/dev/null | grep -qx "$client:in_8" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/log")"
    sleep 0.1
  done
  fail "no client $client: $(cat "$work/log")"
}
stop() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with $status: $(cat "$work/log")"
}
sources() { jack_lsp -c "$client:in_$1" 2>/dev/null | tail -n +2 | tr -d ' \t' | tr '\n' ' '; }
expect_sources() {  # input, expected sources (space-separated, trailing space)
  local got=""
  for _ in $(seq 1 100); do
    got=$(sources "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$client:in_$1 is connected to '$got', expected '$2' ($3)"
}

# The server named by the option alone.
program_env=(-u JACK_DEFAULT_SERVER)
start --jack-server "$JACK_DEFAULT_SERVER" --connect system:capture_3 nosuch:port system:capture_1
expect_sources 1 "system:capture_3 " "--connect"
expect_sources 3 "system:capture_1 " "--connect"
expect_sources 2 "" "--connect, a port that is not there"
expect_sources 4 "" "--connect names three ports"
grep -q 'no port "nosuch:port"' "$work/log" || fail "the missing port was not told: $(cat "$work/log")"
pretty=$(jack_property -l --port "$client:in_5" http://jackaudio.org/metadata/pretty-name 2>/dev/null || true)
[ "$pretty" = "Эхолад: Канал 5" ] || fail "the pretty name of in_5 is '$pretty'"
stop

program_env=()
start --connect-regex 'system:capture_[2468]$'
expect_sources 1 "system:capture_2 " "--connect-regex"
expect_sources 4 "system:capture_8 " "--connect-regex"
expect_sources 5 "" "--connect-regex matches four ports"
stop
echo "JACK server and client names, --no-connect, --connect, --connect-regex, pretty names: passed"
