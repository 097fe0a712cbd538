#!/usr/bin/env bash
# Times twinsift over a generated tree with hyperfine:
#   bench/twinsift.sh [files] [folder]
# The tree holds `files` small files (a third of them duplicated) and a few
# 64 MiB files, and is reused when it already exists. Three cases: no cache,
# a cache that already holds every hash, and a cache whose file is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-50000}
dir=${2:-/tmp/twinsift-bench-$files}
bin=build/twinsift/twinsift
bash scripts/setup.sh --bench
[[ -x $bin ]] || bash scripts/build.sh -DBUILD_TESTING=OFF

if [[ ! -f $dir/list.txt ]]; then
  mkdir -p "$dir/small" "$dir/big"
  python3 - "$dir" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
paths = []
for i in range(n):
    p = os.path.join(root, "small", f"f{i:07d}.bin")
    # Sizes repeat often so most files are size candidates; one in three
    # has a twin with the same content.
    body = (f"content {i // 3 if i % 3 == 0 else i}\n" * (1 + i % 50)).encode()
    with open(p, "wb") as f:
        f.write(body)
    paths.append(p)
for i in range(4):
    p = os.path.join(root, "big", f"big{i}.bin")
    with open(p, "wb") as f:
        f.write(bytes([i % 2]) * (64 << 20))
    paths.append(p)
with open(os.path.join(root, "list.txt"), "w") as f:
    f.write("\n".join(paths) + "\n")
PY
fi

cache=$dir/cache.json
"$bin" "$dir/list.txt" "$cache" >/dev/null
hyperfine --warmup 1 --runs 5 \
  -n "no cache" "$bin $dir/list.txt" \
  -n "warm cache" "$bin $dir/list.txt $cache" \
  -n "cache missing" --prepare "rm -f $dir/cold.json" "$bin $dir/list.txt $dir/cold.json"
