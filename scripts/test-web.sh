#!/usr/bin/env bash
# The WebAssembly build and its tests in headless Chromium. Needs a native
# build (default build/release, or the first argument) for the demo clip
# and the tools; builds the preset `web` under MOVRA_BUILD_ROOT (default
# build/). About a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=${MOVRA_BUILD_ROOT:-build}
NATIVE=${1:-$ROOT/release}
JOBS=${MOVRA_JOBS:-$(nproc)}
# Debian's emcc finds Debian's acorn module only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
cmake --preset web -B "$ROOT/web" >/dev/null
cmake --build "$ROOT/web" -j "$JOBS"
node tests/web/run.mjs --web "$ROOT/web/web" --native "$NATIVE"
