#!/usr/bin/env bash
# Installs the missing Debian packages, builds the programs into build/ and
# starts the demonstration (scripts/demo.sh; its options are passed on, e.g.
# --duration 60).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/build.sh
source "$repo/scripts/lib/build.sh"

bash "$repo/scripts/install-deps.sh"
build_programs "$repo/build" printer-service printer-tool printer-status printer-sim

exec bash "$repo/scripts/demo.sh" --build "$repo/build" "$@"
