#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan) and runs
# every one of them.
#
#   scripts/fuzz.sh [ci] [SECONDS]       CI: all targets, SECONDS in total (default 120)
#   scripts/fuzz.sh campaign [SECONDS]   a long run: SECONDS per target (default 1800),
#                                        MOVRA_JOBS workers each
#
# Each target starts from its seeds and its kept regression inputs, with
# -rss_limit_mb=512 -malloc_limit_mb=256. Any finding fails the run; the
# input is copied to tests/data/fuzz/ (decode target) or
# tests/data/fuzz/TARGET/ (the others), from where later runs and the
# regression tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=ci
if [[ ${1:-} == ci || ${1:-} == campaign ]]; then
  mode=$1
  shift
fi
if [[ $mode == ci ]]; then SECONDS_GIVEN=${1:-120}; else SECONDS_GIVEN=${1:-1800}; fi
BUILD=${MOVRA_FUZZ_BUILD:-build/fuzz}
JOBS=${MOVRA_JOBS:-$(nproc)}

# name, -max_len, seeds: small inputs keep every target near 1,000 runs a second.
TARGETS=(open play alloc blit round_trip encode_input)
declare -A MAX_LEN=([open]=16384 [play]=16384 [alloc]=16384 [blit]=64 [round_trip]=512 [encode_input]=4096)

cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target $(printf 'movra_fuzz_%s ' "${TARGETS[@]}")

# Small files: the two streamed ones are just large enough for a
# read-ahead ring of 8 KB, so the ring and its seeks are reached too.
small_files=(tests/data/conformance/tiny_8x8.mvr tests/data/conformance/doubled_96x64.mvr
             fuzz/seeds/stream_48x32.mvr fuzz/seeds/stream_48x32_ring.mvr)
# Control blocks of the play harness (16 bytes): open by name / by handle at
# an offset / in the caller's structure, tracks, options, output, events
# (the last one seeks, changes the seek budget and seeks with the sound off).
play_controls=('\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\x00\x00\x00'
               '\x01\xff\x7f\x03\x00\xc0\xa7\x0f\x01\x23\x45\x67\x89\xab\x05\x10'
               '\x02\x3b\x1f\x3e\x02\x55\x4c\x12\x34\x56\x78\xa0\xb6\xc2\x1f\x77'
               '\x03\x08\x5a\x7f\x03\x8e\x21\x04\xaf\x3b\x6c\x8d\x9e\x1a\x2b\x3c'
               '\x00\x00\x10\x01\x00\x00\x00\x00\xc1\xd2\xc3\x04\xc5\x00\x05\x10')
alloc_controls=('\x01\x00\x00' '\x05\x00\x01' '\x0c\x00\x00' '\x14\x00\x01')

seed() {  # seed TARGET DIR
  local target=$1 dir=$2 i=0 f c a
  case $target in
    open) cp -n "${small_files[@]}" "$dir"/ ;;
    play)
      for f in "${small_files[@]}"; do
        for c in "${play_controls[@]}"; do i=$((i + 1)); { printf "$c"; cat "$f"; } >"$dir/seed-$i"; done
      done ;;
    alloc)
      for f in "${small_files[@]}"; do
        for c in "${play_controls[@]}"; do
          for a in "${alloc_controls[@]}"; do i=$((i + 1)); { printf "$a$c"; cat "$f"; } >"$dir/seed-$i"; done
        done
      done ;;
    encode_input) cp -n fuzz/seeds/encode_input/* "$dir"/ ;;
    *) ;;
  esac
}

kept_dir() { [[ $1 == open ]] && echo tests/data/fuzz || echo "tests/data/fuzz/$1"; }

per_target=$SECONDS_GIVEN
[[ $mode == ci ]] && per_target=$(( (SECONDS_GIVEN + ${#TARGETS[@]} - 1) / ${#TARGETS[@]} ))
failed=()
for target in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$target"
  artifacts="$BUILD/artifacts/$target"
  kept=$(kept_dir "$target")
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/slow-unit-*
  seed "$target" "$corpus"
  shopt -s nullglob
  for f in "$kept"/*; do [[ -f $f && $f != *.md ]] && cp -n "$f" "$corpus"/; done
  shopt -u nullglob
  extra=()
  [[ $mode == campaign ]] && extra=(-fork="$JOBS" -ignore_crashes=0)
  echo "== fuzz $target: ${per_target} s"
  status=0
  # A smaller quarantine keeps a long run's memory inside -rss_limit_mb.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$BUILD/fuzz/movra_fuzz_$target" -max_len="${MAX_LEN[$target]}" -timeout=10 -rss_limit_mb=512 \
    -malloc_limit_mb=256 -max_total_time="$per_target" -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$artifacts/" "$corpus" >"$BUILD/fuzz-$target.log" 2>&1 || status=$?
  # Runs and speed: the final statistics, or the last status line of the forked workers.
  { grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$BUILD/fuzz-$target.log" ||
      grep -E '^#[0-9]+: cov' "$BUILD/fuzz-$target.log" | tail -1; } | sed "s/^/  /" || true
  shopt -s nullglob
  found=("$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*)
  shopt -u nullglob
  if ((status != 0 || ${#found[@]})); then
    mkdir -p "$kept"
    for f in "${found[@]}"; do
      # A kept input found again is not kept twice.
      same=""
      for k in "$kept"/*; do
        if [[ -f $k ]] && cmp -s "$f" "$k"; then same=$k; break; fi
      done
      if [[ -n $same ]]; then
        echo "  finding is the kept input $same" >&2
      else
        cp "$f" "$kept/$(basename "$f")"
        echo "  finding kept as $kept/$(basename "$f")" >&2
      fi
    done
    grep -E 'ERROR|SUMMARY|check failed|failed:' "$BUILD/fuzz-$target.log" | head -5 >&2 || true
    echo "  $target FAILED (exit status $status; log $BUILD/fuzz-$target.log)" >&2
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings (${mode}, ${SECONDS_GIVEN} s)"
