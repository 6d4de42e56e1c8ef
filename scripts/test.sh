#!/usr/bin/env bash
# Builds and runs every test on a fresh Debian 12 machine:
#   1. the normal build (everything, into build/) and the whole suite;
#   2. the suites again under AddressSanitizer + UndefinedBehaviorSanitizer (all but the
#      end-to-end, packaging and X server ones);
#   3. the threaded suites under ThreadSanitizer;
#   4. the libFuzzer targets (clang): corpus replay plus a short bounded run each;
#   tidy: clang-tidy over the programs' code (.clang-tidy), failing on any warning.
# Stages can be picked with VARNIK_TEST_STAGES="main tidy asan tsan fuzz" (default: all).
#
# The sanitizer and fuzz stages build only what their tests run: the tests' executables
# and the programs those start (their CMake dependencies), found from CTest's own listing
# of the selected tests, so a new test is picked up by its labels alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
stages=${VARNIK_TEST_STAGES:-main tidy asan tsan fuzz}
jobs=$(nproc)

stage_start=$SECONDS
stage_done() {  # name
  echo "=== $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

bash "$root/scripts/install-deps.sh"
stage_done "installing the packages"

has_stage() { [[ " $stages " == *" $1 "* ]]; }

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build_for_tests() {  # dir, ctest selection...: builds what the selected tests run
  local dir=$1; shift
  local listing="$dir/test-stage-tests.json" wanted="$dir/test-stage-files.txt" file
  ctest --test-dir "$dir" -N --show-only=json-v1 "$@" >"$listing"
  cmake -DBUILD_DIR="$dir" -DTESTS_JSON="$listing" -DOUT="$wanted" -P "$root/cmake/TestPrograms.cmake"
  # Keep only the files that the build makes (not corpus or scratch directories).
  local -A made=()
  while IFS= read -r file; do
    made[${file%: *}]=1
  done < <(ninja -C "$dir" -t targets all)
  local targets=()
  while IFS= read -r file; do
    [[ -n "$file" && -n "${made[$file]:-}" ]] && targets+=("$file")
  done <"$wanted"
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no test of this stage is built here" >&2
    return 1
  fi
  echo "building ${#targets[@]} test executables and the programs they start"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

# Most tests spend their time waiting for programs, printers and timers, not on the CPU:
# twice as many at once as there are cores.
test_jobs=$((jobs * 2))
status=0
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  # A test that fails is run once more before the stage fails, and both runs are printed:
  # the emulated USB printers once missed an unplug under AddressSanitizer, for a reason
  # not found yet.
  if ! ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 300 --repeat until-pass:2 "$@"; then
    status=1
  fi
}

if has_stage main; then
  echo "=== main build and full test suite"
  configure "$root/build"
  cmake --build "$root/build" -j "$jobs"
  run_ctest "$root/build"
  stage_done "the main stage"
fi

if has_stage tidy; then
  echo "=== clang-tidy over the programs' code"
  # shellcheck source=lib/tidy.sh
  source "$root/scripts/lib/tidy.sh"
  configure "$root/build"
  if ! tidy_product_code "$root" "$root/build" "$jobs"; then
    status=1
  fi
  stage_done "the tidy stage"
fi

if has_stage asan; then
  echo "=== AddressSanitizer + UndefinedBehaviorSanitizer"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  selection=(-LE 'packaging|xvfb|e2e|soak')
  configure "$root/build-asan" -DVARNIK_SANITIZE=address,undefined
  build_for_tests "$root/build-asan" "${selection[@]}"
  run_ctest "$root/build-asan" "${selection[@]}"
  stage_done "the asan stage"
fi

if has_stage tsan; then
  echo "=== ThreadSanitizer"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
  selection=(-L 'threads')
  configure "$root/build-tsan" -DVARNIK_SANITIZE=thread
  build_for_tests "$root/build-tsan" "${selection[@]}"
  run_ctest "$root/build-tsan" "${selection[@]}"
  stage_done "the tsan stage"
fi

if has_stage fuzz; then
  echo "=== libFuzzer targets"
  selection=(-L fuzz)
  CC=clang CXX=clang++ configure "$root/build-fuzz" -DVARNIK_FUZZ=ON
  build_for_tests "$root/build-fuzz" "${selection[@]}"
  run_ctest "$root/build-fuzz" "${selection[@]}"
  stage_done "the fuzz stage"
fi

exit $status
