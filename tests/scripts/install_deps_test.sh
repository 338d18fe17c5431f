#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh as a user without root meets it, on a system where
# nothing is installed yet (dpkg-query and id are stand-ins on a PATH of their
# own): with sudo it installs through sudo, the run set without the test
# stack, apt-get's output going to the log and a few lines to the terminal,
# all of the log when a step fails; without sudo it says what to run as root
# and ends with status 1.
#   install_deps_test.sh <source-dir>
set -euo pipefail
script=${1:?source dir}/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for tool in bash grep cat mkdir; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"           # nothing installed
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"                 # not root
chmod +x "$work/bin/dpkg-query" "$work/bin/id"

# Without sudo: a clear message and status 1, not "command not found" (127).
status=0
PATH="$work/bin" bash "$script" run </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without sudo: status $status, expected 1; output: $(cat "$work/out")"
grep -q 'sudo is not available' "$work/out" || fail "without sudo: no explanation: $(cat "$work/out")"
grep -q 'apt-get install --no-install-recommends .*qt6-base-dev' "$work/out" ||
  fail "without sudo: no command to run as root: $(cat "$work/out")"

# With sudo: the install goes through it; the run set leaves the test stack out.
# Like the real one, it reads what is piped into it (debconf's answer); its
# apt-get install talks as much as dpkg does, or fails when told to.
cat >"$work/bin/sudo" <<STANDIN
#!/bin/sh
cat >/dev/null
echo "\$*" >>"$work/sudo.log"
[ "\$1 \$2" = "apt-get install" ] || exit 0
if [ -n "\${FAIL_INSTALL:-}" ]; then echo "E: Unable to locate package \$FAIL_INSTALL"; exit 100; fi
i=0
while [ \$i -lt 500 ]; do echo "Unpacking stand-in-\$i ..."; i=\$((i + 1)); done
echo "0 upgraded, 387 newly installed, 0 to remove and 0 not upgraded."
STANDIN
chmod +x "$work/bin/sudo"
export ECHOLAD_INSTALL_LOG="$work/logs/install-deps.log"
for set_name in run test; do
  rm -f "$work/sudo.log"
  PATH="$work/bin" bash "$script" "$set_name" </dev/null >"$work/out" 2>&1 || fail "$set_name: $(cat "$work/out")"
  # Brief: none of dpkg's lines on the terminal, all of them in the log it names.
  ! grep -q 'Unpacking' "$work/out" || fail "$set_name: dpkg's output on the terminal: $(grep -m 1 Unpacking "$work/out")"
  grep -q "Unpacking stand-in-499" "$ECHOLAD_INSTALL_LOG" || fail "$set_name: the log lacks dpkg's output"
  grep -q "$ECHOLAD_INSTALL_LOG" "$work/out" || fail "$set_name: the log's place not told: $(cat "$work/out")"
  grep -q '387 new' "$work/out" || fail "$set_name: the count with dependencies not told: $(cat "$work/out")"
  install=$(grep '^apt-get install' "$work/sudo.log") || fail "$set_name: apt-get install not run through sudo"
  case "$install" in *" cmake "*) ;; *) fail "$set_name set lacks cmake: $install" ;; esac
  case "$set_name:$install" in
  run:*libgtest-dev* | run:*libbenchmark-dev* | run:*xvfb*) fail "the run set installs the test stack: $install" ;;
  test:*libgtest-dev*) ;;
  test:*) fail "the test set lacks googletest: $install" ;;
  esac
done

# A failing install ends the script with apt-get's status and shows the log.
status=0
FAIL_INSTALL=no-such-package PATH="$work/bin" bash "$script" run </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" -eq 100 ] || fail "failing install: status $status, expected 100; output: $(cat "$work/out")"
grep -q 'E: Unable to locate package no-such-package' "$work/out" ||
  fail "failing install: apt-get's message not shown: $(cat "$work/out")"

# An unknown set is a usage error.
status=0
PATH="$work/bin" bash "$script" everything >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "unknown set: status $status, expected 2"
echo "install-deps: 5 cases passed"
