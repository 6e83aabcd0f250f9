#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds movra in its
# release, ASan + UBSan and TSan (for the threaded sound and timer tests)
# forms and runs every test in each, then runs every fuzz target for a
# bounded time (MOVRA_FUZZ_SECONDS in total, 120 by default). Build directories go
# under MOVRA_BUILD_ROOT (default build/). About 30 minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${MOVRA_JOBS:-$(nproc)}
ROOT=${MOVRA_BUILD_ROOT:-build}
# Races inside system libraries the sdl tests load are not ours to mend.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
for preset in release asan tsan; do
  dir="$ROOT/$preset"
  echo "== $preset ($dir)"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 900
  if [[ $preset == release && -f scripts/test-web.sh ]]; then
    echo "== web ($ROOT/web, in headless Chromium)"
    bash scripts/test-web.sh "$dir"
  fi
done
if [[ -f fuzz/CMakeLists.txt ]]; then
  echo "== fuzz ($ROOT/fuzz)"
  MOVRA_FUZZ_BUILD="$ROOT/fuzz" MOVRA_JOBS="$JOBS" bash scripts/fuzz.sh ci "${MOVRA_FUZZ_SECONDS:-120}"
fi
echo "== all tests passed"
