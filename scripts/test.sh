#!/usr/bin/env bash
# Builds movra in its release and sanitizer forms and runs every test,
# then runs the fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=$(nproc)
for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done
if [[ -f fuzz/CMakeLists.txt ]]; then
  echo "== fuzz"
  bash scripts/fuzz.sh "${MOVRA_FUZZ_SECONDS:-60}"
fi
