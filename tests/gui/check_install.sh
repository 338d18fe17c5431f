#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks the layout an installed
# program has: only the program in bin/; the host library and the driver
# modules with their registry file and panels under lib/echolad/; the desktop
# entry, AppStream metainfo, manual page and icons under share/, each linted.
# Then starts the installed program as a user who cannot write the prefix: it
# lists its drivers, loads the host library and the generator's module from
# the private folder, keeps its settings and recordings in the XDG folders and
# writes nothing into the prefix.
#   check_install.sh <build-dir> <bindir> <libdir> <datadir> <mandir>
set -euo pipefail
build=${1:?build dir}
bindir=$2 libdir=$3 datadir=$4 mandir=$5
work=$(mktemp -d /tmp/echolad-install-XXXXXX)
chmod 755 "$work"
pid=
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

private=$libdir/echolad
for f in "$bindir/echolad" "$private/libopenasio.so" "$private/drivers/echolad-drivers.reg" \
  "$private/drivers/echolad_generator.so" "$private/drivers/echolad-generator-panel" \
  "$datadir/applications/echolad.desktop" "$datadir/metainfo/io.github.echolad.Echolad.metainfo.xml" \
  "$mandir/man1/echolad.1" "$datadir/icons/hicolor/scalable/apps/echolad.svg" \
  "$datadir/icons/hicolor/48x48/apps/echolad.png" "$datadir/doc/echolad/copyright" \
  "$datadir/doc/echolad/changelog"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Only the program in bin/.
extra=$(ls -A "$prefix/$bindir" | grep -vx echolad || true)
[ -z "$extra" ] || fail "more than the program in $bindir: $extra"
# Every module the registry file names lies beside it.
modules=$(sed -n 's/^@="\(.*\.so\)"$/\1/p' "$prefix/$private/drivers/echolad-drivers.reg")
[ -n "$modules" ] || fail "the registry file names no driver module"
for m in $modules; do
  [ -f "$prefix/$private/drivers/$m" ] || fail "the registry names $m, which is not installed"
done

# The files other tools read, linted by those tools.
desktop=$prefix/$datadir/applications/echolad.desktop
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "desktop-file-validate not installed: desktop entry not linted"
fi
for key in "Name=Echolad" "Name[ru]=Эхолад" "Keywords=" "Exec=echolad " "Icon=echolad"; do
  grep -qF "$key" "$desktop" || fail "the desktop entry lacks $key"
done
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$prefix/$datadir/metainfo/io.github.echolad.Echolad.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
else
  echo "appstreamcli not installed: metainfo not linted"
fi
if command -v groff >/dev/null; then
  out=$(groff -K utf8 -man -Tutf8 -ww -z "$prefix/$mandir/man1/echolad.1" 2>&1)
  [ -z "$out" ] || fail "the manual page: $out"
fi

# The installed program, run by a user who cannot write the prefix: nobody
# when we are root, else ourselves with the prefix made read-only.
home=$work/home
# A runtime folder of its own, or Qt makes one in /tmp and leaves it there.
runtime=$work/runtime
mkdir -p "$home"
mkdir -m 700 "$runtime"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home" "$runtime"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod -R a-w "$prefix"
fi
"${run_as[@]}" test ! -w "$prefix/$bindir" || fail "the prefix is writable by the test's user"
find "$prefix" | sort >"$work/before"
run() {
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" \
    QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
    ASAN_OPTIONS=detect_leaks=0 "${run_as[@]}" "$prefix/$bindir/echolad" "$@"
}
version=$(run --version) || fail "--version failed"
case "$version" in "Эхолад (echolad) "*) ;; *) fail "--version: $version" ;; esac

# Starts the program with the generator, waits until it has connected (the
# generator's module is mapped from the private folder), closes it as a
# session's end does and checks where its files went.
start_and_close() {
  run --driver "Генератор сигналов" >"$work/run.log" 2>&1 &
  pid=$!
  local maps=
  for _ in $(seq 1 600); do
    maps=$(cat "/proc/$pid/maps" 2>/dev/null || true)
    case "$maps" in *"$prefix/$private/drivers/echolad_generator.so"*) break ;; esac
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended: $(cat "$work/run.log")"
    sleep 0.1
  done
  case "$maps" in *"$prefix/$private/libopenasio.so"*) ;; *) fail "libopenasio.so not loaded from $private" ;; esac
  case "$maps" in *"$prefix/$private/drivers/echolad_generator.so"*) ;;
  *) fail "the generator's module was not loaded: $(cat "$work/run.log")" ;;
  esac
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with $status: $(cat "$work/run.log")"
  local settings=$home/.config/echolad/Эхолад.ini
  [ -f "$settings" ] || fail "no settings in $settings: $(cat "$work/run.log")"
  grep -q '^ASIO_Index=0' "$settings" || fail "the generator is not the saved driver: $(cat "$settings")"
  [ -d "$home/.local/share/echolad/ЗАПИСИ" ] || fail "no recordings folder in the user's data folder"
  find "$prefix" | sort >"$work/after"
  diff "$work/before" "$work/after" >/dev/null ||
    fail "the program wrote into the prefix: $(diff "$work/before" "$work/after")"
}
start_and_close
# Root may write the prefix, and still an installed program is not portable.
if [ "$(id -u)" -eq 0 ]; then
  home=$work/root-home
  runtime=$work/root-runtime
  mkdir -p "$home"
  mkdir -m 700 "$runtime"
  run_as=()
  start_and_close
fi
echo "installed layout and an installed run: passed"
