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
#   scripts/test-services.sh start <state-dir>   prints the environment to export
#   scripts/test-services.sh stop  <state-dir>
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state directory}
mkdir -p "$state"
state=$(cd "$state" && pwd)
export JACK_DEFAULT_SERVER="echolad-test-$(basename "$state" | tr -c 'A-Za-z0-9\n' -)"
export JACK_NO_AUDIO_RESERVATION=1

case "$cmd" in
start)
  if command -v jackd >/dev/null; then
    # jackd2 registers every server in /dev/shm and keeps at most eight there;
    # one that died without a clean exit (a killed run) stays registered, and
    # once eight are, no server starts ("Too many servers already active").
    # With no JACK server running on this machine nothing uses the registry:
    # clear what dead servers left.
    if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
      rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_db-* /dev/shm/jack-"$(id -u)"-* \
        /dev/shm/jack_sem.* /dev/shm/jack_*_[0-9]_[0-9] 2>/dev/null || true
    fi
    # -S, synchronous: on a busy machine a late cycle waits for every client
    # instead of running the graph without the late ones, so the data a test
    # receives always belongs to the frame time it is stamped with (a test
    # cannot tell a late signal client from a driver that lost frames).
    jackd -n "$JACK_DEFAULT_SERVER" -r -S -d dummy -r 48000 -p 512 -C 8 -P 8 \
      >"$state/jackd.log" 2>&1 &
    echo $! >"$state/jackd.pid"
    # Wait until the server answers rather than sleeping a fixed time.
    if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1 ||
       ! jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1; then
      echo "jackd did not come up; its log:" >&2
      cat "$state/jackd.log" >&2
    fi
  fi
  if command -v Xvfb >/dev/null; then
    # -displayfd: the server picks a free display itself and writes its number
    # once it listens, so two runs never race for one. -noreset: it does not
    # reset when its last client leaves (a client starting just then would fail).
    rm -f "$state/display"
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
      3>"$state/display" >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 1 200); do
      grep -q '[0-9]' "$state/display" 2>/dev/null && break
      sleep 0.05
    done
    if grep -q '[0-9]' "$state/display" 2>/dev/null; then
      echo "export ECHOLAD_TEST_DISPLAY=:$(tr -dc 0-9 <"$state/display")"
    else
      echo "Xvfb did not come up; its log:" >&2
      cat "$state/xvfb.log" >&2
    fi
  fi
  if command -v pipewire >/dev/null && command -v wireplumber >/dev/null &&
     command -v pw-jack >/dev/null && command -v dbus-daemon >/dev/null; then
    pw="$state/pipewire"
    mkdir -p "$pw/config" "$pw/state"
    chmod 700 "$pw"
    bus="unix:path=$pw/bus"
    dbus-daemon --session --nofork --address="$bus" >"$state/dbus.log" 2>&1 &
    echo $! >"$state/dbus.pid"
    for _ in $(seq 1 100); do [ -S "$pw/bus" ] && break; sleep 0.05; done
    (
      export XDG_RUNTIME_DIR="$pw" XDG_CONFIG_HOME="$pw/config" XDG_STATE_HOME="$pw/state"
      export DBUS_SESSION_BUS_ADDRESS="$bus"
      unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
      pipewire >"$state/pipewire.log" 2>&1 &
      echo $! >"$state/pipewire.pid"
      for _ in $(seq 1 100); do [ -S "$pw/pipewire-0" ] && break; sleep 0.05; done
      wireplumber >"$state/wireplumber.log" 2>&1 &
      echo $! >"$state/wireplumber.pid"
      # Up once a JACK client of PipeWire's gets an answer.
      for _ in $(seq 1 100); do
        pw-jack jack_bufsize >/dev/null 2>&1 && break
        sleep 0.1
      done
    )
    if XDG_RUNTIME_DIR="$pw" pw-jack jack_bufsize >/dev/null 2>&1; then
      echo "export ECHOLAD_TEST_PIPEWIRE_RUNTIME=$pw"
      echo "export ECHOLAD_TEST_PIPEWIRE_BUS=$bus"
    else
      echo "PipeWire did not come up; its logs:" >&2
      cat "$state/pipewire.log" "$state/wireplumber.log" >&2
    fi
  fi
  echo "export JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER"
  echo "export JACK_NO_AUDIO_RESERVATION=1"
  ;;
stop)
  for p in wireplumber pipewire dbus jackd xvfb; do
    if [ -f "$state/$p.pid" ]; then
      pid=$(cat "$state/$p.pid")
      kill "$pid" 2>/dev/null || true
      # Wait for it to go, so a following run can reuse the server name.
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      rm -f "$state/$p.pid"
    fi
  done
  ;;
esac
