#!/usr/bin/env bash
# Times lumidex with the real MediaInfo and ExifTool over copies of the
# bundled example images, at several worker limits:
#   bench/lumidex.sh [files]
# Most of the time is the tools' own start-up; what this shows is how well
# the worker limit turns into parallel tool runs.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-64}
dir=/tmp/lumidex-bench-$files
bin=build/lumidex/lumidex
bash scripts/setup.sh --bench
[[ -x $bin ]] || bash scripts/build.sh -DBUILD_TESTING=OFF

rm -rf "$dir"
mkdir -p "$dir/media"
bash scripts/make_bin_dir.sh "$dir/bin"
for ((i = 0; i < files; i++)); do
  src=(example/media/canon.jpg example/media/fuji.jpg example/media/plain.jpg)
  cp "${src[i % 3]}" "$dir/media/f$i.jpg"
  echo "$dir/media/f$i.jpg"
done > "$dir/list.txt"

hyperfine --runs 3 \
  -n "workers 1" "$bin $dir/list.txt $dir/out.json $dir/bin 1" \
  -n "workers 2" "$bin $dir/list.txt $dir/out.json $dir/bin 2" \
  -n "workers 8" "$bin $dir/list.txt $dir/out.json $dir/bin 8"
