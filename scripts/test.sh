#!/usr/bin/env bash
# Builds everything and runs every test on a fresh Debian 12 machine:
#   1. the normal build and the whole suite;
#   2. the suites again under AddressSanitizer + UndefinedBehaviorSanitizer (all but the
#      end-to-end, packaging and X server ones);
#   3. the threaded suites under ThreadSanitizer;
#   4. the libFuzzer targets (clang): corpus replay plus a short bounded run each.
# Stages can be picked with VARNIK_TEST_STAGES="main asan tsan fuzz" (default: all).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stages=${VARNIK_TEST_STAGES:-main asan tsan fuzz}
jobs=$(nproc)

bash "$root/scripts/install-deps.sh"

has_stage() { [[ " $stages " == *" $1 "* ]]; }

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  if ! ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 300 "$@"; then
    status=1
  fi
}

if has_stage main; then
  echo "=== main build and full test suite"
  configure_and_build "$root/build"
  run_ctest "$root/build"
fi

if has_stage asan; then
  echo "=== AddressSanitizer + UndefinedBehaviorSanitizer"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  configure_and_build "$root/build-asan" -DVARNIK_SANITIZE=address,undefined
  run_ctest "$root/build-asan" -LE 'packaging|xvfb|e2e|soak'
fi

if has_stage tsan; then
  echo "=== ThreadSanitizer"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
  configure_and_build "$root/build-tsan" -DVARNIK_SANITIZE=thread
  run_ctest "$root/build-tsan" -L 'threads'
fi

if has_stage fuzz; then
  echo "=== libFuzzer targets"
  CC=clang CXX=clang++ configure_and_build "$root/build-fuzz" -DVARNIK_FUZZ=ON
  run_ctest "$root/build-fuzz" -L fuzz
fi

exit $status
