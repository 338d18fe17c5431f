#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Эхолад needs.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format git libfreetype-dev libpng-dev
  # unit tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # benchmark references (never linked into the program)
  libfftw3-dev libkissfft-dev
  # the window
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra
  # audio: WAV reading in the file driver and in the tests, JACK
  libsndfile1-dev sox jackd2 libjack-jackd2-dev
  # GUI tests under a real X server
  xvfb xauth xdotool x11-utils imagemagick
  # independent references for the window formulas
  python3-numpy python3-scipy
  # locale sources: the labels are tested under a locale with a decimal comma
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages present."
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time scheduling; answer once, up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
