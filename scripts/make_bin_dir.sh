#!/usr/bin/env bash
# Makes a lumidex bin_dir from the installed tools:
#   scripts/make_bin_dir.sh DIR
# creates DIR (and its parents) with DIR/mediainfo.exe -> mediainfo and
# DIR/probecore.exe -> exiftool, as symbolic links found on PATH. Existing
# links of those names are replaced; anything else of those names is left
# alone (exit 1).
set -euo pipefail

usage() {
  printf '%s\n' "usage: ${0##*/} DIR" \
    "Makes DIR (and its missing parents) a tool folder for lumidex: mediainfo.exe" \
    "and probecore.exe in it become links to the mediainfo and exiftool found on" \
    "PATH. A DIR that begins with '-' is written as ./DIR."
}

if (($# == 1)) && [[ "$1" == --help ]]; then
  usage
  exit 0
fi
# An argument that looks like an option is refused rather than taken as the
# folder: "--help" and its like would otherwise become folders.
if (($# != 1)) || [[ -z "$1" || "$1" == -* ]]; then
  usage >&2
  exit 2
fi
dir=$1

find_tool() {
  local path
  if ! path=$(command -v "$1"); then
    echo "$0: '$1' not found on PATH; install it (Debian package $2)" >&2
    exit 1
  fi
  # Absolute, so the link works wherever DIR is.
  [[ "$path" == /* ]] || path="$PWD/$path"
  printf '%s\n' "$path"
}

mediainfo=$(find_tool mediainfo mediainfo)
exiftool=$(find_tool exiftool libimage-exiftool-perl)

# Only links are replaced: a tool the user put there (a file, a folder) is
# left as it is, and then nothing is made.
for name in mediainfo.exe probecore.exe; do
  if [[ -e "$dir/$name" || -L "$dir/$name" ]] && [[ ! -L "$dir/$name" ]]; then
    echo "$0: '$dir/$name' exists and is not a link: left unchanged, nothing made" >&2
    exit 1
  fi
done

mkdir -p -- "$dir"
ln -sfn -- "$mediainfo" "$dir/mediainfo.exe"
ln -sfn -- "$exiftool" "$dir/probecore.exe"
