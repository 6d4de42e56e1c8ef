# Shell helpers for a private CUPS scheduler under a directory of its own, used by the
# demo, the soak run and the benchmark. Source this file; it defines functions only.
#
#   port=$(private_cups_free_port)
#   private_cups_configure DIR PORT [DIRECTIVE...]  # DIR/etc (ServerRoot, ppd/), DIR/bin,
#                                                   # spool, logs (the files in private-cups/);
#                                                   # DIRECTIVEs end cupsd.conf
#   setsid cupsd -f -c DIR/etc/cupsd.conf -s DIR/etc/cups-files.conf &
#   private_cups_system_bus DIR ADDRESS # the scheduler's D-Bus notifier sends to this bus
#                                       # (call before cupsd starts)
#   private_cups_wait_ready             # with CUPS_SERVER=DIR/run/cups.sock
#   private_cups_write_ppd FILE MODEL   # the PPD of a queue whose printer reports MODEL
#                                       # (queue-template.ppd with MODEL filled in)
#
# cupsd runs the back ends as user lp: every directory on the way to DIR must be
# searchable by it (mode 0755).

# The scheduler's configuration and the PPD template, shared with the test fixtures.
PRIVATE_CUPS_CONF_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/private-cups"
PRIVATE_CUPS_PPD_TEMPLATE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/queue-template.ppd"

private_cups_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

private_cups_configure() {  # dir port [directive...]
  local dir=$1 port=$2 d
  case "$dir" in
    /?*) ;;
    *) echo "private_cups_configure: needs an absolute directory, got '$dir'" >&2; return 1 ;;
  esac
  [ -n "$port" ] || { echo "private_cups_configure: no port" >&2; return 1; }
  shift 2
  for d in "$@"; do
    case "$d" in
      *$'\n'*) echo "private_cups_configure: a directive must be one line" >&2; return 1 ;;
    esac
  done
  mkdir -p "$dir"/{etc/ppd,bin/backend,spool/tmp,cache,run,log}
  chmod 0755 "$dir" "$dir/bin" "$dir/bin/backend"
  # The configuration the test fixture (tests/support/CupsServer) writes as well.
  local files conf
  files=$(<"$PRIVATE_CUPS_CONF_DIR/cups-files.conf") || return 1
  conf=$(<"$PRIVATE_CUPS_CONF_DIR/cupsd.conf") || return 1
  files=${files//@SERVER_ROOT@/"$dir/etc"}
  printf '%s\n' "${files//@DIR@/"$dir"}" >"$dir/etc/cups-files.conf"
  conf=${conf//@PORT@/"$port"}
  conf=${conf//@SOCKET@/"$dir/run/cups.sock"}
  printf '%s\n' "${conf//@POLICY_LIMITS@/}" >"$dir/etc/cupsd.conf"
  [ $# -eq 0 ] || printf '%s\n' "$@" >>"$dir/etc/cupsd.conf"
  cp "$PRIVATE_CUPS_CONF_DIR/snmp.conf" "$dir/etc/snmp.conf"
  for d in filter daemon cgi-bin notifier monitor driver; do
    ln -sfn "/usr/lib/cups/$d" "$dir/bin/$d"
  done
  ln -sfn /usr/lib/cups/backend/socket "$dir/bin/backend/socket"
}

private_cups_system_bus() {  # dir address: a SetEnv line in cups-files.conf
  local dir=$1 address=$2
  case "$address" in
    '' | *[[:space:]]* | *[[:cntrl:]]*) echo "private_cups_system_bus: unusable bus address" >&2; return 1 ;;
  esac
  [ -f "$dir/etc/cups-files.conf" ] || { echo "private_cups_system_bus: $dir is not configured" >&2; return 1; }
  printf 'SetEnv DBUS_SYSTEM_BUS_ADDRESS %s\n' "$address" >>"$dir/etc/cups-files.conf"
}

private_cups_wait_ready() {  # true once the scheduler named by CUPS_SERVER answers (10 s at most)
  local i
  for i in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q "scheduler is running" && return 0
    sleep 0.1
  done
  return 1
}

private_cups_write_ppd() {  # file model: a minimal PPD for text and raw jobs
  local file=$1 model=$2
  # A PPD string ends at a double quote; control characters have no place in it.
  case "$model" in
    '' | *'"'* | *[[:cntrl:]]*) echo "private_cups_write_ppd: unusable model name" >&2; return 1 ;;
  esac
  local template
  template=$(<"$PRIVATE_CUPS_PPD_TEMPLATE") || return 1
  # The quotes keep & in the name from standing for the matched text.
  printf '%s\n' "${template//@MODEL@/"$model"}" >"$file"
}
