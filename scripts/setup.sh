#!/usr/bin/env bash
# Installs what building, testing and the example need on Debian 12.
#   scripts/setup.sh          the build and the example
#   scripts/setup.sh --test   also the tests: GoogleTest, ImageMagick, the
#                             Windows cross compiler and Wine, clang with its
#                             sanitizer and libFuzzer runtimes, llvm-symbolizer
#   scripts/setup.sh --bench  the build, the example tools and hyperfine
# Runs apt-get only when a package is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libxxhash-dev libexpected-dev
  mediainfo libimage-exiftool-perl
)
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
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
