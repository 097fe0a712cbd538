#!/usr/bin/env bash
# Builds the native programs and tests with clang's sanitizers and runs them:
#   build-asan/  AddressSanitizer, UndefinedBehaviorSanitizer and
#                LeakSanitizer: every native test
#   build-tsan/  ThreadSanitizer: the pool, platform and black-box tests
# A report in any process, a test program or a program, stub or helper it
# starts, fails the step: the report ends that process with exit code 86 (no
# program under test uses it) and goes to a file in <build>/sanitizer-reports,
# which must stay empty; the files are printed.
#   scripts/test-sanitizers.sh [asan|tsan]   (both when not given)
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its sanitizer runtimes come with the tests' set-up only.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
  grep -q "ok installed"; then
  echo "test-sanitizers: clang++ or its runtimes (libclang-rt-14-dev) are missing;" \
    "run: bash scripts/setup.sh --test" >&2
  exit 1
fi

configure() {  # <build folder> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON -DSANITIZE="$2" >/dev/null
}

run_tests() {  # <build folder> [ctest arguments]
  local build=$1 reports=$PWD/$1/sanitizer-reports status=0
  shift
  rm -rf "$reports"
  mkdir -p "$reports"
  local common="exitcode=86:log_path=$reports/report:log_exe_name=1"
  # The programs keep a thread that waits for the signals that end them, to
  # the end: ThreadSanitizer's pause of a second at an exit with threads
  # alive would be paid by every run of every program.
  ASAN_OPTIONS="$common:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
    UBSAN_OPTIONS="$common:print_stacktrace=1" \
    TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" "$@" || status=$?
  if [[ -n "$(ls -A "$reports")" ]]; then
    for report in "$reports"/*; do
      echo "== $report" >&2
      cat "$report" >&2
    done
    echo "test-sanitizers: sanitizer reports in $reports" >&2
    status=1
  fi
  return "$status"
}

what=${1:-all}
if [[ "$what" == all || "$what" == asan ]]; then
  configure build-asan address,undefined
  cmake --build build-asan -j"$(nproc)"
  run_tests build-asan
fi
if [[ "$what" == all || "$what" == tsan ]]; then
  configure build-tsan thread
  cmake --build build-tsan -j"$(nproc)" --target pool_test platform_test child_helper \
    lumidex twinsift tool_stub lumidex_blackbox_test twinsift_blackbox_test
  run_tests build-tsan -R '^(pool_test|platform_test|lumidex_blackbox|twinsift_blackbox)(\.|$)'
fi
