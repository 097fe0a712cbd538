#!/usr/bin/env bash
# Installs what building, testing and the example need on Debian 12.
#   scripts/setup.sh            the build, the Debian package and the example
#   scripts/setup.sh --windows  also the Windows cross compiler (MinGW-w64)
#   scripts/setup.sh --test     also everything the tests need: GoogleTest,
#                               ImageMagick and ffmpeg (media for the real
#                               tools), the cross compiler, Wine, lintian,
#                               man-db (the package test checks the manual pages),
#                               python3-jsonschema, and clang with its sanitizer
#                               and libFuzzer runtimes (about 2.3 GiB)
#   scripts/setup.sh --bench    the build, the example tools and what bench/ runs:
#                               hyperfine, python3, a C compiler, GNU time and
#                               the peers jdupes and rdfind, and FUSE 3 for the
#                               device model (bench/devmodel), and ImageMagick and
#                               ffmpeg for the media of bench/lumidex.sh
# Runs apt-get only when a package is missing; that needs root (or sudo).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libxxhash-dev libexpected-dev
  dpkg-dev file
  mediainfo libimage-exiftool-perl
)
windows=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
case "${1:-}" in
  --windows) packages+=("${windows[@]}") ;;
  --test) packages+=(libgtest-dev googletest imagemagick ffmpeg xz-utils "${windows[@]}" wine wine64
                     lintian man-db python3-jsonschema clang libclang-rt-14-dev llvm) ;;
  --bench) packages+=(hyperfine python3 gcc time jdupes rdfind libfuse3-dev fuse3 imagemagick ffmpeg xz-utils) ;;
  "") ;;
  *) echo "usage: $0 [--windows | --test | --bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root: run 'bash $0${1:+ $1}' as root" >&2
    exit 1
  fi
  as_root=(sudo)
fi

apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install --no-install-recommends)
echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
# What this costs, from apt's own simulation; then apt's progress, a line
# per package downloaded and set up.
mapfile -t new < <("${apt_install[@]}" --simulate "${missing[@]}" 2>/dev/null | awk '/^Inst /{print $2}')
kib=$(apt-cache show --no-all-versions "${new[@]}" 2>/dev/null |
  awk '/^Installed-Size:/{s += $2} END {print s + 0}')
echo "setup: apt installs ${#new[@]} package(s), about $((kib / 1024)) MiB: this takes a few minutes" >&2
"${as_root[@]}" "${apt_install[@]}" -y -q -o Dpkg::Use-Pty=0 "${missing[@]}" |
  sed -u -n -e '/^Get:/p' -e '/^Setting up/p' >&2
