#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh as a user without root meets it, on a system where
# nothing is installed yet (dpkg-query and id are stand-ins on a PATH of their
# own): with sudo it installs through sudo, the run set without the test
# stack; without sudo it says what to run as root and ends with status 1.
#   install_deps_test.sh <source-dir>
set -euo pipefail
script=${1:?source dir}/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for tool in bash grep cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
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
# Like the real one, it reads what is piped into it (debconf's answer).
printf '#!/bin/sh\ncat >/dev/null\necho "$*" >>"%s/sudo.log"\n' "$work" >"$work/bin/sudo"
chmod +x "$work/bin/sudo"
for set_name in run test; do
  rm -f "$work/sudo.log"
  PATH="$work/bin" bash "$script" "$set_name" </dev/null >"$work/out" 2>&1 || fail "$set_name: $(cat "$work/out")"
  install=$(grep '^apt-get install' "$work/sudo.log") || fail "$set_name: apt-get install not run through sudo"
  case "$install" in *" cmake "*) ;; *) fail "$set_name set lacks cmake: $install" ;; esac
  case "$set_name:$install" in
  run:*libgtest-dev* | run:*libbenchmark-dev* | run:*xvfb*) fail "the run set installs the test stack: $install" ;;
  test:*libgtest-dev*) ;;
  test:*) fail "the test set lacks googletest: $install" ;;
  esac
done

# An unknown set is a usage error.
status=0
PATH="$work/bin" bash "$script" everything >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "unknown set: status $status, expected 2"
echo "install-deps: 4 cases passed"
