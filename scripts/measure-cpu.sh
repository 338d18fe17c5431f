#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The live CPU measurement; bench/live_cpu.sh does the work (see its options).
#   scripts/measure-cpu.sh <build-dir> [seconds] [spectrum|scope] [windows] [options of bench/live_cpu.sh]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
exec bash "$here/bench/live_cpu.sh" "$build" --seconds "${2:-30}" --view "${3:-spectrum}" \
  --windows "${4:-3}" "${@:5}"
