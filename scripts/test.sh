#!/usr/bin/env bash
# Sets up and runs every test, in stages: the native build, the README's
# example on it (scripts/example.sh), its format check, unit, black-box and
# real-tool tests and its Debian package; the tests again under sanitizers;
# the fuzz targets; then the Windows build's tests under Wine. Each stage is
# named as it starts, and the run ends with one line per stage: its result
# and how many seconds it took.
#
# A failed stage does not stop the later ones, so one run shows every
# failure; only a stage that needs a failed one (everything needs the set-up;
# the example, format check, native tests and package need the native build)
# is left out, as "not run". The exit code is 1 when any stage failed or was
# left out.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

setup() { bash scripts/setup.sh --test; }
# The native build and its tests are the README's "Building by hand" block,
# run as it stands (comments dropped): what a newcomer types is what passes
# here. Its ctest line fails for a build without tests (--no-tests=error).
readme_block() {
  awk '/^## Building by hand/ { on = 1; next }
       on && /^## / { exit }
       on && /^    [^ ]/ { sub(/^    /, ""); sub(/ +#.*/, ""); print; seen = 1; next }
       on && seen && NF { exit }' README.md
}
native_build() {
  local line
  while IFS= read -r line; do
    case $line in
      ctest*) ;;
      "cmake -S"*) eval "$line" >/dev/null ;;
      *) eval "$line" ;;
    esac
  done < <(readme_block)
}
example() { bash scripts/example.sh >/dev/null; }
format_check() { cmake --build build --target check-format; }
native_tests() {
  local line
  line=$(readme_block | grep '^ctest ')
  [[ -n $line ]] || { echo "test: README's Building by hand block runs no ctest" >&2; return 1; }
  eval "$line -j$jobs"
}
package() { bash scripts/test-package.sh; }
asan() { bash scripts/test-sanitizers.sh asan; }
tsan() { bash scripts/test-sanitizers.sh tsan; }
fuzz() { bash scripts/test-fuzz.sh; }
windows() { bash scripts/test-windows.sh; }

# name | function | the stage it needs (none: -)
stages=(
  "set-up (scripts/setup.sh --test)|setup|-"
  "native build (build/)|native_build|set-up"
  "example (scripts/example.sh)|example|native build"
  "format check|format_check|native build"
  "native tests (ctest in build/)|native_tests|native build"
  "Debian package (scripts/test-package.sh)|package|native build"
  "AddressSanitizer + UBSan tests (build-asan/)|asan|set-up"
  "ThreadSanitizer tests (build-tsan/)|tsan|set-up"
  "fuzz targets (build-fuzz/)|fuzz|set-up"
  "Windows tests under Wine (build-win/)|windows|set-up"
)

declare -A result=()
summary=()
interrupted=0
trap 'interrupted=1' INT

total=${#stages[@]}
index=0
for entry in "${stages[@]}"; do
  IFS='|' read -r name body needs <<<"$entry"
  short=${name%% (*}
  index=$((index + 1))
  if ((interrupted)); then
    result[$short]="not run"
    summary+=("$(printf '%-32s %s' "$short" "not run (interrupted)")")
    continue
  fi
  if [[ $needs != - && ${result[$needs]} != passed ]]; then
    result[$short]="not run"
    summary+=("$(printf '%-32s %s' "$short" "not run ($needs ${result[$needs]})")")
    continue
  fi
  printf '\n==== test: stage %d of %d: %s\n' "$index" "$total" "$name"
  start=$SECONDS
  (set -e; "$body")
  status=$?
  seconds=$((SECONDS - start))
  if ((status == 0)); then
    result[$short]=passed
  else
    result[$short]=FAILED
    printf '==== test: %s FAILED (exit code %d)\n' "$short" "$status" >&2
  fi
  summary+=("$(printf '%-32s %-22s %6d s' "$short" "${result[$short]}" "$seconds")")
done

failed=0
not_run=0
for entry in "${stages[@]}"; do
  IFS='|' read -r name _ _ <<<"$entry"
  case ${result[${name%% (*}]} in
    FAILED) failed=$((failed + 1)) ;;
    "not run") not_run=$((not_run + 1)) ;;
  esac
done
printf '\n==== test: summary\n'
printf '%s\n' "${summary[@]}"
if ((failed + not_run > 0)); then
  printf '==== test: FAILED: %d of %d stages failed, %d not run\n' "$failed" "$total" "$not_run"
  exit 1
fi
printf '==== test: all %d stages passed in %d s\n' "$total" "$SECONDS"
