#!/usr/bin/env bash
# Checks the tool-folder helper's command line: --help, refused options and
# arguments, the links it makes, and a missing tool. Fake mediainfo and
# exiftool commands stand in for the real ones, so it needs neither.
#   scripts/test-make-bin-dir.sh [helper]   (default scripts/make_bin_dir.sh)
# CTest runs it as make_bin_dir; scripts/test-package.sh runs it on the
# packaged lumidex-make-bin-dir.
set -euo pipefail
helper=$(realpath "${1:-$(dirname "$0")/make_bin_dir.sh}")

failures=0
fail() {
  echo "test-make-bin-dir: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes=$work/fakes
mkdir -p "$fakes/both" "$fakes/mediainfo-only" "$fakes/system"
printf '#!/bin/sh\n' >"$fakes/both/mediainfo"
printf '#!/bin/sh\n' >"$fakes/both/exiftool"
chmod +x "$fakes/both/"*
ln -s "$fakes/both/mediainfo" "$fakes/mediainfo-only/mediainfo"
# What the helper runs besides the tools, without the folders that hold the
# real tools.
for command in mkdir ln; do
  ln -s "$(command -v "$command")" "$fakes/system/$command"
done

# run <PATH> <arguments...>: runs the helper in a fresh empty folder, leaving
# its exit code, output and the folder's entries in $code, $out, $err, $left.
run() {
  local path=$1 cwd
  shift
  cwd=$(mktemp -d "$work/run.XXXX")
  code=0
  (cd "$cwd" && PATH=$path /bin/bash "$helper" "$@" >"$work/out" 2>"$work/err") || code=$?
  out=$(<"$work/out")
  err=$(<"$work/err")
  left=$(cd "$cwd" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
  last_cwd=$cwd
}
both=$fakes/both:$fakes/system

run "$both" --help
[[ $code == 0 ]] || fail "--help: exit $code, expected 0"
[[ $out == usage:* && -z $err ]] || fail "--help: expected the usage on standard output, got '$out' / '$err'"
[[ -z $left ]] || fail "--help made $left"

# Anything that looks like an option, and every wrong count: usage on
# standard error, exit 2, nothing made.
refused=(-h --version -x - -- "--help=x" "")
for arg in "${refused[@]}"; do
  run "$both" "$arg"
  [[ $code == 2 ]] || fail "'$arg': exit $code, expected 2"
  [[ -z $out && $err == usage:* ]] || fail "'$arg': expected the usage on standard error, got '$out' / '$err'"
  [[ -z $left ]] || fail "'$arg' made $left"
done
for args in "" "a b" "--help b" "a --help"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run "$both" $args
  [[ $code == 2 && -z $out && $err == usage:* && -z $left ]] ||
    fail "arguments '$args': exit $code, '$out' / '$err', made $left"
done

# A folder and its parents, links by absolute path; a second run replaces
# them; a name that begins with '-' goes through as ./-name.
for dir in a/b/tools ./-tools; do
  for round in 1 2; do
    run "$both" "$dir"
    [[ $code == 0 && -z $out && -z $err ]] || fail "$dir (run $round): exit $code, '$out' / '$err'"
    [[ $(readlink "$last_cwd/$dir/mediainfo.exe") == "$fakes/both/mediainfo" &&
      $(readlink "$last_cwd/$dir/probecore.exe") == "$fakes/both/exiftool" ]] ||
      fail "$dir (run $round): the links do not name the tools: $left"
  done
done

# A real file or a folder under one of the names is no link: left as it
# is, exit 1, the other name not made either.
for kind in file folder; do
  cwd=$(mktemp -d "$work/keep.XXXX")
  mkdir -p "$cwd/tools"
  if [[ $kind == file ]]; then
    printf 'my own build\n' >"$cwd/tools/mediainfo.exe"
  else
    mkdir "$cwd/tools/mediainfo.exe"
  fi
  code=0
  (cd "$cwd" && PATH=$both /bin/bash "$helper" tools >"$work/out" 2>"$work/err") || code=$?
  err=$(<"$work/err")
  [[ $code == 1 ]] || fail "a $kind named mediainfo.exe: exit $code, expected 1"
  [[ $err == *"tools/mediainfo.exe"*"not a link"* ]] || fail "a $kind named mediainfo.exe: message '$err'"
  if [[ $kind == file ]]; then
    [[ ! -L "$cwd/tools/mediainfo.exe" && $(<"$cwd/tools/mediainfo.exe") == "my own build" ]] ||
      fail "the file named mediainfo.exe was replaced"
  else
    [[ -d "$cwd/tools/mediainfo.exe" && ! -L "$cwd/tools/mediainfo.exe" ]] || fail "the folder named mediainfo.exe was replaced"
  fi
  [[ ! -e "$cwd/tools/probecore.exe" ]] || fail "probecore.exe made beside a $kind named mediainfo.exe"
done

# A missing tool: exit 1, the Debian package named, no folder made.
run "$fakes/mediainfo-only:$fakes/system" tools
[[ $code == 1 ]] || fail "missing exiftool: exit $code, expected 1"
[[ $err == *libimage-exiftool-perl* ]] || fail "missing exiftool: message '$err' does not name the package"
[[ -z $left ]] || fail "missing exiftool made $left"

if ((failures > 0)); then
  exit 1
fi
echo "test-make-bin-dir: $helper: all checks hold"
