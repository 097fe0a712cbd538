#!/usr/bin/env bash
# Installs what building, testing and the example need on Debian 12.
<<<<<<< HEAD
#   scripts/setup.sh            the build, the Debian package and the example
#   scripts/setup.sh --windows  also the Windows cross compiler (MinGW-w64)
#   scripts/setup.sh --test     also everything the tests need: GoogleTest,
#                               ImageMagick, the cross compiler, Wine, lintian
#                               and python3-jsonschema (about 1.8 GiB)
#   scripts/setup.sh --bench    the build, the example tools and what bench/ runs:
#                               hyperfine, python3, a C compiler, GNU time and
#                               the peers jdupes and rdfind
# Runs apt-get only when a package is missing; that needs root (or sudo).
=======
#   scripts/setup.sh          the build and the example
#   scripts/setup.sh --test   also the tests: GoogleTest, ImageMagick, the
#                             Windows cross compiler and Wine, clang with its
#                             sanitizer and libFuzzer runtimes, llvm-symbolizer
#   scripts/setup.sh --bench  the build, the example tools and hyperfine
# Runs apt-get only when a package is missing. Needs root (or sudo).
>>>>>>> harden
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libxxhash-dev libexpected-dev
  dpkg-dev file
  mediainfo libimage-exiftool-perl
)
<<<<<<< HEAD
windows=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
case "${1:-}" in
  --windows) packages+=("${windows[@]}") ;;
  --test) packages+=(libgtest-dev googletest imagemagick "${windows[@]}" wine wine64
                     lintian python3-jsonschema) ;;
  --bench) packages+=(hyperfine python3 gcc time jdupes rdfind) ;;
  "") ;;
  *) echo "usage: $0 [--windows | --test | --bench]" >&2; exit 2 ;;
esac
=======
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    libgtest-dev googletest imagemagick
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    wine wine64
    clang libclang-rt-14-dev llvm
  )
elif [[ "${1:-}" == "--bench" ]]; then
  packages+=(hyperfine python3)
fi
>>>>>>> harden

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
new=($("${apt_install[@]}" --simulate "${missing[@]}" 2>/dev/null | awk '/^Inst /{print $2}'))
kib=$(apt-cache show --no-all-versions "${new[@]}" 2>/dev/null |
  awk '/^Installed-Size:/{s += $2} END {print s + 0}')
echo "setup: apt installs ${#new[@]} package(s), about $((kib / 1024)) MiB: this takes a few minutes" >&2
"${as_root[@]}" "${apt_install[@]}" -y -q -o Dpkg::Use-Pty=0 "${missing[@]}" |
  sed -u -n -e '/^Get:/p' -e '/^Setting up/p' >&2
