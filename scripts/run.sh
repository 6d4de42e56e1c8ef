#!/usr/bin/env bash
# Installs the missing Debian packages, builds the programs into build/ and
# starts the demonstration (scripts/demo.sh; its options are passed on, e.g.
# --duration 60).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(printer-service printer-tool printer-sim)
# The emulated-USB launcher is only built where umockdev is available.
if ninja -C "$repo/build" -t targets all 2>/dev/null | grep -q '^usb-testbed:'; then
  targets+=(usb-testbed)
fi
cmake --build "$repo/build" --target "${targets[@]}"

exec bash "$repo/scripts/demo.sh" --build "$repo/build" "$@"
