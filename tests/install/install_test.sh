#!/usr/bin/env bash
# Installs the build into a fresh prefix under TMPDIR and uses it as another
# program would: C programs built through pkg-config and through
# find_package(movra), each library loaded with dlopen and every public
# function looked up, the exports checked against the public headers, and
# every tool and licence present.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER [CFLAGS]
set -euo pipefail
build=$1 src=$2 cc=$3 cflags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/movra_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

for f in bin/movra-info bin/movra-extract bin/movra-encode share/doc/movra/LICENSE \
         share/doc/movra/LICENSE-movra-encode.md include/movra/movra.h include/movra/movraplw.h; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
[[ ! -e $prefix/bin/movra-demo ]] || fail "movra-demo is a build step and must not be installed"
"$prefix/bin/movra-info" --version >/dev/null || fail "the installed movra-info does not run"

pcdir=$(dirname "$(find "$prefix" -name movra.pc)")
[[ -f $pcdir/movraplw.pc ]] || fail "movraplw.pc is not installed"
export PKG_CONFIG_PATH=$pcdir

# The public functions of a header: what MOVRA_API declares.
public() { grep -o '^MOVRA_API[^(;]*(' "$1" | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u; }

conformance=$src/tests/data/conformance
for lib in movra movraplw; do
  header=$prefix/include/movra/$lib.h
  libdir=$(pkg-config --variable=libdir "$lib")
  so=$libdir/lib$lib.so.0
  [[ -f $so ]] || fail "$so is missing"
  # Exactly the header's functions are exported; the decoder's header also
  # declares the blitter library's shared functions, which it takes from there.
  nm -D --defined-only "$so" | awk '$2 ~ /^[TtWiu]$/ {print $3}' | sort -u >"$work/$lib.exports"
  public "$header" >"$work/$lib.public"
  if [[ $lib == movra ]]; then
    comm -23 "$work/$lib.public" <(public "$prefix/include/movra/movraplw.h") >"$work/$lib.own"
  else
    cp "$work/$lib.public" "$work/$lib.own"
  fi
  diff "$work/$lib.own" "$work/$lib.exports" >"$work/$lib.diff" ||
    { cat "$work/$lib.diff" >&2; fail "lib$lib.so exports differ from $lib.h (< header only, > library only)"; }
  # shellcheck disable=SC2046
  "$cc" $cflags -o "$work/dlopen_$lib" "$src/tests/install/dlopen_check.c" -ldl
  "$work/dlopen_$lib" "$so" $(cat "$work/$lib.public")
done

# One processor-feature decision for a program that loads both.
# shellcheck disable=SC2086
"$cc" $cflags -o "$work/one_decision" "$src/tests/install/one_decision.c" -ldl
"$work/one_decision" "$(pkg-config --variable=libdir movra)/libmovra.so.0" \
  "$(pkg-config --variable=libdir movraplw)/libmovraplw.so.0"

# Programs built with nothing but pkg-config.
# shellcheck disable=SC2046
"$cc" $cflags -o "$work/decode_user" "$src/tests/install/decode_user.c" $(pkg-config --cflags --libs movra) \
  -Wl,-rpath,"$(pkg-config --variable=libdir movra)"
# shellcheck disable=SC2046
"$cc" $cflags -o "$work/blit_user" "$src/tests/install/blit_user.c" $(pkg-config --cflags --libs movraplw) \
  -Wl,-rpath,"$(pkg-config --variable=libdir movraplw)"
# Without pkg-config: the decoder library finds the blitter library beside it.
"$cc" $cflags -o "$work/decode_plain" "$src/tests/install/decode_user.c" -I"$prefix/include" \
  -L"$(pkg-config --variable=libdir movra)" -lmovra -Wl,-rpath,"$(pkg-config --variable=libdir movra)"
"$work/decode_plain" "$conformance/tiny_8x8.mvr" "$conformance/tiny_8x8.frames"
for f in tiny_8x8 anim_160x120 doubled_96x64; do
  "$work/decode_user" "$conformance/$f.mvr" "$conformance/$f.frames"
done
"$work/blit_user"

# The same programs through the CMake package.
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "find_package(movra) failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build failed"; }
"$work/consumer/decode_user" "$conformance/ring_raw8.mvr" "$conformance/ring_raw8.frames"
"$work/consumer/blit_user"
echo "install_test: all checks passed"
