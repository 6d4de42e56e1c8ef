#!/usr/bin/env bash
# Demonstration of the whole system on this machine, without touching the
# installed system: a temporary installation root, a private CUPS scheduler
# with queues for simulated printers (network printers on 127.0.83.x, USB
# printers emulated through usb-testbed when it is built), printer-service and
# the printer-tool window. The printers then go through everyday situations,
# one step every few seconds, with one line printed per step.
#
#   scripts/demo.sh [--build DIR] [--duration SECONDS] [--step SECONDS]
#
# Ctrl+C (or closing the terminal) ends it; everything it started is stopped and the
# temporary root is removed. Without a DISPLAY the window runs on a virtual X server
# and a screenshot is saved at every step (the directory is printed at start).
#
# The pieces: scripts/lib/private-cups.sh (the scheduler), lib/demo-printers.sh (the
# printers, their queues and control files), lib/x-server.sh (the virtual X server),
# lib/demo-steps.sh (the scenario), lib/processes.sh (starting and stopping by pid).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
lib="$repo/scripts/lib"
# shellcheck source=lib/processes.sh
source "$lib/processes.sh"
# shellcheck source=lib/private-cups.sh
source "$lib/private-cups.sh"
# shellcheck source=lib/x-server.sh
source "$lib/x-server.sh"
# shellcheck source=lib/demo-printers.sh
source "$lib/demo-printers.sh"
# shellcheck source=lib/demo-steps.sh
source "$lib/demo-steps.sh"

build="$repo/build"
duration=0
step_seconds=8

usage() {
  echo "usage: $0 [--build DIR] [--duration SECONDS] [--step SECONDS]" >&2
  exit 2
}

is_number() { [[ "$1" =~ ^[0-9]+$ ]]; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --duration) { [ $# -ge 2 ] && is_number "$2"; } || usage; duration=$2; shift 2 ;;
    --step) { [ $# -ge 2 ] && is_number "$2" && [ "$2" -ge 2 ]; } || usage; step_seconds=$2; shift 2 ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done

bin="$build/bin"
for program in printer-service printer-tool printer-status printer-sim; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build first (bash scripts/run.sh)" >&2
    exit 1
  fi
done
for program in cupsd lpadmin lp lpstat cancel; do
  command -v "$program" >/dev/null || { echo "demo: $program is missing (install scripts/packages.txt)" >&2; exit 1; }
done

start_time=$(date +%s)
say() { printf '[%4ds] %s\n' "$(( $(date +%s) - start_time ))" "$*"; }

# ---------------------------------------------------------------- clean-up
# Every program runs in a session of its own, so that Ctrl+C reaches only this
# script, which then stops them newest first, by pid.
work=""
shots=""
cleaned=0
cleanup() {
  [ "$cleaned" -eq 0 ] || return 0
  cleaned=1
  trap - INT TERM HUP EXIT
  stop_started
  if [ -n "$work" ] && [ -d "$work" ]; then
    rm -rf -- "$work"
  fi
  say "demo stopped; everything it started has ended"
  [ -z "$shots" ] || say "screenshots: $shots"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP
trap cleanup EXIT

# Both programs run once per installation root (a lock file under it): the demo's
# temporary root keeps them apart from an installed copy that runs on this machine.
work=$(mktemp -d /tmp/varnik-demo.XXXXXX)
# cupsd runs the back ends as user lp: they must reach the directories.
chmod 0755 "$work"
export VARNIK_ROOT="$work/root/"
cups="$work/cups"
export VARNIK_CUPS_DIR="$cups/etc/"
sim="$work/sim"
usb_ctl="$work/usb"
mkdir -p "$VARNIK_ROOT" "$sim" "$usb_ctl" "$work/jobs"
# printer-service refuses a root that group or others could write, whatever the umask.
chmod 0755 "$VARNIK_ROOT"
chmod 0777 "$work/jobs"

# ---------------------------------------------------------------- private CUPS
port=$(private_cups_free_port)
private_cups_configure "$cups" "$port"
demo_write_usb_backend "$cups"
export CUPS_SERVER="$cups/run/cups.sock"
# The demo reads lpstat and lp for its own messages: keep their texts untranslated.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

session_start cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf"
cupsd_pid=$started_pid
if ! private_cups_wait_ready; then
  echo "demo: the private CUPS scheduler did not start; see below" >&2
  cat "$cups/log/error_log" >&2 2>/dev/null || true
  exit 1
fi
say "private CUPS scheduler on 127.0.0.1:$port (pid $cupsd_pid)"

# ---------------------------------------------------------------- printers
demo_add_usb_printers
demo_create_queues
demo_start_simulator

# ---------------------------------------------------------------- printer-service
# With emulated USB printers the service runs inside usb-testbed's testbed.
# The service's Prometheus metrics go to the run's own directory.
mkdir -p "$work/metrics"
service_env=(env VARNIK_ROOT="$VARNIK_ROOT" VARNIK_CUPS_DIR="$VARNIK_CUPS_DIR" CUPS_SERVER="$CUPS_SERVER"
  VARNIK_METRICS_DIR="$work/metrics")
if [ -n "$usb_launcher" ]; then
  session_start "${service_env[@]}" "$usb_launcher" --control-dir "$usb_ctl" "${usb_printers[@]}" \
    -- "$bin/printer-service"
else
  session_start "${service_env[@]}" "$bin/printer-service"
fi
service_pid=$started_pid
list_written() { [ -s "$VARNIK_ROOT/cfg/printerlist.ini" ] && grep -q "^Count=${#queues[@]}" "$VARNIK_ROOT/cfg/printerlist.ini"; }
if ! wait_for 15 list_written; then
  alive "$service_pid" || echo "demo: printer-service ended at once" >&2
  echo "demo: printer-service did not publish the printer list" >&2
  exit 1
fi
say "printer-service (pid $service_pid) watches ${#queues[@]} printers: $VARNIK_ROOT""cfg/printerlist.ini"
say "its metrics: $work/metrics/varnik_printers.prom"

# ---------------------------------------------------------------- printer-tool
tool_env=(env VARNIK_ROOT="$VARNIK_ROOT" VARNIK_CUPS_DIR="$VARNIK_CUPS_DIR" CUPS_SERVER="$CUPS_SERVER")
if [ -z "${DISPLAY:-}" ]; then
  command -v import >/dev/null || { echo "demo: no DISPLAY and import is missing" >&2; exit 1; }
  x_server_start "$work/xvfb.log" || { echo "demo: cannot show the window (see above)" >&2; exit 1; }
  shots="/tmp/varnik-demo-screenshots-$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$shots"
  runtime="$work/xdg-runtime"
  mkdir -m 0700 "$runtime"
  tool_env+=(XDG_RUNTIME_DIR="$runtime")
  say "no DISPLAY: virtual X server $DISPLAY with a tray; screenshots go to $shots"
fi
session_start "${tool_env[@]}" "$bin/printer-tool" >"$work/tool.log" 2>&1
tool_pid=$started_pid
sleep 1
if ! alive "$tool_pid"; then
  echo "demo: printer-tool ended at once; its output:" >&2
  cat "$work/tool.log" >&2 2>/dev/null || true
  exit 1
fi
say "printer-tool (pid $tool_pid) shows its window on $DISPLAY"

# ---------------------------------------------------------------- scenario
demo_run_steps
