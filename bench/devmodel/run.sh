#!/usr/bin/env bash
# Times twinsift, jdupes -Q, rdfind and two plain readers on a modelled 7200 rpm
# disk and a modelled gigabit share (a FUSE pass-through, devmodel.c), cold:
#   bench/devmodel/run.sh [--twinsift BINARY] [--sets media,photos,small,long]
#                         [--devices disk,share] [--rounds N] [--scale N] ...
# `bench/devmodel/run.sh --help` lists every option; README.md in this folder
# gives the model and what the table shows. Needs root (FUSE mounts, the page
# cache chores). The sets (about 13 GB) are made once under
# /var/tmp/twinsift-devmodel and reused.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh --bench
exec python3 bench/devmodel/run.py "$@"
