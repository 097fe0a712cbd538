#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests in build-win/ with
# MinGW-w64 (scripts/setup.sh --test installs it).
#   scripts/build-windows.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" "$@" >/dev/null
cmake --build build-win -j"$(nproc)"
