#!/usr/bin/env bash
# Checks of the desktop integration, run by ctest:
#   check_packaging.sh desktop SOURCE_DIR
#   check_packaging.sh metainfo SOURCE_DIR
#   check_packaging.sh install SOURCE_DIR BUILD_DIR EXPECTED_FILE...
#   (EXPECTED_FILE relative to the install prefix)
set -euo pipefail
what=$1
src=$2

need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed (scripts/install-deps.sh installs it)"; exit 77; }
}

case $what in
desktop)
  need desktop-file-validate
  desktop-file-validate "$src/data/movraplay.desktop"
  grep -qx 'MimeType=video/x-movra;' "$src/data/movraplay.desktop"
  grep -qx 'Exec=movraplay %F' "$src/data/movraplay.desktop"
  ;;
metainfo)
  need appstreamcli
  appstreamcli validate --no-net "$src/data/org.movra.movraplay.metainfo.xml"
  ;;
install)
  build=$3
  shift 3
  need update-mime-database
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/movra-install-XXXXXX")
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build" --prefix "$prefix" >/dev/null
  missing=0
  for f in "$@"; do
    [[ -n $f ]] || continue
    if [[ ! -f $prefix/$f ]]; then
      echo "missing from the installation: $f"
      missing=1
    fi
  done
  for page in "$src"/man/*.1; do
    f=share/man/man1/$(basename "$page")
    [[ -f $prefix/$f ]] || { echo "missing from the installation: $f"; missing=1; }
  done
  for f in "$prefix"/bin/*; do
    [[ -e $f ]] || continue
    [[ -x $f ]] || { echo "not executable: ${f#"$prefix"/}"; missing=1; }
  done
  ((missing == 0)) || exit 1
  desktop-file-validate "$prefix/share/applications/movraplay.desktop"

  # The type by name and by content, from the database built in the prefix.
  XDG_DATA_DIRS=$prefix/share update-mime-database "$prefix/share/mime"
  grep -qx '50:video/x-movra:\*\.mvr' "$prefix/share/mime/globs2" || { echo "no *.mvr glob in globs2"; exit 1; }
  grep -aq '^\[50:video/x-movra\]' "$prefix/share/mime/magic" || { echo "no video/x-movra section in magic"; exit 1; }
  LC_ALL=C grep -aPq '^>0=\x00\x04MVR2$' "$prefix/share/mime/magic" || { echo "no MVR2 at offset 0 in magic"; exit 1; }
  if command -v gio >/dev/null; then
    work=$prefix/typed
    mkdir -p "$work/home"
    printf 'MVR2 and then anything' >"$work/clip"
    printf 'not a video' >"$work/named.MVR"
    for f in clip named.MVR; do
      type=$(XDG_DATA_HOME=$work/home XDG_DATA_DIRS=$prefix/share gio info -a standard::content-type "$work/$f" |
             sed -n 's/^ *standard::content-type: //p')
      [[ $type == video/x-movra ]] || { echo "$f is typed '$type', not video/x-movra"; exit 1; }
    done
  else
    echo "gio not found: typing by name and content checked in the database files only"
  fi

  # The installed builder finds the installed player beside itself.
  if [[ -x $prefix/bin/movra-selfplay && -x $prefix/bin/movraplay ]]; then
    mkdir -p "$prefix/selfplay"
    "$prefix/bin/movra-selfplay" -o "$prefix/selfplay/tiny" "$src/tests/data/conformance/tiny_8x8.mvr" /L2
    MOVRA_PLATFORM=headless MOVRA_HEADLESS_CLOCK=virtual MOVRA_HEADLESS_RECORD=$prefix/selfplay/record \
      "$prefix/selfplay/tiny"
    frames=$(wc -l <"$prefix/selfplay/record/screen.txt")
    ((frames == 6)) || { echo "the installed self-playing copy showed $frames frames, not 6"; exit 1; }
  fi
  ;;
*)
  echo "unknown check $what" >&2
  exit 2
  ;;
esac
echo "ok: $what"
