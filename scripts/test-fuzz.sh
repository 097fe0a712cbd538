#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, ASan + UBSan) in build-fuzz/ and
# runs each for a fixed time on a copy of its seed corpus in fuzz/corpus/, as
# many at once as there are processors. A crash, a sanitizer report, a failed
# property, a leak or an input slower than 10 s fails the step; its log and
# input (crash-*, leak-*, timeout-*) stay in build-fuzz/fuzz-runs/<target>/.
#   scripts/test-fuzz.sh [seconds per target]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its sanitizer runtimes come with the tests' set-up only.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
  grep -q "ok installed"; then
  echo "test-fuzz: clang++ or its runtimes (libclang-rt-14-dev) are missing;" \
    "run: bash scripts/setup.sh --test" >&2
  exit 1
fi

seconds=${1:-20}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBUILD_FUZZERS=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzzers

runs=$PWD/build-fuzz/fuzz-runs
rm -rf "$runs"
targets=()
for corpus in fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done

run_target() {  # <target>; leaves its exit status in <run folder>/status
  local dir=$runs/$1 status=0
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$1"/* "$dir/corpus/"
  build-fuzz/fuzz/"$1"_fuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  dir=$runs/$target
  if [[ "$(cat "$dir/status")" != 0 ]]; then
    echo "== $target failed; log and input in $dir" >&2
    tail -n 60 "$dir/log" >&2
    failed=1
  else
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" || tail -n 1 "$dir/log")"
  fi
done
exit "$failed"
