# A virtual X server with a tray host, for showing printer-tool's window where no
# DISPLAY exists. Source this file; it uses processes.sh and defines functions only.
#
#   x_server_start LOGFILE   # exports DISPLAY; returns 1 with a message when it cannot

x_server_free_display() {  # prints the first display number without a lock or socket
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo ":$n"
      return 0
    fi
  done
  return 1
}

x_server_start() {  # log file
  local program display
  for program in Xvfb trayer xwininfo; do
    command -v "$program" >/dev/null || { echo "no DISPLAY and $program is missing" >&2; return 1; }
  done
  display=$(x_server_free_display) || { echo "no free X display number" >&2; return 1; }
  session_start Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$1" 2>&1
  export DISPLAY=$display
  if ! wait_for 10 xwininfo -root >/dev/null 2>&1; then
    echo "the virtual X server did not start" >&2
    return 1
  fi
  session_start trayer --edge bottom --align right --widthtype request --height 32 >/dev/null 2>&1
  wait_for 10 xwininfo -name panel >/dev/null 2>&1 || true
}
