#!/usr/bin/env bash
# Times lumidex with the real MediaInfo and ExifTool over real media (ExifTool's
# sample images and clips, scripts/make-media.sh), beside the floors of its
# tools kept running and of a tool per file, in interleaved rounds:
#   bench/lumidex.sh [--lumidex BINARY]... [--workers N] [--rounds N] [--media DIR]
# `bench/lumidex.sh --help` lists the options; README.md (Benchmarks) says what
# the table shows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
[[ -x build/lumidex/lumidex ]] || bash scripts/build.sh -DBUILD_TESTING=OFF
exec python3 bench/lumidex_bench.py "$@"
