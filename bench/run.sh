#!/usr/bin/env bash
# Benchmark of printer-service and printer-tool (run by hand; not a CI test).
#   bash bench/run.sh [--quick] [--build-dir DIR] [--sizes 1,10,50] [--kinds ...]
#                     [--only latency|cost|decoder] [--no-usb] [--keep]
# Uses the build in build/ (or --build-dir / VARNIK_BUILD_DIR); configures and builds
# the programs it needs there when they are missing or out of date. Needs root for the
# private cupsd (as the test suite does). Prints one table on standard output; progress
# goes to standard error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNIK_BUILD_DIR:-$root/build}
args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
ninja -C "$build" printer-service printer-tool printer-sim usb-testbed \
  decoder-bench bench-execlog tool-probe >&2

exec python3 "$root/bench/bench.py" --build-dir "$build" "${args[@]}"
