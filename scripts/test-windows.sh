#!/usr/bin/env bash
# Builds the Windows programs and runs every test of that build under Wine,
# then makes the release ZIP (build-win/lumidex_twinsift-*-windows-x86_64.zip).
#   scripts/test-windows.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
bash scripts/build-windows.sh

# The prefix the toolchain file hands to the tests (CMAKE_CROSSCOMPILING_EMULATOR).
export WINEPREFIX="$PWD/build-win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's own server (and Wine's service processes) must be started
# here, outside CTest: a service process started by a test would inherit that
# test's output pipe and CTest would wait for it for ever. The server stays
# (-p) until this script ends; the first start of a new prefix, which takes
# long, happens here too, not inside the time limit of a test. A server left
# over from an interrupted run of this prefix is ended first.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot --init >/dev/null 2>&1

ctest --test-dir build-win --output-on-failure --timeout 600 -j"$(nproc)" "$@"
cmake --build build-win --target package >/dev/null
