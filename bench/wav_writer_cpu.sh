#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The WAV writer thread's cost while recording: a process records a paced
# eight-channel signal at 48 kHz (the crash test's recording child) for some
# seconds, and the writer thread's CPU time and voluntary context switches
# (its wake-ups) are read from /proc over that time.
#   bench/wav_writer_cpu.sh <build-dir> [seconds] [rate]
set -euo pipefail
build=${1:?build directory}
seconds=${2:-10}
rate=${3:-48000}
child="$build/bin/recording_wav_kill_child"
[ -x "$child" ] || { echo "no $child: build the tests first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$child" "$out/r.wav" "$rate" 8 0 >/dev/null &
pid=$!
trap 'kill -9 "$pid" 2>/dev/null; rm -rf "$out"' ERR
sleep 1
tid=
for t in /proc/$pid/task/*; do
  [ "$(cat "$t/comm")" = echolad-wav ] && tid=$(basename "$t")
done
[ -n "$tid" ] || { echo "no writer thread found" >&2; exit 1; }
read_thread() {  # CPU ticks and voluntary switches of the writer thread
  local ticks switches
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/task/$tid/stat")
  switches=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/task/$tid/status")
  echo "$ticks $switches"
}
read -r t0 s0 < <(read_thread)
sleep "$seconds"
read -r t1 s1 < <(read_thread)
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v hz="$hz" -v sec="$seconds" -v rate="$rate" 'BEGIN {
  printf "WAV writer, 8 channels at %d Hz: %.2f %% of a core, %.0f wake-ups/s (%d s)\n",
         rate, 100 * t / hz / sec, s / sec, sec }'
