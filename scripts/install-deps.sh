#!/usr/bin/env bash
# Installs the Debian 12 packages movra needs to build, test and play.
set -euo pipefail
PACKAGES=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libsdl2-dev
          libsndfile1-dev libsamplerate0-dev libimagequant-dev libgif-dev
          xvfb xauth xdotool x11-apps desktop-file-utils appstream shared-mime-info)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
