#!/usr/bin/env bash
# Times twinsift against jdupes, rdfind and a read and a stat floor on four
# generated data sets, warm (and with --cold, cold), checking every output:
#   bench/twinsift.sh [--twinsift BINARY]... [--sets mixed,same-size,large,many-small]
#                     [--rounds N] [--scale N] [--cold] [--memory] [--root DIR] ...
# `bench/twinsift.sh --help` lists every option; README.md (Benchmarks) says
# what the table shows. The sets (about 6.5 GB, and 1M small files with
# --memory) are made once under /var/tmp/twinsift-bench and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
exec python3 bench/twinsift_bench.py "$@"
