#!/usr/bin/env bash
# Sets up and runs every test: the native build's unit, black-box and
# real-tool tests and its Debian package, the tests again under sanitizers,
# the fuzz targets, then the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$(nproc)"
cmake --build build --target check-format
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/test-package.sh

bash scripts/test-sanitizers.sh
bash scripts/test-fuzz.sh
bash scripts/test-windows.sh
