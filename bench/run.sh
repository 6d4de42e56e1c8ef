#!/usr/bin/env bash
# Benchmark of printer-service and printer-tool (run by hand; not a CI test).
#   bash bench/run.sh [--quick] [--build-dir DIR] [--baseline DIR] [--sizes 1,10,50]
#                     [--busy-sizes 200] [--kinds ...] [--only latency|cancel|cost|decoder]
#                     [--no-usb] [--keep]
# Uses the build in build/ (or --build-dir / VARNIK_BUILD_DIR); configures and builds
# the programs it needs there when they are missing or out of date. --baseline DIR names
# the build of an older commit (printer-service, printer-tool and tool-probe are taken
# from it) to measure beside this one in the same run. Needs root for the private cupsd
# (as the test suite does). Prints one report on standard output; progress goes to
# standard error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNIK_BUILD_DIR:-$root/build}
baseline=""
args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    --baseline) baseline=$2; shift 2 ;;
    --baseline=*) baseline=${1#*=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
ninja -C "$build" printer-service printer-tool printer-sim usb-testbed \
  decoder-bench bench-execlog tool-probe bare-queries >&2

if [[ -n $baseline ]]; then
  # The baseline is built from its own sources (e.g. a worktree of the older commit).
  [[ -f $baseline/build.ninja ]] && ninja -C "$baseline" printer-service printer-tool tool-probe >&2
  for program in bin/printer-service bin/printer-tool bench/tool-probe; do
    [[ -x $baseline/$program ]] || { echo "run.sh: missing $baseline/$program" >&2; exit 1; }
  done
  args+=(--baseline "$baseline")
fi

exec python3 "$root/bench/bench.py" --build-dir "$build" "${args[@]}"
