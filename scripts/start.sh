#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds Эхолад and starts it.
#
# Arguments go to the program (echolad --help lists them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh run
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Tests and benchmarks off: building and running need neither GTest nor the
# benchmark stack (scripts/test.sh turns them on in the same build folder).
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECHOLAD_BUILD_TESTS=OFF -DECHOLAD_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target echolad

# On a first start (no settings file yet) the program selects the signal
# generator and connects, so that a new user sees live analysis at once; later
# starts keep what the user chose.
exec build/bin/echolad --first-start-driver "Генератор сигналов" "$@"
