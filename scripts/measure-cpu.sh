#!/usr/bin/env bash
# Measures the CPU time that Эхолад and the X server spend while the program
# analyses the signal generator's eight channels live with every view on
# (spectrogram, amplitude plot, phase dials, meters, sync clock).
#   scripts/measure-cpu.sh <build-dir> [seconds] [spectrum|scope] [runs]
# Starts a private Xvfb and a copy of the program in a scratch directory;
# prints the CPU share of one core for the program, the X server and both,
# for each of runs windows of the given length (one after the other in the
# same program run, so that a busy machine shows as spread between them).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-20}
view=${3:-spectrum}
runs=${4:-1}
work=$(mktemp -d)
disp=120
while [ -e "/tmp/.X11-unix/X$disp" ] || [ -e "/tmp/.X$disp-lock" ]; do disp=$((disp + 1)); done
Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
cleanup() {
  if [ -n "${ppid:-}" ]; then kill "$ppid" 2>/dev/null || true; wait "$ppid" 2>/dev/null || true; fi
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done

cp "$build/bin/echolad" "$work/"
ln -s "$build/bin/libopenasio.so" "$work/libopenasio.so"
ln -s "$build/bin/drivers" "$work/drivers"
printf '[Spectrum]\nASIO_Index=0\nRealTime=1\nDrawPhase=1\n[Place]\nSpectrumLeft=0\nSpectrumTop=0\n[Settings]\nConnect=1\n' \
  >"$work/Эхолад.ini"
DISPLAY=":$disp" "$work/echolad" >"$work/echolad.log" 2>&1 &
ppid=$!
sleep 4  # start-up, connection and the first frames
if [ "$view" = scope ]; then
  DISPLAY=":$disp" xdotool mousemove --sync 822 812 click 1
  sleep 1
fi

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
threads() {  # tid, name, ticks of every thread of the program
  for t in /proc/"$ppid"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(awk '{print $14 + $15}' "$t/stat")"
  done
}
hz=$(getconf CLK_TCK)
for _ in $(seq 1 "$runs"); do
threads >"$work/threads0"
p0=$(ticks "$ppid"); x0=$(ticks "$xpid"); t0=$(date +%s.%N)
sleep "$seconds"
p1=$(ticks "$ppid"); x1=$(ticks "$xpid"); t1=$(date +%s.%N)
threads >"$work/threads1"
awk -v p="$((p1 - p0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v v="$view" 'BEGIN {
  t = t1 - t0
  printf "view %s, %.1f s: echolad %.2f %%, Xvfb %.2f %%, together %.2f %% of one core\n",
         v, t, 100 * p / hz / t, 100 * x / hz / t, 100 * (p + x) / hz / t }'
# Per thread: the GUI thread carries the program's own id; the driver's and the
# tick timer's threads are the others that used time.
join "$work/threads0" "$work/threads1" | awk -v hz="$hz" -v t="$seconds" -v main="$ppid" '{
  d = $5 - $3; if (d <= 0) next
  printf "  thread %s%s: %.2f %%\n", $2, ($1 == main ? " (GUI)" : ""), 100 * d / hz / t }'
done
