# The demo's scenario: every printer goes through everyday situations, one step every
# step_seconds, each printer 2 steps behind the one before it. Source this file from
# scripts/demo.sh after demo-printers.sh; demo_run_steps reads step_seconds, duration,
# start_time, shots, work and the pids of the demo's processes.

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
        # The cancel step before this one leaves the printer idle: it is asked every 30 s,
        # then six times more, which outlasts a step of a few seconds.
        echo "switched off while idle: off-line after its next idle query (every 30 s) and six failed queries"
      fi ;;
  esac
}

apply() {  # printer index, situation: prints the CUPS job id of a "printing" step
  local i=$1 q=${queues[$1]} s=$2 job toner
  # A job stays "printing" on the printer long enough to reach the step in which
  # it is cancelled in CUPS.
  local hold=$(( step_seconds * 10 ))
  case "$s" in
    ready) control "$i" state=ready "print_hold_seconds=$hold" ;;
    printing)
      control "$i" state=printing "print_hold_seconds=$hold"
      echo "$hold" >"$work/jobs/usb-hold"
      job=$(lp -d "$q" -t "demo page" "$work/page.txt" 2>&1 | sed -n 's/^request id is \([^ ]*\).*/\1/p')
      echo "${job:-no job}" ;;
    jam) control "$i" state=printing errors=0x11B0 "print_hold_seconds=$hold" ;;
    toner)
      # 5 % left, in the family's unit: percent for KZ, hundredths of a percent otherwise.
      if [ "${families[$i]}" = kz ]; then toner=5; else toner=500; fi
      control "$i" state=printing warnings=0x110D "toner=$toner" "print_hold_seconds=$hold" ;;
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

situation_of() {  # printer index, step: printer i joins the cycle 2*i steps late (ready until then)
  local phase=$(( $2 - $1 * 2 ))
  if [ "$phase" -lt 0 ]; then
    echo ready
  else
    echo "${situations[$(( phase % ${#situations[@]} ))]}"
  fi
}

demo_wait_step() {  # until the next step; ends the demo at its duration or when a process died
  local next_step=$1 pid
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
}

demo_run_steps() {
  local step=0 next_step i s extra line
  printf 'This is a demo page.\n' >"$work/page.txt"
  say "each step lasts ${step_seconds}s; Ctrl+C ends the demo"
  [ "$duration" -eq 0 ] || say "the demo ends by itself after ${duration}s"
  next_step=$(date +%s)
  while :; do
    for i in "${!queues[@]}"; do
      s=$(situation_of "$i" "$step")
      extra=$(apply "$i" "$s")
      line="${queues[$i]} (${kinds[$i]} ${addrs[$i]}, ${families[$i]}): $(describe "$s" "${kinds[$i]}")"
      [ -z "$extra" ] || line="$line [$extra]"
      say "$line"
    done
    next_step=$(( next_step + step_seconds ))
    demo_wait_step "$next_step"
    for i in "${!queues[@]}"; do
      say "  CUPS: $(status_line "$i"); cancel requests the printer got: $(cancels "$i")"
    done
    # What a monitoring system sees at the end of the step.
    say "  printer-status --check: $(VARNIK_ROOT="$VARNIK_ROOT" "$bin/printer-status" --check 2>&1)"
    if [ -n "$shots" ]; then
      import -window root "$shots/step-$(printf '%03d' "$step").png" 2>/dev/null || true
    fi
    step=$((step + 1))
  done
}
