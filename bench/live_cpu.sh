#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The live cost of Эхолад: the CPU time the program and its X server spend
# while it analyses eight sines through its JACK driver with every view on
# (spectrogram or scope, amplitude graph, phase dials, meters, sync clock),
# side by side with JAAA and two floor clients in the same windows.
#
#   bench/live_cpu.sh <build-dir> [options]
#     --table         every case of the live-cost table (below), interleaved
#     --seconds S     length of one measuring window (default 30)
#     --windows N     rounds: windows per case (default 3; medians are printed)
#     --cpus LIST     eight cores to pin to (default the eight highest-numbered):
#                     program, its X server, JAAA, JAAA's X server, floor a,
#                     floor b, jackd and the sines, jack_capture
#   one case instead of the table:
#     --view V        spectrum (default) or scope
#     --rate R        JACK sample rate (default 48000)
#     --period P      JACK period (default 512)
#     --fps F         presents per second asked of the program (its --fps)
#     --window W      shown (default), unmapped or covered (another window on top)
#     --no-clock      the sync clock off (RealTime=0)
#     --record        record all eight channels during the windows
#     --no-jaaa       JAAA not measured
#
# The table's cases: spectrum (everything on, default rate), fps12, unmapped,
# covered, scope, record (and jack_capture recording the same eight ports),
# then hz192 (the same as spectrum at 192 kHz, on a server of its own).
#
# Everything runs privately: a JACK server on the dummy back-end with a name of
# its own (not real time), one Xvfb per measured program (1280x1024, no window
# manager, -displayfd), an eight-sine JACK client, a copy of the program in a
# scratch directory for each window. Running through every window beside it:
# JAAA (line spectrum of the first input) on an X server of its own, and the
# floors: (a) echolad-bench-floor a, an eight-input client that only reads its
# buffers, (b) echolad-bench-floor b, the same plus eight peaks and eight FFTW
# transforms of 1024 points per block. The rounds interleave the cases, so a
# busy stretch of the machine spreads over all of them; every process is
# pinned to a core of its own. Each figure is % of one core, median of the
# windows; "together" is a program plus its X server.
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
shift
seconds=30 windows=3 view=spectrum rate=48000 period=512 fps="" window=shown clock=1
record=0 jaaa=1 table=0 cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --table) table=1; shift ;;
    --seconds) seconds=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --view) view=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --fps) fps=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --no-clock) clock=0; shift ;;
    --record) record=1; shift ;;
    --jaaa) jaaa=1; shift ;;
    --no-jaaa) jaaa=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

for tool in jackd jack_lsp jack_wait jack_connect Xvfb xdotool xmessage taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ "$jaaa" = 1 ] && ! command -v jaaa >/dev/null; then
  echo "jaaa is missing: apt-get install jaaa (or --no-jaaa)" >&2; exit 1
fi
for b in echolad jack_signal_client echolad-bench-floor; do
  [ -x "$build/bin/$b" ] || { echo "$build/bin/$b is missing: build the target $b" >&2; exit 1; }
done

# Cores: the eight highest-numbered unless given.
if [ -z "$cpus" ]; then
  n=$(nproc)
  [ "$n" -ge 8 ] || { echo "eight cores are needed to pin each process to its own (--cpus)" >&2; exit 1; }
  cpus=$(seq -s, $((n - 8)) $((n - 1)))
fi
IFS=, read -r cpu_prog cpu_px cpu_jaaa cpu_jx cpu_fa cpu_fb cpu_jack cpu_cap <<<"$cpus"
[ -n "$cpu_cap" ] || { echo "--cpus needs eight cores" >&2; exit 2; }

work=$(mktemp -d)
pids=()
stop_pid() {
  local p=$1
  kill "$p" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
}
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP

export JACK_NO_AUDIO_RESERVATION=1
# CPU time in nanoseconds from the scheduler's own accounting (schedstat: finer
# than the clock ticks of /proc/PID/stat), summed over the process's threads.
hz=1000000000
ticks() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'; }
threads() {  # name ticks switches, for every thread of pid (names with "(GUI)" for the main one)
  local t name
  for t in /proc/"$1"/task/*; do
    name=$(tr ' ' _ <"$t/comm" 2>/dev/null) || continue
    [ "${t##*/}" = "$1" ] && name="$name(GUI)"
    printf '%s %s %s\n' "$name" "$(awk '{print $1}' "$t/schedstat")" \
      "$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")"
  done | awk '{ c[$1] += $2; s[$1] += $3 } END { for (n in c) print n, c[n], s[n] }' | sort
}

# An X server of its own, pinned: prints its display (":N") once it listens.
start_xvfb() {  # name cpu; sets xdisp, xpid
  local f="$work/$1.display"
  : >"$f"
  taskset -c "$2" Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$f" \
    >"$work/$1.xvfb.log" 2>&1 &
  xpid=$!
  pids+=("$xpid")
  for _ in $(seq 1 200); do grep -q '[0-9]' "$f" 2>/dev/null && break; sleep 0.05; done
  grep -q '[0-9]' "$f" || { cat "$work/$1.xvfb.log" >&2; exit 1; }
  xdisp=":$(tr -dc 0-9 <"$f")"
}

wait_port() { for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q "^$1\$" && return; sleep 0.1; done; }

# The server and the clients that run through every window at one rate.
start_server() {  # rate
  export JACK_DEFAULT_SERVER="echolad-live-$(basename "$work" | tr -c 'A-Za-z0-9\n' -)-$1"
  taskset -c "$cpu_jack" jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r "$1" -p "$period" -C 8 -P 8 \
    >"$work/jackd-$1.log" 2>&1 &
  jackpid=$!
  pids+=("$jackpid")
  if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1; then
    cat "$work/jackd-$1.log" >&2; exit 1
  fi
  taskset -c "$cpu_jack" "$build/bin/jack_signal_client" sines sines &
  pids+=("$!")
  wait_port sines:out_8
  fapid="" fbpid="" jpid="" jxpid=""
  if [ "$jaaa" = 1 ]; then
    start_xvfb jaaa "$cpu_jx"
    jxpid=$xpid jaaadisp=$xdisp
  fi
  ensure_clients
}
# The floors and JAAA, (re)started when their client is not in the graph: a
# busy machine can make JACK drop a client that misses its cycle.
ensure_clients() {
  local which
  for which in a b; do
    jack_lsp 2>/dev/null | grep -q "^floor_$which:in_8\$" && continue
    local old
    old=$([ "$which" = a ] && echo "$fapid" || echo "$fbpid")
    [ -n "$old" ] && { stop_pid "$old"; echo "floor $which was dropped by JACK: restarted"; }
    taskset -c "$([ "$which" = a ] && echo "$cpu_fa" || echo "$cpu_fb")" \
      "$build/bin/echolad-bench-floor" "floor_$which" "$which" &
    pids+=("$!")
    if [ "$which" = a ]; then fapid=$!; else fbpid=$!; fi
    wait_port "floor_$which:in_8"
    for k in 1 2 3 4 5 6 7 8; do jack_connect "sines:out_$k" "floor_$which:in_$k"; done
  done
  if [ "$jaaa" = 1 ] && ! jack_lsp 2>/dev/null | grep -q '^jaaa:in_1$'; then
    [ -n "$jpid" ] && { stop_pid "$jpid"; echo "JAAA was dropped by JACK: restarted"; }
    DISPLAY="$jaaadisp" taskset -c "$cpu_jaaa" jaaa -J -s "$JACK_DEFAULT_SERVER" -name jaaa \
      >>"$work/jaaa.log" 2>&1 &
    jpid=$!
    pids+=("$jpid")
    wait_port jaaa:in_1
    jack_connect sines:out_1 jaaa:in_1
    sleep 2
  fi
}
# Whether a client is still in the graph (its figures count only then).
in_graph() { jack_lsp 2>/dev/null | grep -q "^$1:"; }
stop_server() {  # everything started since the server, newest first
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[i]}"
    [ "${pids[i]}" = "$jackpid" ] && { pids=("${pids[@]:0:i}"); return; }
  done
}

# One case: its settings as "view window clock record fps".
case_args() {
  case "$1" in
    spectrum | hz192) echo "spectrum shown 1 0 -" ;;
    fps12) echo "spectrum shown 1 0 12" ;;
    unmapped) echo "spectrum unmapped 1 0 -" ;;
    covered) echo "spectrum covered 1 0 -" ;;
    scope) echo "scope shown 1 0 -" ;;
    record) echo "spectrum shown 1 1 -" ;;
    one) echo "$view $window $clock $record ${fps:--}" ;;
  esac
}

jackindex=$(awk '/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\/ { n++; if ($0 ~ /\\JACK\]$/) print n - 1 }' \
  "$build/bin/drivers/echolad-drivers.reg")

# Whether the program's client (whatever number JACK gave its name) has its
# eighth input on the sines.
connected() {
  jack_lsp -c 2>/dev/null | awk '/^echolad[^ ]*:in_8$/ { p = 1; next } /^[^ \t]/ { p = 0 }
    p && /sines:out_8/ { f = 1 } END { exit !f }'
}

# Starts the program for one case on an X server of its own, in a fresh
# scratch copy: sets ppid, expid, cappid.
start_program() {  # case
  local v w c r f
  read -r v w c r f <<<"$(case_args "$1")"
  start_xvfb echolad "$cpu_px"
  expid=$xpid
  local edisp=$xdisp
  local prog="$work/prog-$1"
  rm -rf "$prog" "$work/config"
  mkdir -p "$prog" "$work/config/echolad"
  cp "$build/bin/echolad" "$prog/"
  ln -s "$build/bin/libopenasio.so" "$prog/libopenasio.so"
  ln -s "$build/bin/drivers" "$prog/drivers"
  touch "$prog/portable"  # the settings file below, beside it, is the one it reads
  printf '[Spectrum]\nASIO_Index=%s\nRealTime=%s\nDrawPhase=1\nSpChannel=9\n[Place]\nSpectrumLeft=0\nSpectrumTop=0\n[Settings]\nConnect=1\n' \
    "$jackindex" "$c" >"$prog/Эхолад.ini"
  for k in 1 2 3 4 5 6 7 8; do echo "in_$k=sines:out_$k"; done >"$work/config/echolad/jack-driver.ini"
  : >"$work/echolad.stats"
  (
    export DISPLAY="$edisp" XDG_CONFIG_HOME="$work/config" ECHOLAD_STATS="$work/echolad.stats"
    cd "$prog"
    exec taskset -c "$cpu_prog" "$prog/echolad" $([ "$f" != - ] && echo --fps "$f") \
      >"$work/echolad.log" 2>&1
  ) &
  ppid=$!
  pids+=("$ppid")
  for _ in $(seq 1 300); do connected && break; sleep 0.1; done
  connected || {
    echo "the program did not connect to the sines; its log:" >&2; cat "$work/echolad.log" >&2; exit 1
  }
  sleep 2  # the first frames
  local wid
  wid=$(DISPLAY="$edisp" xdotool search --sync --pid "$ppid" --onlyvisible 2>/dev/null | head -1)
  if [ "$v" = scope ]; then
    DISPLAY="$edisp" xdotool mousemove --sync 822 812 click 1
    sleep 1
  fi
  cappid=""
  if [ "$r" = 1 ]; then  # "Все каналы" is on; sbRecord
    DISPLAY="$edisp" xdotool mousemove --sync 909 532 click 1
    if command -v jack_capture >/dev/null; then  # Debian's jack-capture, for comparison only
      taskset -c "$cpu_cap" jack_capture --daemon --channels 8 --bitdepth 32 \
        $(for k in 1 2 3 4 5 6 7 8; do echo --port "sines:out_$k"; done) "$work/jack_capture.wav" \
        >"$work/jack_capture.log" 2>&1 &
      cappid=$!
      pids+=("$cappid")
    fi
    sleep 1
  fi
  case "$w" in
    unmapped) DISPLAY="$edisp" xdotool windowunmap --sync "$wid" ;;
    covered)
      DISPLAY="$edisp" xmessage -geometry 1280x1024+0+0 -bg black -fg black -buttons "" " " &
      pids+=("$!")
      sleep 1 ;;
  esac
  sleep 1
}
stop_program() {  # the program, its X server and what came after them
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[i]}"
    [ "${pids[i]}" = "$expid" ] && { pids=("${pids[@]:0:i}"); break; }
  done
  # The next program's client takes the same name once this one has left the graph.
  for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q '^echolad' || break; sleep 0.1; done
  rm -rf "$work"/prog-* "$work/jack_capture.wav" "$work"/config
}

stat_field() { awk -v f="$1" '{ for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) } END { if (NR == 0) print 0 }' \
  "$work/echolad.stats" 2>/dev/null || echo 0; }

# One window of one case: a row per measured process into rows, a row per
# thread of the program and of JAAA into thread_rows.
: >"$work/rows"
: >"$work/thread_rows"
measure() {  # case round
  local name=$1 w=$2 who p
  declare -A t0 t1
  local procs="echolad:$ppid X:$expid floor_a:$fapid floor_b:$fbpid"
  [ -n "$jpid" ] && procs="$procs jaaa:$jpid jaaaX:$jxpid"
  [ -n "$cappid" ] && procs="$procs jack_capture:$cappid"
  threads "$ppid" >"$work/pt0"
  [ -n "$jpid" ] && threads "$jpid" >"$work/jt0"
  for who in $procs; do t0[$who]=$(ticks "${who#*:}"); done
  local n0 b0 s0
  n0=$(stat_field presents) b0=$(stat_field blocks)
  s0=$(date +%s.%N)
  sleep "$seconds"
  local s1
  s1=$(date +%s.%N)
  for who in $procs; do t1[$who]=$(ticks "${who#*:}"); done
  local n1 b1
  n1=$(stat_field presents) b1=$(stat_field blocks)
  threads "$ppid" >"$work/pt1"
  [ -n "$jpid" ] && threads "$jpid" >"$work/jt1"
  local t
  t=$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')
  local line="$name round $w:"
  for who in $procs; do
    p=$(awk -v d=$((t1[$who] - t0[$who])) -v hz="$hz" -v t="$t" 'BEGIN { printf "%.3f", 100 * d / hz / t }')
    # A client JACK dropped during the window: its figure does not count.
    case "${who%%:*}" in
      floor_a | floor_b | jaaa | jack_capture) in_graph "${who%%:*}" || p=- ;;
    esac
    echo "$name ${who%%:*} $p" >>"$work/rows"
    line="$line ${who%%:*} $p"
  done
  awk -v n=$((n1 - n0)) -v b=$((b1 - b0)) -v t="$t" -v c="$name" -v r="$work/rows" \
    'BEGIN { printf "%s presents %.2f\n%s blocks %.2f\n", c, n / t, c, b / t >> r }'
  echo "$line, $(awk -v n=$((n1 - n0)) -v t="$t" 'BEGIN { printf "%.1f", n / t }') presents/s"
  echo "  the program's counters: $(tr -s ' ' <"$work/echolad.stats")"
  join "$work/pt0" "$work/pt1" | awk -v hz="$hz" -v t="$t" -v c="$name" '{
    printf "%s echolad %s %.3f %.1f\n", c, $1, 100 * ($4 - $2) / hz / t, ($5 - $3) / t }' >>"$work/thread_rows"
  if [ -n "$jpid" ]; then
    join "$work/jt0" "$work/jt1" | awk -v hz="$hz" -v t="$t" -v c="$name" '{
      printf "%s jaaa %s %.3f %.1f\n", c, $1, 100 * ($4 - $2) / hz / t, ($5 - $3) / t }' >>"$work/thread_rows"
  fi
}

if [ "$table" = 1 ]; then
  cases48="spectrum fps12 unmapped covered scope record"
  cases192="hz192"
else
  cases48="" cases192=""
  if [ "$rate" = 192000 ]; then cases192="one"; else cases48="one"; fi
fi

printf 'JACK dummy / %s, %s rounds of %s s, cores %s, load average before: %s\n' "$period" "$windows" \
  "$seconds" "$cpus" "$(cut -d' ' -f1-3 /proc/loadavg)"
for phase in 48 192; do
  list=$([ "$phase" = 48 ] && echo "$cases48" || echo "$cases192")
  [ -n "$list" ] || continue
  r=$([ "$phase" = 192 ] && echo 192000 || { [ "$table" = 1 ] && echo 48000 || echo "$rate"; })
  start_server "$r"
  for w in $(seq 1 "$windows"); do
    for c in $list; do
      ensure_clients
      start_program "$c"
      measure "$c" "$w"
      stop_program
    done
  done
  stop_server
done
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med() { awk -v c="$1" -v w="$2" '$1 == c && $2 == w && $3 != "-" { print $3 }' "$work/rows" | median; }
fmt() { [ "$1" = - ] && echo - || printf '%.2f' "$1"; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else print a + b }'; }

echo
echo "medians of $windows windows, % of one core (together = program + its X server):"
printf '| %-9s | %7s | %7s | %8s | %6s | %7s | %8s | %5s | %7s | %7s | %s\n' case program X together \
  presents JAAA "JAAA+X" ratio "floor a" "floor b" goal
for c in $cases48 $cases192; do
  ep=$(med "$c" echolad) ex=$(med "$c" X) et=$(sum "$ep" "$ex")
  jp=$(med "$c" jaaa) jx=$(med "$c" jaaaX) jt=$(sum "$jp" "$jx")
  ratio=$(awk -v a="$et" -v b="$jt" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }')
  # The goals of the live-cost table, against the medians of this run.
  goal=""
  verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v != "-" && v <= g) ? "met" : "NOT met" }'; }
  case "$c" in
    spectrum) goal="<= 1.25: $(verdict "$et" 1.25); <= 1.6 x JAAA: $(verdict "$ratio" 1.6)" ;;
    fps12) goal="<= 0.95: $(verdict "$et" 0.95); <= 1.3 x JAAA: $(verdict "$ratio" 1.3)" ;;
    unmapped | covered) goal="<= 0.45: $(verdict "$et" 0.45)" ;;
    scope) goal="<= 1.25: $(verdict "$et" 1.25)" ;;
    hz192) goal="<= 2.1: $(verdict "$et" 2.1); <= JAAA: $(verdict "$ratio" 1.0)" ;;
  esac
  printf '| %-9s | %7s | %7s | %8s | %6s | %7s | %8s | %5s | %7s | %7s | %s\n' "$c" "$(fmt "$ep")" \
    "$(fmt "$ex")" "$(fmt "$et")" "$(fmt "$(med "$c" presents)")" "$(fmt "$jp")" "$(fmt "$jt")" "$ratio" \
    "$(fmt "$(med "$c" floor_a)")" "$(fmt "$(med "$c" floor_b)")" "$goal"
done
if [ "$table" = 1 ]; then
  st=$(sum "$(med spectrum echolad)" "$(med spectrum X)")
  rt=$(sum "$(med record echolad)" "$(med record X)")
  adds=$(awk -v a="$rt" -v b="$st" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%+.2f", a - b }')
  writer=$(awk '$1 == "record" && $2 == "echolad" && $3 ~ /wav/ { print $4 }' "$work/thread_rows" | median)
  printf '| recording adds %s (writer thread %s), jack_capture alone %s: <= +0.3: %s\n' "$adds" \
    "$(fmt "$writer")" "$(fmt "$(med record jack_capture)")" \
    "$(awk -v v="$adds" 'BEGIN { print (v != "-" && v + 0 <= 0.3) ? "met" : "NOT met" }')"
fi
echo
echo "threads, medians (% of one core, wake-ups a second):"
for c in $cases48 $cases192; do
  echo "  $c:"
  awk -v c="$c" '$1 == c { print $2, $3 }' "$work/thread_rows" | sort -u | while read -r who name; do
    cpu=$(awk -v c="$c" -v w="$who" -v n="$name" '$1 == c && $2 == w && $3 == n { print $4 }' "$work/thread_rows" | median)
    sw=$(awk -v c="$c" -v w="$who" -v n="$name" '$1 == c && $2 == w && $3 == n { print $5 }' "$work/thread_rows" | median)
    awk -v c="$cpu" -v s="$sw" 'BEGIN { exit !(c > 0.005 || s > 0.5) }' || continue
    printf '    %-8s %-24s %6.2f %%  %7.1f wake-ups/s\n' "$who" "$name" "$cpu" "$sw"
  done
done
