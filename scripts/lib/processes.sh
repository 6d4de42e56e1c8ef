# Shell helpers for the processes a script starts: each one in a session of its own
# (so that Ctrl+C reaches only the script), remembered by pid and stopped by pid.
# Source this file; it defines functions and the array session_pids only.
#
#   session_start PROGRAM ARGS...   # setsid in the background; the pid is in $started_pid
#   stop_pid PID                    # TERM, up to 5 s, then KILL
#   stop_started                    # every session_start'ed process, newest first
#   wait_for SECONDS COMMAND...     # polls every 0.1 s until COMMAND succeeds
#   alive PID

session_pids=()
started_pid=""

session_start() {
  setsid "$@" &
  started_pid=$!
  session_pids+=("$started_pid")
}

stop_pid() {  # pid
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

stop_started() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${session_pids[$i]}"
  done
  session_pids=()
}

wait_for() {  # seconds, command...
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
