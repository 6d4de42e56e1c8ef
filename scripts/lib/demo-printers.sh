# The demo's printers: the table of queues, their CUPS queues, the network simulator
# and the emulated USB printers, and the control files that change what a printer
# reports. Source this file from scripts/demo.sh; it reads bin, work, sim and usb_ctl.
#
# One row per printer: queue, connection, address or USB serial, family, PPD model.
#
# The family decides how a printer is asked for its status and how its reply is read.
# Both programs take it from the model text of the printer list (the PPD's *ModelName
# as written): a model containing one of the KZ fragments ("KL4410 Pro", "KL3310",
# compared case-sensitively) is a KZ printer. A queue is taken at all when its PPD
# model equals a supported name ignoring case, so a PPD that writes the model in lower
# case ("varnik kl3310") gives a printer of the standard family. The tool falls back to
# the queue name only for a list entry without a model text.
queues=(KL4410-Pro_Front Office_Laser KL3310_Floor2)
kinds=(net net net)
addrs=(127.0.83.2 127.0.83.3 127.0.83.4)
families=(kz std kz)
models=("Varnik KL4410 Pro" "varnik kl3310" "Varnik KL3310")
usb_uris=()
usb_printers=()
usb_launcher=""

# USB printers, emulated for the real libusb by usb-testbed, which then runs
# printer-service inside its testbed. The device URI carries the model as the
# printer reports it and the serial number that picks the device.
demo_add_usb_printers() {
  if [ ! -x "$bin/usb-testbed" ]; then
    echo "demo: usb-testbed is not built; showing network printers only" >&2
    return 0
  fi
  usb_launcher="$bin/usb-testbed"
  queues+=(KL4410-Pro_USB Reception_USB)
  kinds+=(usb usb)
  addrs+=(DEMO4410SN01 DEMO3310SN02)
  families+=(kz std)
  models+=("Varnik KL4410 Pro" "varnik kl3310")
  usb_uris=([3]="usb://Varnik/KL4410%20Vaz?serial=DEMO4410SN01" [4]="usb://Varnik/KL3310?serial=DEMO3310SN02")
  usb_printers=(--printer "300e:30a1/DEMO4410SN01=kz" --printer "300e:30a2/DEMO3310SN02=std")
}

# USB back end of the private scheduler for the emulated printers: takes the job and
# keeps it "printing" for as long as the hold file says, then ends it.
demo_write_usb_backend() {  # cups directory
  cat >"$1/bin/backend/usb" <<BACKEND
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
BACKEND
  chmod 0755 "$1/bin/backend/usb"
}

demo_create_queues() {  # one CUPS queue per printer; sets sim_args for the simulator
  local i q uri
  sim_args=()
  for i in "${!queues[@]}"; do
    q=${queues[$i]}
    private_cups_write_ppd "$work/$q.ppd" "${models[$i]}"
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
}

demo_start_simulator() {  # sets sim_pid
  session_start "$bin/printer-sim" --control-dir "$sim" "${sim_args[@]}" --print-port 9100
  sim_pid=$started_pid
  if ! wait_for 10 test -e "$sim/ready"; then
    echo "demo: printer-sim did not come up" >&2
    exit 1
  fi
  say "simulated network printers answer on ${addrs[*]:0:3} (pid $sim_pid)"
}

control_file() {  # printer index, suffix: the simulator's or the testbed's file of that printer
  if [ "${kinds[$1]}" = net ]; then
    echo "$sim/${addrs[$1]}.$2"
  else
    echo "$usb_ctl/${addrs[$1]}.$2"
  fi
}

control() {  # printer index, key=value lines...: what the printer reports from now on
  local file
  file=$(control_file "$1" conf)
  shift
  printf '%s\n' "$@" >"$file.new"
  mv -f "$file.new" "$file"
}

cancels() {  # printer index: cancel requests the printer has received
  sed -n 's/^cancels=//p' "$(control_file "$1" stats)" 2>/dev/null || echo 0
}
