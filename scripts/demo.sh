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
# Ctrl+C (or closing the terminal) ends it; everything it started is stopped and the temporary root is
# removed. Without a DISPLAY the window runs on a virtual X server and a
# screenshot is saved at every step (the directory is printed at start).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/private-cups.sh
source "$repo/scripts/lib/private-cups.sh"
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
    --duration) [ $# -ge 2 ] && is_number "$2" || usage; duration=$2; shift 2 ;;
    --step) [ $# -ge 2 ] && is_number "$2" && [ "$2" -ge 2 ] || usage; step_seconds=$2; shift 2 ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done

bin="$build/bin"
for program in printer-service printer-tool printer-sim; do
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
# Every program is started in a session of its own (setsid), so that Ctrl+C
# reaches only this script, which then stops them in order, by pid.
work=""
pids=()        # started processes, stopped in reverse order
shots=""

stop_pid() {  # pid: TERM, bounded wait, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleaned=0
cleanup() {
  [ "$cleaned" -eq 0 ] || return 0
  cleaned=1
  trap - INT TERM HUP EXIT
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[$i]}"
  done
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

wait_for() {  # seconds, command...: polls every 0.1 s until the command succeeds
  local deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 ))
  shift
  until "$@"; do
    if [ $(( $(date +%s%N) / 1000000 )) -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# The single-instance guards of both programs count processes by name.
for program in printer-service printer-tool; do
  if pgrep -x "$program" >/dev/null; then
    echo "demo: a $program already runs on this machine; end it first" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/varnik-demo.XXXXXX)
# cupsd runs the back ends as user lp: they must reach the directories.
chmod 0755 "$work"
export VARNIK_ROOT="$work/root/"
cups="$work/cups"
export VARNIK_CUPS_DIR="$cups/etc/"
sim="$work/sim"
mkdir -p "$VARNIK_ROOT" "$cups"/{etc/ppd,bin/backend,spool/tmp,cache,run,log} "$sim" "$work/jobs"

# ---------------------------------------------------------------- private CUPS
port=$(private_cups_free_port)
private_cups_configure "$cups" "$port"
# USB back end for the emulated printers: takes the job and keeps it
# "printing" for as long as the job's hold file says, then ends it.
cat >"$cups/bin/backend/usb" <<EOF
#!/bin/sh
[ \$# -eq 0 ] && exit 0
cat \${6:+"\$6"} >/dev/null
hold=\$(cat "$work/jobs/usb-hold" 2>/dev/null || echo 3)
i=0
while [ "\$i" -lt "\$hold" ]; do
  echo "INFO: printing" >&2
  sleep 1
  i=\$((i + 1))
done
exit 0
EOF
chmod 0755 "$cups/bin/backend/usb" "$cups" "$cups/bin" "$cups/bin/backend"
chmod 0777 "$work/jobs"

export CUPS_SERVER="$cups/run/cups.sock"
# lpstat is read by printer-service: keep its texts untranslated.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

setsid cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" &
pids+=($!)
cupsd_pid=$!
scheduler_runs() { lpstat -r 2>/dev/null | grep -q "scheduler is running"; }
if ! wait_for 10 scheduler_runs; then
  echo "demo: the private CUPS scheduler did not start; see below" >&2
  cat "$cups/log/error_log" >&2 2>/dev/null || true
  exit 1
fi
say "private CUPS scheduler on 127.0.0.1:$port (pid $cupsd_pid)"

write_ppd() {  # file, model name
  cat >"$1" <<EOF
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*Manufacturer: "Varnik"
*ModelName: "$2"
*ShortNickName: "$2"
*NickName: "$2, demo"
*PCFileName: "VARNIKDM.PPD"
*cupsFilter: "text/plain 0 -"
*cupsFilter: "application/vnd.cups-raw 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "12 12 583 830"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
EOF
}

# ---------------------------------------------------------------- printers
# One row per printer: queue, connection, address or USB serial, family, PPD model.
#
# The family decides how a printer is asked for its status. Both supported
# model names contain one of the KZ fragments ("KL4410 Pro", "KL3310"), so a
# queue whose PPD gives the model name as written is always a KZ printer. A
# queue is only taken at all when its PPD model equals a supported name
# ignoring case, but the KZ test on that name is case-sensitive: a PPD that
# writes the model in lower case ("varnik kl3310") therefore gives a printer
# of the standard family. The tray program decides the family by the queue
# name instead, so the standard printer's queue name carries no KZ fragment.
queues=(KL4410-Pro_Front Office_Laser KL3310_Floor2)
kinds=(net net net)
addrs=(127.0.83.2 127.0.83.3 127.0.83.4)
families=(kz std kz)
models=("Varnik KL4410 Pro" "varnik kl3310" "Varnik KL3310")

# USB printers, emulated for the real libusb by usb-testbed, which then runs
# printer-service inside its testbed. The device URI carries the model as the
# printer reports it and the serial number that picks the device.
usb_launcher=""
usb_printers=()
if [ -x "$bin/usb-testbed" ]; then
  usb_launcher="$bin/usb-testbed"
  queues+=(KL4410-Pro_USB Reception_USB)
  kinds+=(usb usb)
  addrs+=(DEMO4410SN01 DEMO3310SN02)
  families+=(kz std)
  models+=("Varnik KL4410 Pro" "varnik kl3310")
  usb_uris=([3]="usb://Varnik/KL4410%20Vaz?serial=DEMO4410SN01" [4]="usb://Varnik/KL3310?serial=DEMO3310SN02")
  usb_printers=(--printer "300e:30a1/DEMO4410SN01=kz" --printer "300e:30a2/DEMO3310SN02=std")
else
  echo "demo: usb-testbed is not built; showing network printers only" >&2
fi

sim_args=()
for i in "${!queues[@]}"; do
  q=${queues[$i]}
  write_ppd "$work/$q.ppd" "${models[$i]}"
  if [ "${kinds[$i]}" = net ]; then
    uri="socket://${addrs[$i]}:9100"
    sim_args+=(--printer "${addrs[$i]}=${families[$i]}")
  else
    uri=${usb_uris[$i]}
  fi
  if ! lpadmin -p "$q" -v "$uri" -P "$work/$q.ppd" -E 2>"$work/lpadmin.log"; then
    cat "$work/lpadmin.log" >&2
    exit 1
  fi
  say "queue $q: ${models[$i]} at $uri (${families[$i]} family)"
done

setsid "$bin/printer-sim" --control-dir "$sim" "${sim_args[@]}" --print-port 9100 &
pids+=($!)
sim_pid=$!
if ! wait_for 10 test -e "$sim/ready"; then
  echo "demo: printer-sim did not come up" >&2
  exit 1
fi
say "simulated network printers answer on ${addrs[*]:0:3} (pid $sim_pid)"
usb_ctl="$work/usb"
mkdir -p "$usb_ctl"

# ---------------------------------------------------------------- printer-service
service_env=(env VARNIK_ROOT="$VARNIK_ROOT" VARNIK_CUPS_DIR="$VARNIK_CUPS_DIR" CUPS_SERVER="$CUPS_SERVER")
if [ -n "$usb_launcher" ]; then
  setsid "${service_env[@]}" "$usb_launcher" --control-dir "$usb_ctl" "${usb_printers[@]}" \
    -- "$bin/printer-service" &
else
  setsid "${service_env[@]}" "$bin/printer-service" &
fi
pids+=($!)
service_pid=$!
list_written() { [ -s "$VARNIK_ROOT/cfg/printerlist.ini" ] && grep -q "^Count=${#queues[@]}" "$VARNIK_ROOT/cfg/printerlist.ini"; }
if ! wait_for 15 list_written; then
  alive "$service_pid" || echo "demo: printer-service ended at once (another one running?)" >&2
  echo "demo: printer-service did not publish the printer list" >&2
  exit 1
fi
say "printer-service (pid $service_pid) watches ${#queues[@]} printers: $VARNIK_ROOT""cfg/printerlist.ini"

# ---------------------------------------------------------------- printer-tool
tool_env=(env VARNIK_ROOT="$VARNIK_ROOT" VARNIK_CUPS_DIR="$VARNIK_CUPS_DIR" CUPS_SERVER="$CUPS_SERVER")
if [ -z "${DISPLAY:-}" ]; then
  for program in Xvfb trayer xwininfo import; do
    command -v "$program" >/dev/null || { echo "demo: no DISPLAY and $program is missing" >&2; exit 1; }
  done
  display=""
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      display=":$n"
      break
    fi
  done
  [ -n "$display" ] || { echo "demo: no free X display number" >&2; exit 1; }
  setsid Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  if ! wait_for 10 xwininfo -root >/dev/null 2>&1; then
    echo "demo: the virtual X server did not start" >&2
    exit 1
  fi
  setsid trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 xwininfo -name panel >/dev/null 2>&1 || true
  shots="/tmp/varnik-demo-screenshots-$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$shots"
  runtime="$work/xdg-runtime"
  mkdir -m 0700 "$runtime"
  tool_env+=(XDG_RUNTIME_DIR="$runtime")
  say "no DISPLAY: virtual X server $display with a tray; screenshots go to $shots"
fi
setsid "${tool_env[@]}" "$bin/printer-tool" >"$work/tool.log" 2>&1 &
pids+=($!)
tool_pid=$!
sleep 1
if ! alive "$tool_pid"; then
  echo "demo: printer-tool ended at once (another one running?)" >&2
  exit 1
fi
say "printer-tool (pid $tool_pid) shows its window on $DISPLAY"

# ---------------------------------------------------------------- scenario
# What each step does to a printer, by name.
situations=(ready printing jam toner cover cancel silent)
describe() {  # situation, connection kind
  case "$1" in
    ready) echo "ready, idle" ;;
    printing) echo "printing a CUPS job" ;;
    jam) echo "paper jam inside (0x11B0) while printing" ;;
    toner) echo "toner low (warning 0x110D) while printing" ;;
    cover) echo "front cover open (0x1106) while printing" ;;
    cancel) echo "job cancelled in CUPS: printer-service tells the printer to cancel" ;;
    silent)
      if [ "$2" = usb ]; then
        echo "unplugged: gone from the bus, shown off-line"
      else
        echo "switched off: no answer, shown off-line after six failed queries"
      fi ;;
  esac
}

printf 'This is a demo page.\n' >"$work/page.txt"

control() {  # printer index, key=value lines...
  local i=$1 file
  shift
  if [ "${kinds[$i]}" = net ]; then
    file="$sim/${addrs[$i]}.conf"
  else
    file="$usb_ctl/${addrs[$i]}.conf"
  fi
  printf '%s\n' "$@" >"$file.new"
  mv -f "$file.new" "$file"
}

cancels() {  # printer index: cancel requests the printer has received
  local stats
  if [ "${kinds[$1]}" = net ]; then
    stats="$sim/${addrs[$1]}.stats"
  else
    stats="$usb_ctl/${addrs[$1]}.stats"
  fi
  sed -n 's/^cancels=//p' "$stats" 2>/dev/null || echo 0
}

# A job stays "printing" on the printer long enough to reach the step in which
# it is cancelled in CUPS.
hold=$(( step_seconds * 10 ))
apply() {  # printer index, situation
  local i=$1 q=${queues[$1]} s=$2 job
  case "$s" in
    ready) control "$i" state=ready "print_hold_seconds=$hold" ;;
    printing)
      control "$i" state=printing "print_hold_seconds=$hold"
      echo "$hold" >"$work/jobs/usb-hold"
      job=$(lp -d "$q" -t "demo page" "$work/page.txt" 2>&1 | sed -n 's/^request id is \([^ ]*\).*/\1/p')
      echo "${job:-no job}" ;;
    jam) control "$i" state=printing errors=0x11B0 "print_hold_seconds=$hold" ;;
    toner) control "$i" state=printing warnings=0x110D toner=500 "print_hold_seconds=$hold" ;;
    cover) control "$i" state=printing errors=0x1106 "print_hold_seconds=$hold" ;;
    cancel)
      cancel "$q" 2>/dev/null || true
      control "$i" state=ready "print_hold_seconds=$hold" ;;
    silent)
      if [ "${kinds[$i]}" = usb ]; then
        control "$i" present=0
      else
        control "$i" silent=1
      fi ;;
  esac
}

status_line() {  # printer index: what CUPS says about the queue
  lpstat -p "${queues[$1]}" 2>/dev/null | head -n 1 | sed 's/  enabled since.*//; s/\.$//'
}

say "each step lasts ${step_seconds}s; Ctrl+C ends the demo"
[ "$duration" -eq 0 ] || say "the demo ends by itself after ${duration}s"

step=0
next_step=$(( $(date +%s) ))
while :; do
  for i in "${!queues[@]}"; do
    # Printer i joins the cycle 2*i steps late (ready until then), so that
    # different situations show at the same time.
    phase=$(( step - i * 2 ))
    if [ "$phase" -lt 0 ]; then
      s=ready
    else
      s=${situations[$(( phase % ${#situations[@]} ))]}
    fi
    extra=$(apply "$i" "$s")
    line="${queues[$i]} (${kinds[$i]} ${addrs[$i]}, ${families[$i]}): $(describe "$s" "${kinds[$i]}")"
    [ -z "$extra" ] || line="$line [$extra]"
    say "$line"
  done
  next_step=$(( next_step + step_seconds ))
  while [ "$(date +%s)" -lt "$next_step" ]; do
    sleep 0.1
    if [ "$duration" -gt 0 ] && [ $(( $(date +%s) - start_time )) -ge "$duration" ]; then
      say "duration reached"
      exit 0
    fi
    for pid in "$service_pid" "$tool_pid" "$sim_pid" "$cupsd_pid"; do
      if ! alive "$pid"; then
        say "a demo process (pid $pid) ended unexpectedly"
        exit 1
      fi
    done
  done
  for i in "${!queues[@]}"; do
    say "  CUPS: $(status_line "$i"); cancel requests the printer got: $(cancels "$i")"
  done
  if [ -n "$shots" ]; then
    import -window root "$shots/step-$(printf '%03d' "$step").png" 2>/dev/null || true
  fi
  step=$((step + 1))
done
