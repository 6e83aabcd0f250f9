#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds movra in its
# release, ASan + UBSan and TSan (for the threaded sound and timer tests)
# forms and runs every test in each, then runs every fuzz target for a
# bounded time (MOVRA_FUZZ_SECONDS in total, 120 by default). Build directories go
# under MOVRA_BUILD_ROOT (default build/). About 30 minutes on 2 cores.
#
# One line is printed per step; each step's own output goes to a log in its
# build directory, printed only when the step fails. MOVRA_PRESETS picks the
# builds (default "release asan tsan"); MOVRA_FUZZ_SECONDS=0 skips fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=${MOVRA_JOBS:-$(nproc)}
ROOT=${MOVRA_BUILD_ROOT:-build}
# Races inside system libraries the sdl tests load are not ours to mend.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"

# step LOG WHAT COMMAND...: runs COMMAND with its output in LOG.
step() {
  local log=$1 what=$2 start=$SECONDS
  shift 2
  if "$@" >"$log" 2>&1; then
    echo "   $what ($((SECONDS - start)) s)"
    return
  fi
  echo "   $what FAILED; what it printed (passing tests left out) follows, the whole log is $log" >&2
  grep -Ev '^ *Start +[0-9]+: |Test +#[0-9]+: .* +Passed +[0-9.]+ sec$|^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  exit 1
}

for preset in ${MOVRA_PRESETS:-release asan tsan}; do
  dir="$ROOT/$preset"
  echo "== $preset ($dir)"
  mkdir -p "$dir"
  step "$dir/configure.log" "configured" cmake --preset "$preset" -B "$dir"
  step "$dir/build.log" "built" cmake --build "$dir" -j "$JOBS"
  step "$dir/ctest.log" "tested" ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 900
  grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | sed 's/^/   /'
  if [[ $preset == release && -f scripts/test-web.sh ]]; then
    echo "== web ($ROOT/web, in headless Chromium)"
    step "$ROOT/web.log" "built and tested" bash scripts/test-web.sh "$dir"
  fi
done
if [[ -f fuzz/CMakeLists.txt && ${MOVRA_FUZZ_SECONDS:-120} != 0 ]]; then
  echo "== fuzz ($ROOT/fuzz)"
  MOVRA_FUZZ_BUILD="$ROOT/fuzz" MOVRA_JOBS="$JOBS" bash scripts/fuzz.sh ci "${MOVRA_FUZZ_SECONDS:-120}"
fi
echo "== all tests passed"
