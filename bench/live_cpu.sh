#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The live cost of Эхолад: the CPU time the program and its X server spend
# while it analyses eight sines through its JACK driver with every view on
# (spectrogram or scope, amplitude graph, phase dials, meters, sync clock).
#
#   bench/live_cpu.sh <build-dir> [options]
#     --seconds S     length of one measuring window (default 30)
#     --windows N     windows per program (default 3; medians are printed)
#     --view V        spectrum (default) or scope
#     --rate R        JACK sample rate (default 48000)
#     --period P      JACK period (default 512)
#     --fps F         presents per second asked of the program (its --fps)
#     --window W      shown (default), unmapped or covered (another window on top)
#     --no-clock      the sync clock off (RealTime=0)
#     --record        record all eight channels during the windows
#     --jaaa          JAAA (line spectrum of the first input) measured in the
#                     same windows, on an X server of its own
#
# Everything runs privately: a JACK server on the dummy back-end with a name of
# its own (not real time), one Xvfb per measured program (1280x1024, no window
# manager, -displayfd), an eight-sine JACK client, and a copy of the program in
# a scratch directory. The windows of the measured programs are the same
# stretches of time, so the ratio is measured, not remembered.
#
# For each window it prints the share of one core of the program, of its X
# server and of both, the program's presents per second (its own counter) and
# its RssAnon; after the windows, the medians, and the program's threads with
# their CPU share and wake-ups (context switches) per second, medians too.
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
shift
seconds=30 windows=3 view=spectrum rate=48000 period=512 fps="" window=shown clock=1
record=0 jaaa=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --view) view=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --fps) fps=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --no-clock) clock=0; shift ;;
    --record) record=1; shift ;;
    --jaaa) jaaa=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

for tool in jackd jack_lsp jack_wait jack_connect Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ "$jaaa" = 1 ] && ! command -v jaaa >/dev/null; then
  echo "installing jaaa" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y jaaa >/dev/null
fi
[ -x "$build/bin/echolad-bench-sines" ] || {
  echo "$build/bin/echolad-bench-sines is missing: build the target echolad-bench-sines" >&2
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP

export JACK_DEFAULT_SERVER="echolad-live-$(basename "$work" | tr -c 'A-Za-z0-9\n' -)"
export JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r "$rate" -p "$period" -C 8 -P 8 >"$work/jackd.log" 2>&1 &
jackpid=$!
pids+=("$jackpid")
if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1; then
  cat "$work/jackd.log" >&2; exit 1
fi

# An X server of its own: prints its display (":N") once it listens.
start_xvfb() {  # name
  local f="$work/$1.display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$f" >"$work/$1.xvfb.log" 2>&1 &
  pids+=("$!")
  echo "$!" >"$work/$1.xpid"
  for _ in $(seq 1 200); do grep -q '[0-9]' "$f" 2>/dev/null && break; sleep 0.05; done
  grep -q '[0-9]' "$f" || { cat "$work/$1.xvfb.log" >&2; exit 1; }
}
start_xvfb echolad
edisp=":$(tr -dc 0-9 <"$work/echolad.display")"
expid=$(cat "$work/echolad.xpid")

"$build/bin/echolad-bench-sines" sines &
pids+=("$!")
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^sines:out_8$' && break; sleep 0.1; done

# The program, with the JACK driver chosen and running, its inputs on the sines.
prog="$work/echolad"
mkdir -p "$prog" "$work/config/echolad"
cp "$build/bin/echolad" "$prog/"
touch "$prog/portable"  # its settings file beside it
ln -s "$build/bin/libopenasio.so" "$prog/libopenasio.so"
ln -s "$build/bin/drivers" "$prog/drivers"
touch "$prog/portable"  # the settings file below is the one it reads
jackindex=$(awk '/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\/ { n++; if ($0 ~ /\\JACK\]$/) print n - 1 }' \
  "$build/bin/drivers/echolad-drivers.reg")
printf '[Spectrum]\nASIO_Index=%s\nRealTime=%s\nDrawPhase=1\nSpChannel=9\n[Place]\nSpectrumLeft=0\nSpectrumTop=0\n[Settings]\nConnect=1\n' \
  "$jackindex" "$clock" >"$prog/Эхолад.ini"
for k in 1 2 3 4 5 6 7 8; do echo "in_$k=sines:out_$k"; done >"$work/config/echolad/jack-driver.ini"
(
  export DISPLAY="$edisp" XDG_CONFIG_HOME="$work/config" ECHOLAD_STATS="$work/echolad.stats"
  exec "$prog/echolad" ${fps:+--fps "$fps"} >"$work/echolad.log" 2>&1
) &
ppid=$!
pids+=("$ppid")
for _ in $(seq 1 100); do
  [ "$(jack_lsp -c echolad:in_8 2>/dev/null | grep -c sines:out_8)" -ge 1 ] && break
  sleep 0.1
done
jack_lsp -c echolad:in_8 2>/dev/null | grep -q sines:out_8 || {
  echo "the program did not connect to the sines; its log:" >&2; cat "$work/echolad.log" >&2; exit 1
}
sleep 2  # the first frames
wid=$(DISPLAY="$edisp" xdotool search --sync --pid "$ppid" --onlyvisible 2>/dev/null | head -1)
if [ "$view" = scope ]; then
  DISPLAY="$edisp" xdotool mousemove --sync 822 812 click 1
  sleep 1
fi
if [ "$record" = 1 ]; then  # "Все каналы" is on; sbRecord
  DISPLAY="$edisp" xdotool mousemove --sync 909 532 click 1
  sleep 1
fi
case "$window" in
  unmapped) DISPLAY="$edisp" xdotool windowunmap --sync "$wid" ;;
  covered)
    DISPLAY="$edisp" xmessage -geometry 1280x1024+0+0 -bg black -fg black -buttons "" " " &
    pids+=("$!")
    sleep 1 ;;
  shown) ;;
  *) echo "unknown window state $window" >&2; exit 2 ;;
esac

if [ "$jaaa" = 1 ]; then
  start_xvfb jaaa
  jdisp=":$(tr -dc 0-9 <"$work/jaaa.display")"
  jxpid=$(cat "$work/jaaa.xpid")
  DISPLAY="$jdisp" jaaa -J -s "$JACK_DEFAULT_SERVER" -name jaaa >"$work/jaaa.log" 2>&1 &
  jpid=$!
  pids+=("$jpid")
  for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^jaaa:in_1$' && break; sleep 0.1; done
  jack_connect sines:out_1 jaaa:in_1
  sleep 2
fi

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
threads() {  # tid name ticks switches, for every thread of pid
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(awk '{print $14 + $15}' "$t/stat")" \
      "$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")"
  done | sort
}
presents() { awk '{print $2} END {if (NR == 0) print 0}' "$work/echolad.stats" 2>/dev/null || echo 0; }
blocks() { awk '{print $4} END {if (NR == 0) print 0}' "$work/echolad.stats" 2>/dev/null || echo 0; }
rss() { awk '/^RssAnon/ {print $2 / 1024}' "/proc/$1/status"; }

printf 'JACK %s Hz / %s, view %s, window %s, clock %s, record %s, fps %s, %s windows of %s s\n' \
  "$rate" "$period" "$view" "$window" "$clock" "$record" "${fps:-default}" "$windows" "$seconds"
printf 'load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/rows"
: >"$work/thread_rows"
for w in $(seq 1 "$windows"); do
  threads "$ppid" >"$work/t0"
  p0=$(ticks "$ppid"); x0=$(ticks "$expid"); n0=$(presents); b0=$(blocks)
  if [ "$jaaa" = 1 ]; then j0=$(ticks "$jpid"); jx0=$(ticks "$jxpid"); fi
  t0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(date +%s.%N)
  p1=$(ticks "$ppid"); x1=$(ticks "$expid"); n1=$(presents); b1=$(blocks)
  if [ "$jaaa" = 1 ]; then j1=$(ticks "$jpid"); jx1=$(ticks "$jxpid"); fi
  threads "$ppid" >"$work/t1"
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v n=$((n1 - n0)) -v hz="$hz" -v t="$t" -v r="$(rss "$ppid")" \
    -v w="$w" -v b=$((b1 - b0)) 'BEGIN {
    printf "window %d: echolad %.2f %%, X %.2f %%, together %.2f %%, %.1f presents/s, %.1f blocks analysed/s, RssAnon %.1f MiB\n",
           w, 100 * p / hz / t, 100 * x / hz / t, 100 * (p + x) / hz / t, n / t, b / t, r
    printf "echolad %f %f %f %f %f\n", 100 * p / hz / t, 100 * x / hz / t, 100 * (p + x) / hz / t, n / t, r >> "'"$work/rows"'"
  }'
  if [ "$jaaa" = 1 ]; then
    awk -v p=$((j1 - j0)) -v x=$((jx1 - jx0)) -v hz="$hz" -v t="$t" -v r="$(rss "$jpid")" -v w="$w" 'BEGIN {
      printf "window %d: jaaa %.2f %%, X %.2f %%, together %.2f %%, RssAnon %.1f MiB\n",
             w, 100 * p / hz / t, 100 * x / hz / t, 100 * (p + x) / hz / t, r
      printf "jaaa %f %f %f - %f\n", 100 * p / hz / t, 100 * x / hz / t, 100 * (p + x) / hz / t, r >> "'"$work/rows"'"
    }'
  fi
  # Threads: the GUI thread carries the program's own id.
  join "$work/t0" "$work/t1" | awk -v hz="$hz" -v t="$t" -v main="$ppid" -v w="$w" '{
    name = $2 ($1 == main ? "(GUI)" : "") "#" $1
    printf "%s %d %f %f\n", name, w, 100 * ($6 - $3) / hz / t, ($7 - $4) / t }' >>"$work/thread_rows"
done
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "medians of $windows windows (% of one core):"
printf '| %-8s | %8s | %8s | %8s | %10s | %12s |\n' program program "X server" together presents/s "RssAnon MiB"
for who in echolad jaaa; do
  grep -q "^$who " "$work/rows" || continue
  cols=()
  for c in 2 3 4 5 6; do
    cols+=("$(awk -v c=$c -v who=$who '$1 == who && $c != "-" { print $c }' "$work/rows" | median)")
  done
  printf '| %-8s | %8.2f | %8.2f | %8.2f | %10s | %12.1f |\n' "$who" "${cols[0]}" "${cols[1]}" "${cols[2]}" \
    "$( [ "${cols[3]}" = - ] && echo - || printf '%.1f' "${cols[3]}")" "${cols[4]}"
done
echo
echo "echolad threads (name#id, medians):"
awk '{ cpu[$1, $2] += $3; sw[$1, $2] += $4 }
  END { for (k in cpu) { split(k, a, SUBSEP); print a[1], cpu[k], sw[k] } }' "$work/thread_rows" |
  sort >"$work/thread_sums"
for name in $(awk '{print $1}' "$work/thread_sums" | sort -u); do
  c=$(awk -v n="$name" '$1 == n { print $2 }' "$work/thread_sums" | median)
  s=$(awk -v n="$name" '$1 == n { print $3 }' "$work/thread_sums" | median)
  [ "$c" = 0 ] && [ "$s" = 0 ] && continue
  printf '  %-28s %6.2f %%  %8.1f wake-ups/s\n' "$name" "$c" "$s"
done
echo
echo "the program's own counters at the end: $(tr -s ' ' <"$work/echolad.stats" 2>/dev/null)"
