#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The conventions a tool keeps, over the tracked files of a git checkout:
#   - every C++ source, header and test formatted as .clang-format says;
#   - no literal channel count where kChannelCount belongs (per-channel arrays
#     and loops in the program's layers);
#   - no word of a removed layer or a second name (the 1 ms tick thread and its
#     timer, ChannelCount);
#   - memory-order reasons in one spelling ("Relaxed:", "Acquire:", ...);
#   - globals at namespace scope named gName, not g_name;
#   - comments in the code's own terms (no ":=" or "div");
#   - sources listed in the build, no glob, no guard on a target that is
#     always there.
# Each failing check prints the offending lines. Outside a git checkout (a
# source archive) there is nothing to list: the test is skipped (status 77).
#   check_conventions.sh <source-dir>
set -uo pipefail
cd "${1:?source dir}" || exit 1
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: skipped"
  exit 77
fi
status=0
fail() {  # title, offending lines
  echo "FAIL: $1"
  printf '%s\n' "$2" | head -40
  status=1
}

# Formatting.
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.inc')
if ! out=$(clang-format --dry-run -Werror "${sources[@]}" 2>&1); then
  fail "not formatted as .clang-format says (clang-format -i on these files)" \
    "$(printf '%s\n' "$out" | grep -E '^[^ ].*(warning|error):' | cut -d: -f1 | sort -u)"
fi

# A check that must find nothing: title, then git grep's arguments.
none() {
  local title=$1 out
  shift
  out=$(git grep -n "$@")
  [ -z "$out" ] || fail "$title" "$out"
}

layers=(app assets capture controls display drivers recording shared_state)
none "a literal channel count (use kChannelCount)" -E \
  -e 'std::array<[^;]*, 8>' -e 'for \([^;]*;[^;]*<=? ?8;' -- "${layers[@]}"
none "a removed layer or a second name" -E \
  -e 'TimeSetEvent|TimeKillEvent|TickTimerId|SyncTimerTick|tick_timer|tick thread' \
  -e '(^|[^kA-Za-z_])ChannelCount\b' -- '*.cpp' '*.h' '*.inc' '*.md' '*.txt' '*.cmake'
none "a memory-order reason spelt another way (Relaxed:, Acquire:, Release:, ...)" -E \
  -e '\brelaxed:' -e '// ?(acquire|release|seq_cst|Seq_cst|acq_rel|Acq_rel):' \
  -- '*.cpp' '*.h' '*.inc'
none "a global named in another style (gName at namespace scope)" -E \
  -e '\bg_[a-z][A-Za-z0-9_]*' -- '*.cpp' '*.h' '*.inc'
none "a comment in another language's terms (:= or div)" -E \
  -e '//.*(:=|\bdiv\b)' -- '*.cpp' '*.h' '*.inc'
none "a build that globs or scans for its sources" -E -i \
  -e 'file\(GLOB' -e 'EXISTS \$\{[A-Za-z_]*\}/CMakeLists' -- '*CMakeLists.txt' 'bench/*.cmake'
none "a guard on a target that is always there" -E \
  -e 'if\(TARGET (openasio|echolad(_|::)[a-z_]+|echolad-[a-z-]+)( |\))' -- '*CMakeLists.txt' '*.cmake'

[ "$status" -eq 0 ] && echo "conventions kept (${#sources[@]} sources)"
exit $status
