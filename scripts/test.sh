#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and runs the whole test suite: the normal
# build, an ASan+UBSan build of every test, a TSan build of the threaded
# ones, and a build without X11 of the tests that show the window's pictures
# (every picture then goes through Qt's painting); warnings are errors in
# each. Exits non-zero if anything fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh test

# The GUI tests find windows by their Russian titles: they need a UTF-8 locale,
# which a bare system (no LANG) does not give.
case "${LANG:-}" in "" | C | POSIX) export LANG=C.UTF-8 ;; esac

jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

state=$(mktemp -d)
trap 'bash "$top/scripts/test-services.sh" stop "$state"; rm -rf "$state"' EXIT
eval "$(bash scripts/test-services.sh start "$state" "$top/build/test-services")"

run_suite() {  # build-dir, ctest arguments...
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# The normal build is configured as a package's is (installed under /usr, the
# private folder in the multiarch library folder), so its package is tested.
echo "== build (RelWithDebInfo)"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOLAD_WERROR=ON \
  -DECHOLAD_BUILD_TESTS=ON -DECHOLAD_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j "$jobs"

echo "== build (ASan+UBSan)"
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DECHOLAD_SANITIZE=address \
  -DECHOLAD_WERROR=ON -DECHOLAD_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"

echo "== build (TSan, threaded tests)"
cmake -S . -B build-tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOLAD_SANITIZE=thread \
  -DECHOLAD_WERROR=ON -DECHOLAD_BUILD_BENCH=OFF -DECHOLAD_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j "$jobs"

echo "== build (without X11, the presentation tests)"
cmake -S . -B build-qt "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOLAD_WERROR=ON \
  -DECHOLAD_X11=OFF -DECHOLAD_BUILD_BENCH=OFF >/dev/null
cmake --build build-qt -j "$jobs" --target echolad_presentation_tests

status=0
echo "== tests"
run_suite build || status=1
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -LE nosan || status=1
echo "== threaded tests under TSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite build-tsan -L threads || status=1
echo "== presentation tests without X11 (Qt's painting)"
run_suite build-qt -L presentation || status=1
exit $status
