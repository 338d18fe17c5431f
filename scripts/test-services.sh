#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts or stops what the tests meet for real: a JACK server on the dummy
# back-end, an X server (Xvfb) and, where installed, a PipeWire with
# WirePlumber for the JACK driver through pw-jack. The PipeWire is private:
# its own runtime folder, configuration and state folders and session bus
# under the state directory, so a user's own PipeWire is never touched. Each run gets names of its own (the JACK
# server is named after the state directory, the X server takes a display
# number it is sure to hold), so that a user's running JACK server or desktop
# is never touched and two runs side by side do not meet.
#   scripts/test-services.sh start <state-dir> [<log-dir>]   prints the environment to export
#   scripts/test-services.sh stop  <state-dir>
# The services' own output goes to logs in <log-dir> (the state directory
# unless given); the terminal (standard error) gets a line a service: what
# came up, in how long, and its log, or all of the log when it did not come
# up. Stopping removes what the run's JACK servers left in /dev/shm.
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state directory}
mkdir -p "$state"
state=$(cd "$state" && pwd)
logs=${3:-$state}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export JACK_DEFAULT_SERVER="echolad-test-$(basename "$state" | tr -c 'A-Za-z0-9\n' -)"
export JACK_NO_AUDIO_RESERVATION=1

now_ms() { echo $((${EPOCHREALTIME//[!0-9]/} / 1000)); }  # the separator is the locale's
shown() { echo "${1#"$PWD"/}"; }
up() {  # what, start ms, log...: one line on standard error
  local what=$1 ms=$(($(now_ms) - $2))
  shift 2
  printf 'test-services: %s up in %d.%d s (log: %s' "$what" $((ms / 1000)) $((ms % 1000 / 100)) \
    "$(shown "$logs/$1")" >&2
  shift
  for l in "$@"; do printf ', %s' "$l" >&2; done
  echo ")" >&2
}
down() {  # what, start ms, log...: the line and every log in full
  local what=$1 ms=$(($(now_ms) - $2))
  shift 2
  echo "test-services: $what did not come up in $((ms / 1000)) s; its log:" >&2
  for l in "$@"; do
    echo "--- $(shown "$logs/$l")" >&2
    cat "$logs/$l" >&2
  done
}

case "$cmd" in
start)
  if command -v jackd >/dev/null; then
    # jackd2 registers every server in /dev/shm and keeps at most eight there;
    # one that died without a clean exit (a killed run) stays registered, and
    # once eight are, no server starts ("Too many servers already active").
    # With no JACK server running on this machine nothing uses the registry:
    # clear what dead servers left.
    if command -v python3 >/dev/null; then python3 "$here/jack-shm.py" stale; fi
    since=$(now_ms)
    # -S, synchronous: on a busy machine a late cycle waits for every client
    # instead of running the graph without the late ones, so the data a test
    # receives always belongs to the frame time it is stamped with (a test
    # cannot tell a late signal client from a driver that lost frames).
    jackd -n "$JACK_DEFAULT_SERVER" -r -S -d dummy -r 48000 -p 512 -C 8 -P 8 \
      >"$logs/jackd.log" 2>&1 &
    echo $! >"$state/jackd.pid"
    # Wait until the server answers rather than sleeping a fixed time.
    # timeout: jack_wait's own -t bounds the wait for the server, not a
    # handshake with a server that hangs (seen on a loaded machine).
    if timeout 30 jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1 &&
       timeout 30 jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1; then
      up "JACK server $JACK_DEFAULT_SERVER (dummy, 48 kHz)" "$since" jackd.log
    else
      down "jackd" "$since" jackd.log
    fi
  fi
  if command -v Xvfb >/dev/null; then
    # -displayfd: the server picks a free display itself and writes its number
    # once it listens, so two runs never race for one. -noreset: it does not
    # reset when its last client leaves (a client starting just then would fail).
    rm -f "$state/display"
    since=$(now_ms)
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
      3>"$state/display" >"$logs/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 1 200); do
      grep -q '[0-9]' "$state/display" 2>/dev/null && break
      sleep 0.05
    done
    if grep -q '[0-9]' "$state/display" 2>/dev/null; then
      display=:$(tr -dc 0-9 <"$state/display")
      echo "export ECHOLAD_TEST_DISPLAY=$display"
      up "X server $display (Xvfb)" "$since" xvfb.log
    else
      down "Xvfb" "$since" xvfb.log
    fi
  fi
  if command -v pipewire >/dev/null && command -v wireplumber >/dev/null &&
     command -v pw-jack >/dev/null && command -v dbus-daemon >/dev/null; then
    pw="$state/pipewire"
    mkdir -p "$pw/config" "$pw/state"
    chmod 700 "$pw"
    bus="unix:path=$pw/bus"
    since=$(now_ms)
    dbus-daemon --session --nofork --address="$bus" >"$logs/dbus.log" 2>&1 &
    echo $! >"$state/dbus.pid"
    for _ in $(seq 1 100); do [ -S "$pw/bus" ] && break; sleep 0.05; done
    (
      export XDG_RUNTIME_DIR="$pw" XDG_CONFIG_HOME="$pw/config" XDG_STATE_HOME="$pw/state"
      export DBUS_SESSION_BUS_ADDRESS="$bus"
      unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
      pipewire >"$logs/pipewire.log" 2>&1 &
      echo $! >"$state/pipewire.pid"
      for _ in $(seq 1 100); do [ -S "$pw/pipewire-0" ] && break; sleep 0.05; done
      wireplumber >"$logs/wireplumber.log" 2>&1 &
      echo $! >"$state/wireplumber.pid"
      # Up once a JACK client of PipeWire's gets an answer.
      for _ in $(seq 1 100); do
        timeout 10 pw-jack jack_bufsize >/dev/null 2>&1 && break
        sleep 0.1
      done
    )
    if XDG_RUNTIME_DIR="$pw" timeout 10 pw-jack jack_bufsize >/dev/null 2>&1; then
      echo "export ECHOLAD_TEST_PIPEWIRE_RUNTIME=$pw"
      echo "export ECHOLAD_TEST_PIPEWIRE_BUS=$bus"
      up "PipeWire with WirePlumber (private)" "$since" pipewire.log wireplumber.log dbus.log
    else
      down "PipeWire" "$since" pipewire.log wireplumber.log dbus.log
    fi
  fi
  # A runtime folder of the run's own (Qt wants one; without it, it makes one
  # in /tmp and leaves it there). The state directory goes with the run.
  mkdir -p -m 700 "$state/runtime"
  echo "export XDG_RUNTIME_DIR=$state/runtime"
  echo "export JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER"
  echo "export JACK_NO_AUDIO_RESERVATION=1"
  ;;
stop)
  for p in wireplumber pipewire dbus jackd xvfb; do
    if [ -f "$state/$p.pid" ]; then
      pid=$(cat "$state/$p.pid")
      kill "$pid" 2>/dev/null || true
      # Wait for it to go, so a following run can reuse the server name.
      # (A zombie has let go of everything: gone too.)
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        case "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null)" in Z*) break ;; esac
        sleep 0.1
      done
      rm -f "$state/$p.pid"
    fi
  done
  if command -v python3 >/dev/null; then python3 "$here/jack-shm.py" own "$JACK_DEFAULT_SERVER"; fi
  ;;
esac
