#!/usr/bin/env bash
# Starts or stops what the tests meet for real: a JACK server on the dummy
# back-end and an X server (Xvfb). Both get names of their own so that a
# user's running JACK server or desktop is never touched.
#   scripts/test-services.sh start <state-dir>   prints the environment to export
#   scripts/test-services.sh stop  <state-dir>
set -euo pipefail
cmd=${1:?start or stop}
state=${2:?state directory}
mkdir -p "$state"
export JACK_DEFAULT_SERVER=echolad-test
export JACK_NO_AUDIO_RESERVATION=1

case "$cmd" in
start)
  if command -v jackd >/dev/null; then
    jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 512 -C 8 -P 8 \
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
    disp=99
    while [ -e "/tmp/.X11-unix/X$disp" ] || [ -e "/tmp/.X$disp-lock" ]; do disp=$((disp + 1)); done
    Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$disp" ] && break
      sleep 0.1
    done
    echo "export ECHOLAD_TEST_DISPLAY=:$disp"
  fi
  echo "export JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER"
  echo "export JACK_NO_AUDIO_RESERVATION=1"
  ;;
stop)
  for p in jackd xvfb; do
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
