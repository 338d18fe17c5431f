#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package of the build with `cpack -G DEB`, has lintian check
# it (any error fails), reads its control fields and files, unpacks it into an
# empty root and runs the program from there: --version, --help, and a driver
# name it does not have, whose answer lists the drivers it found through the
# registry file in the package's private folder.
#   check_package.sh <build-dir> <version> <libdir> <mandir> <docdir>
# Exits 77 (skipped) when lintian or dpkg-deb is not installed.
set -euo pipefail
build=${1:?build dir}
version=$2 libdir=$3 mandir=$4 docdir=$5
for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
work=$(mktemp -d /tmp/echolad-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Under a umask that would leave the directories 0700 if the package took
# the packager's modes.
(cd "$build" && umask 077 && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
arch=$(dpkg --print-architecture)
deb=$work/out/echolad_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

# lintian: no error (its status is 1 for an error, 2 when it could not
# check). The other tags are shown, not judged; the package's CMake module
# says why those it gives today are kept.
status=0
# TMPDIR: lintian's index files (mldbm-*) stay in the test's folder, not in /tmp.
TMPDIR=$work lintian --fail-on error --tag-display-limit 0 -I "$deb" >"$work/lintian.txt" 2>&1 ||
  status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ "$status" -ne 2 ] || fail "lintian could not check the package"
if [ "$status" -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors (status $status)"
fi

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = echolad ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
case "$(field Recommends)," in "jackd2 | pipewire-jack,"*) ;; *) fail "Recommends: $(field Recommends)" ;; esac
depends=$(field Depends)
for dep in fonts-dejavu-core libqt6widgets6 libsndfile1 libjack-jackd2-0 libc6; do
  case ", $depends," in *", $dep "* | *", $dep,"*) ;; *) fail "Depends lacks $dep: $depends" ;; esac
done
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -gt 3 ] || fail "no extended description: $description"

# Modes and owners: directories 0755, programs 0755, the rest 0644, all root's.
odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" ||
  ($1 != "drwxr-xr-x" && $1 != "-rwxr-xr-x" && $1 != "-rw-r--r--")')
[ -z "$odd" ] || fail "modes or owners off: $odd"

# The files: a private folder that follows the build's library folder, the
# compressed manual page and changelog (the latter naming this version), the
# copyright in the machine-readable format, nothing outside /usr.
root=$work/root
mkdir "$root"
dpkg-deb -x "$deb" "$root"
outside=$(ls -A "$root" | grep -vx usr || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
private=usr/$libdir/echolad
for f in usr/bin/echolad "$private/libopenasio.so" "$private/drivers/echolad-drivers.reg" \
  "$private/drivers/echolad_generator.so" "usr/$mandir/man1/echolad.1.gz" \
  "usr/$docdir/copyright" "usr/$docdir/changelog.gz"; do
  [ -f "$root/$f" ] || fail "not in the package: /$f"
done
[ ! -e "$root/usr/$mandir/man1/echolad.1" ] || fail "an uncompressed manual page"
zcat "$root/usr/$docdir/changelog.gz" | head -n 1 | grep -qF "echolad ($version)" ||
  fail "the changelog's first entry is not $version: $(zcat "$root/usr/$docdir/changelog.gz" | head -n 1)"
head -n 1 "$root/usr/$docdir/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright is not in the machine-readable format"
grep -q '^License: GPL-3.0+$' "$root/usr/$docdir/copyright" || fail "the copyright names no GPL-3.0+"

# The program from the unpacked root, with the system's libraries; a runtime
# folder of its own, or Qt makes one in /tmp and leaves it there.
mkdir -m 700 "$work/runtime"
run() {
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen \
    "$root/usr/bin/echolad" "$@"
}
out=$(run --version) || fail "--version failed: $out"
case "$out" in "Эхолад (echolad) $version") ;; *) fail "--version: $out" ;; esac
out=$(run --help) || fail "--help failed: $out"
case "$out" in "Usage: "*"--driver NAME"*) ;; *) fail "--help: $out" ;; esac
status=0
out=$(run --driver "No such driver" 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "--driver 'No such driver': status $status: $out"
case "$out" in *'installed: "Генератор сигналов"'*) ;;
*) fail "the unpacked program does not find its drivers: $out" ;;
esac
echo "package $(basename "$deb"): lintian without errors, unpacked and run: passed"
