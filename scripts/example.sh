#!/usr/bin/env bash
# Sets up, builds, and runs both programs on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the programs: build/ keeps building the tests whenever GoogleTest is there.
# The compiler's lines go to a log, shown only when the build fails.
echo "== building lumidex and twinsift in build/"
log=build/example-build.log
mkdir -p build
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build -j"$(nproc)" --target lumidex twinsift; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "example: the build failed (log: $log)" >&2
  exit 1
fi

work=build/example
rm -rf "$work"
mkdir -p "$work"
bash scripts/make_bin_dir.sh "$work/bin"

echo "== lumidex: which camera recorded each file"
media=$(pwd)/example/media
printf '%s\n' "$media/canon.jpg" "$media/fuji.jpg" "  $media/plain.jpg  " "" "$media/canon.jpg" \
  > "$work/media-list.txt"
build/lumidex/lumidex "$work/media-list.txt" "$work/identities.json" "$work/bin" 4 \
  "$work/report.json"
echo "-- $work/identities.json"
cat "$work/identities.json"; echo
echo "-- $work/report.json"
cat "$work/report.json"; echo

echo "== twinsift: identical files"
dupes=$(pwd)/example/dupes
find "$dupes" -type f | sort > "$work/dupes-list.txt"
echo "-- without a cache"
build/twinsift/twinsift "$work/dupes-list.txt"
echo "-- with a cache, first run (hashes every candidate and writes the cache)"
build/twinsift/twinsift "$work/dupes-list.txt" "$work/cache/hashes.json"
echo "-- with a cache, second run (reads nothing: every hash comes from the cache)"
build/twinsift/twinsift "$work/dupes-list.txt" "$work/cache/hashes.json"
echo "-- $work/cache/hashes.json"
cat "$work/cache/hashes.json"; echo
