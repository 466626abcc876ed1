#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# This is the one list; ./run and ./test both call it.
set -euo pipefail

PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsqlite3-dev
  libicu-dev
  zlib1g-dev
  libjpeg62-turbo-dev
  qt6-base-dev
  libgl-dev
  nettle-dev
  libgcab-dev
  libcurl4-openssl-dev
  cabextract
  xdg-utils
  fonts-ipafont-gothic
  fonts-ipafont-mincho
  speech-dispatcher
  speech-dispatcher-espeak-ng
  xvfb
  xdotool
  sox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
