#!/usr/bin/env bash
# Installs what is needed, builds Эхолад and starts it.
#
# On the first start (no settings file next to the program yet) it writes one
# that selects the signal generator and connects, so that a new user sees live
# analysis at once. The program itself keeps its own defaults; an existing
# settings file is never touched.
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

bin=build/bin
settings="$bin/Эхолад.ini"
registry="$bin/drivers/echolad-drivers.reg"
if [ ! -e "$settings" ] && [ -f "$registry" ]; then
  # The driver list shows the drivers in the order of their keys under
  # HKEY_LOCAL_MACHINE\SOFTWARE\ASIO; find the generator's line.
  index=$(awk '
    /^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\.+\]/ {
      name = $0
      sub(/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\/, "", name)
      sub(/\][[:space:]]*$/, "", name)
      if (name == "Генератор сигналов") { print n; exit }
      n++
    }' n=0 "$registry")
  if [ -n "$index" ]; then
    printf '[Spectrum]\nASIO_Index=%s\n[Settings]\nConnect=1\n' "$index" >"$settings"
    echo "First start: the signal generator is selected and connected (settings in $settings)."
  fi
fi
exec "$bin/echolad" "$@"
