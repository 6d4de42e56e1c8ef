#!/usr/bin/env bash
# Soak run (not part of the test suite): printer-service and printer-tool against
# simulated network printers and a private CUPS scheduler for a given time, with
# constant churn: queues added and removed, printers changing state and falling silent,
# jobs printed and cancelled. At the end it reports crashes, threads, file descriptors
# and resident memory over time, status files left behind, and whether the table that
# printer-tool shows equals the simulator's truth.
#
#   scripts/soak.sh --minutes 30 [--build DIR] [--workdir DIR] [--keep]
#
# It builds the programs it runs into DIR first (default build/, the build directory of
# scripts/run.sh and scripts/test.sh). Everything runs on loopback addresses
# (127.0.70.x) and under a private installation root; every process started here is
# stopped by its pid at the end.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/private-cups.sh
source "$root/scripts/lib/private-cups.sh"
# shellcheck source=lib/processes.sh
source "$root/scripts/lib/processes.sh"
# shellcheck source=lib/build.sh
source "$root/scripts/lib/build.sh"
minutes=10
build="$root/build"
work=""
keep=0
sample_every=30

while [[ $# -gt 0 ]]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$(realpath -m -- "$2"); shift 2 ;;
    --workdir) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --sample-seconds) sample_every=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bin="$build/bin"
bash "$root/scripts/install-deps.sh" || exit 2
build_programs "$build" printer-service printer-tool printer-sim soak-probe || { echo "soak: build failed in $build" >&2; exit 2; }

[[ -n "$work" ]] || work=$(mktemp -d /tmp/varnik-soak-XXXXXX)
mkdir -p "$work"
chmod 755 "$work"
cups="$work/cups"
install_root="$work/root"
sim="$work/sim"
logs="$work/logs"
mkdir -p "$install_root" "$sim" "$logs"
# printer-service refuses a root that group or others could write, whatever the umask.
chmod 0755 "$install_root"

printers=(127.0.70.2 127.0.70.3 127.0.70.4 127.0.70.5 127.0.70.6 127.0.70.7)
states=(ready initializing busy printing scanning copying)
declare -A state_truth=([ready]=3 [initializing]=4 [busy]=5 [printing]=8 [scanning]=9 [copying]=10)
error_codes=(none 0x11B0 0x1106)
declare -A error_truth=([none]="-" [0x11B0]=34 [0x1106]=6)
warning_codes=(none 0x110D)
declare -A warning_truth=([none]="-" [0x110D]=11)
queue_pool=(SoakKL3310-1 SoakKL3310-2 "Büro-KL3310" "Soak.KL3310_x" SoakKL3310-5 SoakKL3310-6 SoakKL3310-7 SoakKL3310-8)

cleanup() {
  local pid
  for pid in $service_pid $tool_pid $sim_pid $cupsd_pid; do
    [[ -n "$pid" ]] && stop_pid "$pid"
  done
  if [[ $keep -eq 0 ]]; then rm -rf "$work"; else echo "work directory kept: $work"; fi
}
service_pid="" tool_pid="" sim_pid="" cupsd_pid=""
trap cleanup EXIT


# --- private CUPS scheduler -------------------------------------------------------
port=$(private_cups_free_port)
private_cups_configure "$cups" "$port"
private_cups_write_ppd "$work/soak.ppd" "Varnik KL3310"
export CUPS_SERVER="$cups/run/cups.sock"
setsid cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" >"$logs/cupsd.out" 2>&1 &
cupsd_pid=$!
private_cups_wait_ready || { echo "cupsd did not start" >&2; exit 1; }

# --- simulated printers -----------------------------------------------------------
sim_args=()
for a in "${printers[@]}"; do
  sim_args+=(--printer "$a=kz")
  printf 'state=ready\ntoner=80\nprint_hold_seconds=3\n' > "$sim/$a.conf"
done
"$bin/printer-sim" --control-dir "$sim" "${sim_args[@]}" --print-port 9100 >"$logs/sim.out" 2>&1 &
sim_pid=$!
wait_for 10 test -e "$sim/ready" || { echo "printer-sim did not start" >&2; exit 1; }

declare -A queue_addr=()   # queue -> printer address
declare -A silent_until=() # address -> epoch second
declare -A sim_state=() sim_error=() sim_warning=() sim_toner=()
for a in "${printers[@]}"; do sim_state[$a]=ready; sim_error[$a]=none; sim_warning[$a]=none; sim_toner[$a]=80; done

write_sim_conf() {  # address
  local a=$1 silent=0
  [[ -n "${silent_until[$a]:-}" ]] && silent=1
  {
    echo "state=${sim_state[$a]}"
    [[ "${sim_error[$a]}" != none ]] && echo "errors=${sim_error[$a]}"
    [[ "${sim_warning[$a]}" != none ]] && echo "warnings=${sim_warning[$a]}"
    echo "toner=${sim_toner[$a]}"
    echo "print_hold_seconds=3"
    if [[ $silent -eq 1 ]]; then echo "silent=1"; fi
  } > "$sim/$a.conf.new"
  mv "$sim/$a.conf.new" "$sim/$a.conf"
}
add_queue() {  # name address
  lpadmin -p "$1" -v "socket://$2:9100" -P "$work/soak.ppd" -E >>"$logs/churn.log" 2>&1 && queue_addr[$1]=$2
}
remove_queue() { lpadmin -x "$1" >>"$logs/churn.log" 2>&1; unset "queue_addr[$1]"; }

add_queue "${queue_pool[0]}" "${printers[0]}"
add_queue "${queue_pool[1]}" "${printers[1]}"
add_queue "${queue_pool[2]}" "${printers[2]}"

# --- the two programs -------------------------------------------------------------
# Copies under their own names make this run's processes easy to tell apart in
# the process table. (Each program runs once per installation root, so other runs
# of the same programs elsewhere on the machine never stop them.)
mkdir -p "$work/bin"
cp "$bin/printer-service" "$work/bin/soak-service"
cp "$bin/printer-tool" "$work/bin/soak-tool"
export VARNIK_ROOT="$install_root" VARNIK_CUPS_DIR="$cups/etc" QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work/xdg"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
crashes=()
start_service() { "$work/bin/soak-service" >>"$logs/service.out" 2>&1 & service_pid=$!; }
start_tool() { "$work/bin/soak-tool" >>"$logs/tool.out" 2>&1 & tool_pid=$!; }
start_service
start_tool
sleep 2

proc_figures() {  # pid -> "rss_kB threads fds" or "dead"
  local pid=$1
  [[ -r /proc/$pid/status ]] || { echo dead; return; }
  local rss threads fds
  rss=$(awk '/^VmRSS:/{print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads:/{print $2}' "/proc/$pid/status")
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  echo "$rss $threads $fds"
}
samples="$work/samples.tsv"
echo -e "elapsed_s\tqueues\tservice_rss_kB\tservice_threads\tservice_fds\ttool_rss_kB\ttool_threads\ttool_fds" > "$samples"
take_sample() {
  local s t
  s=$(proc_figures "$service_pid"); t=$(proc_figures "$tool_pid")
  echo -e "$(( $(date +%s) - start_time ))\t${#queue_addr[@]}\t${s// /\\t}\t${t// /\\t}" | sed 's/\\t/\t/g' >> "$samples"
}
note_end() {  # program status: an end that this script did not cause
  local what="ended with exit code $2"
  (( $2 > 128 )) && what="crashed with signal $(( $2 - 128 ))"
  crashes+=("$1 $what at $(( $(date +%s) - start_time ))s")
}
check_alive() {
  local status
  if ! kill -0 "$service_pid" 2>/dev/null; then
    wait "$service_pid"; status=$?; note_end printer-service "$status"; start_service
  fi
  if ! kill -0 "$tool_pid" 2>/dev/null; then
    wait "$tool_pid"; status=$?; note_end printer-tool "$status"; start_tool
  fi
}

start_time=$(date +%s)
end_time=$(( start_time + minutes * 60 ))
take_sample
start_figures_service=$(proc_figures "$service_pid")
start_figures_tool=$(proc_figures "$tool_pid")
next_sample=$(( start_time + sample_every ))
jobs_submitted=0 jobs_cancelled=0 queue_changes=0 state_changes=0 silences=0
printf 'Soak job %s\n' "$(seq 1 200)" > "$work/job.txt"

random_queue() { local q=("${!queue_addr[@]}"); [[ ${#q[@]} -gt 0 ]] && echo "${q[RANDOM % ${#q[@]}]}"; }

# --- churn -------------------------------------------------------------------------
while (( $(date +%s) < end_time )); do
  now=$(date +%s)
  for a in "${!silent_until[@]}"; do
    if (( now >= silent_until[$a] )); then unset "silent_until[$a]"; write_sim_conf "$a"; fi
  done
  case $(( RANDOM % 10 )) in
    0) # add a queue
      if (( ${#queue_addr[@]} < 6 )); then
        q=${queue_pool[RANDOM % ${#queue_pool[@]}]}
        if [[ -z "${queue_addr[$q]:-}" ]]; then
          add_queue "$q" "${printers[RANDOM % ${#printers[@]}]}"; queue_changes=$((queue_changes + 1))
        fi
      fi ;;
    1) # remove a queue
      if (( ${#queue_addr[@]} > 1 )); then remove_queue "$(random_queue)"; queue_changes=$((queue_changes + 1)); fi ;;
    2|3|4) # a printer changes state
      a=${printers[RANDOM % ${#printers[@]}]}
      sim_state[$a]=${states[RANDOM % ${#states[@]}]}
      sim_error[$a]=${error_codes[RANDOM % ${#error_codes[@]}]}
      sim_warning[$a]=${warning_codes[RANDOM % ${#warning_codes[@]}]}
      sim_toner[$a]=$(( RANDOM % 101 ))
      write_sim_conf "$a"; state_changes=$((state_changes + 1)) ;;
    5) # a printer falls silent for 5 to 40 s
      a=${printers[RANDOM % ${#printers[@]}]}
      silent_until[$a]=$(( now + 5 + RANDOM % 36 )); write_sim_conf "$a"; silences=$((silences + 1)) ;;
    6|7|8) # a job is printed, and sometimes cancelled
      q=$(random_queue)
      if [[ -n "$q" ]]; then
        id=$(lp -d "$q" "$work/job.txt" 2>>"$logs/churn.log" | sed -n 's/^request id is \([^ ]*\).*/\1/p')
        if [[ -n "$id" ]]; then
          jobs_submitted=$((jobs_submitted + 1))
          if (( RANDOM % 2 == 0 )); then
            sleep 1.$(( RANDOM % 10 ))
            cancel "$id" >>"$logs/churn.log" 2>&1 && jobs_cancelled=$((jobs_cancelled + 1))
          fi
        fi
      fi ;;
    9) # kill and restart one of the programs now and then
      if (( RANDOM % 6 == 0 )); then
        if (( RANDOM % 2 == 0 )); then stop_pid "$service_pid"; start_service; else stop_pid "$tool_pid"; start_tool; fi
        echo "restart at $(( now - start_time ))s" >> "$logs/churn.log"
      fi ;;
  esac
  check_alive
  if (( $(date +%s) >= next_sample )); then take_sample; next_sample=$(( next_sample + sample_every )); fi
  sleep 2
done

# --- settle and compare with the truth --------------------------------------------
for a in "${printers[@]}"; do
  unset "silent_until[$a]"
  sim_state[$a]=${states[RANDOM % ${#states[@]}]}
  sim_error[$a]=${error_codes[RANDOM % ${#error_codes[@]}]}
  sim_warning[$a]=${warning_codes[RANDOM % ${#warning_codes[@]}]}
  sim_toner[$a]=$(( RANDOM % 101 ))
  write_sim_conf "$a"
done
# A network printer that the service believes ready is asked again only while its
# queue prints: one job per queue makes every printer report its final state.
for q in "${!queue_addr[@]}"; do lp -d "$q" "$work/job.txt" >>"$logs/churn.log" 2>&1; done
[[ -n "${SOAK_DEBUG:-}" ]] && { sleep 1; LC_ALL=C lpstat -p; LC_ALL=C lpstat -o; }

expected="$work/expected.tsv"
: > "$expected"
for q in "${!queue_addr[@]}"; do
  a=${queue_addr[$q]}
  printf '%s\t%s\t%s\t%s\t%s\n' "$q" "${state_truth[${sim_state[$a]}]}" "${sim_toner[$a]}" \
    "${error_truth[${sim_error[$a]}]}" "${warning_truth[${sim_warning[$a]}]}" >> "$expected"
done
sort -o "$expected" "$expected"
table_ok=0
settle_deadline=$(( $(date +%s) + 90 ))
while (( $(date +%s) < settle_deadline )); do
  "$bin/soak-probe" 2>/dev/null | sort > "$work/table.tsv"
  if cmp -s "$work/table.tsv" "$expected"; then table_ok=1; break; fi
  [[ -n "${SOAK_DEBUG:-}" ]] && { date +%T; cat "$work/table.tsv"; grep -h requests "$sim"/*.stats | tr "\n" " "; echo; LC_ALL=C lpstat -p | grep printing; }
  sleep 2
done
check_alive
take_sample
end_figures_service=$(proc_figures "$service_pid")
end_figures_tool=$(proc_figures "$tool_pid")

# Status files of queues that no longer exist, and scratch files left in cfg/.
left_behind=()
for f in "$install_root"/cfg/*.dat; do
  [[ -e "$f" ]] || continue
  name=$(basename "$f" .dat)
  [[ -n "${queue_addr[$name]:-}" ]] || left_behind+=("$(basename "$f")")
done
scratch=$(find "$install_root" -name '*.tmp' -mmin +1 2>/dev/null | wc -l)

# --- report ------------------------------------------------------------------------
echo "=== soak report: $minutes minutes, $(( $(date +%s) - start_time )) s run"
echo "churn: $queue_changes queue changes, $state_changes state changes, $silences silences," \
     "$jobs_submitted jobs ($jobs_cancelled cancelled)"
echo "unexpected ends (crashes and exits): ${#crashes[@]}"; for c in "${crashes[@]}"; do echo "  $c"; done
echo "printer-service (rss_kB threads fds): start $start_figures_service, end $end_figures_service"
echo "printer-tool    (rss_kB threads fds): start $start_figures_tool, end $end_figures_tool"
echo "resident memory over time (kB):"
column -t "$samples" | sed 's/^/  /'
echo "status files left behind: ${#left_behind[@]} ${left_behind[*]:-}"
echo "scratch files older than a minute: $scratch"
if [[ $table_ok -eq 1 ]]; then
  echo "final table equals the simulator's truth: yes (${#queue_addr[@]} printers)"
else
  echo "final table equals the simulator's truth: NO"
  echo "  expected (name state toner errors warnings):"; sed 's/^/    /' "$expected"
  echo "  shown:"; sed 's/^/    /' "$work/table.tsv"
  echo "  queues: $(for q in "${!queue_addr[@]}"; do printf '%s->%s ' "$q" "${queue_addr[$q]}"; done)"
  echo "  simulator requests: $(for a in "${printers[@]}"; do printf '%s:%s ' "$a" "$(sed -n 's/^requests=//p' "$sim/$a.stats" 2>/dev/null)"; done)"
  echo "  cfg/: $(ls "$install_root/cfg" | tr '\n' ' ')"
fi
[[ ${#crashes[@]} -eq 0 && $table_ok -eq 1 ]]
