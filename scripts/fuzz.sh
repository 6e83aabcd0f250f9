#!/usr/bin/env bash
# Builds the libFuzzer target and runs it for a bounded time (default 60 s),
# seeded with the conformance files and the kept regression inputs. Fails
# on any finding; the input that caused it is copied to tests/data/fuzz/ so
# that the regression test replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
BUILD=${MOVRA_FUZZ_BUILD:-build/fuzz}
JOBS=${MOVRA_JOBS:-$(nproc)}

cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target movra_fuzz_open

corpus="$BUILD/corpus"
artifacts="$BUILD/artifacts"
mkdir -p "$corpus" "$artifacts"
rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/slow-unit-*
cp -n tests/data/conformance/*.mvr "$corpus"/
shopt -s nullglob
regressions=(tests/data/fuzz/*)
((${#regressions[@]})) && cp -n "${regressions[@]}" "$corpus"/

status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$BUILD/fuzz/movra_fuzz_open" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" || status=$?

found=("$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*)
if ((status != 0 || ${#found[@]})); then
  mkdir -p tests/data/fuzz
  for f in "${found[@]}"; do
    cp "$f" "tests/data/fuzz/$(basename "$f")"
    echo "fuzz: finding kept as tests/data/fuzz/$(basename "$f")" >&2
  done
  echo "fuzz: FAILED (exit status $status)" >&2
  exit 1
fi
echo "fuzz: no findings in ${SECONDS_TO_RUN} s"
