#!/usr/bin/env bash
# Cross-builds the Windows programs in build-win/ with MinGW-w64, which it
# installs when missing, and their tests when GoogleTest's sources are there
# (scripts/setup.sh --test).
#   scripts/build-windows.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" "$@" >/dev/null
cmake --build build-win -j"$(nproc)"
