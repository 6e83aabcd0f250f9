#!/usr/bin/env bash
# Installs the Debian 12 packages movra needs to build, test and play.
# apt's own output goes to a log (MOVRA_DEPS_LOG, by default in TMPDIR);
# one line is printed per step, and the log only when a step fails.
set -euo pipefail
PACKAGES=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libsdl2-dev
          libsndfile1-dev libsamplerate0-dev libimagequant-dev libgif-dev
          xvfb xauth xdotool x11-apps desktop-file-utils appstream shared-mime-info
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good
          libpulse-dev pulseaudio pulseaudio-utils
          emscripten node-acorn nodejs chromium)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO=sudo
log=${MOVRA_DEPS_LOG:-${TMPDIR:-/tmp}/movra-install-deps.log}
: >"$log"
step() {
  local what=$1
  shift
  echo "install-deps: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed: $what; apt's output follows (also in $log)" >&2
    cat "$log" >&2
    exit 1
  fi
}
step "updating the package lists" $SUDO apt-get update -q
step "installing ${#missing[@]} packages: ${missing[*]}" \
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
echo "install-deps: done (apt's output is in $log)"
