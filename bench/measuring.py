"""What the benchmark reads off the running system: CPU time and memory from /proc,
requests served by cupsd from its access log, processes started from the counting
stand-ins' log, status file writes, and the times at which the simulator was asked."""

import os
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def proc_cpu(pid):
    """(own CPU seconds, CPU seconds of waited-for children) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        data = f.read()
    fields = data[data.rindex(")") + 2:].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return (utime + stime) / CLK_TCK, (cutime + cstime) / CLK_TCK


def proc_wakeups(pid):
    """Context switches of all the process's threads so far (voluntary and forced): each is
    a wake-up of a thread, the figure that keeps an idle machine from sleeping."""
    total = 0
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open("%s/%s/status" % (task, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:
            continue  # a thread that ended meanwhile
    return total


def proc_mem(pid):
    """{"rss", "hwm", "anon", "file", "uss", "pss"} in MB: resident now, its peak, how much
    of it is the process's own memory and how much mapped files (program and libraries),
    the part no other process shares (what the machine gets back when the process ends)
    and its proportional share (each shared page divided among the processes that map it)."""
    keys = {"VmRSS:": "rss", "VmHWM:": "hwm", "RssAnon:": "anon", "RssFile:": "file"}
    mem = dict.fromkeys(list(keys.values()) + ["uss", "pss"], 0.0)
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = keys.get(line.split(":")[0] + ":")
            if key:
                mem[key] = int(line.split()[1]) / 1024.0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Private_Clean", "Private_Dirty"):
                mem["uss"] += int(rest.split()[0]) / 1024.0
            elif name == "Pss":
                mem["pss"] = int(rest.split()[0]) / 1024.0
    return mem


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = (len(values) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class LogTail:
    """The lines a growing file gains from the moment of mark() on."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def size(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0

    def mark(self):
        self.offset = self.size()

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        # A line still being written is left out.
        return data.decode("utf-8", "replace").split("\n")[:-1]


def count_cups_requests(lines):
    """(requests, {operation: count}) from access_log lines of AccessLogLevel all, e.g.
    localhost - - [date] "POST / HTTP/1.1" 200 367 Get-Jobs successful-ok"""
    total = 0
    ops = {}
    for line in lines:
        if '"' not in line:
            continue
        total += 1
        fields = line.rsplit('"', 1)[1].split()
        op = fields[2] if len(fields) >= 3 else "(no IPP)"
        ops[op] = ops.get(op, 0) + 1
    return total, ops


def count_processes(lines, pid):
    """Processes started by pid according to the counting stand-ins' log: a command run
    directly counts 1, a command run through a shell counts 2 (the shell and the command)."""
    total = 0
    names = {}
    for line in lines:
        parts = line.split()
        if len(parts) != 4:
            continue
        name, ppid, gppid = parts[0], int(parts[2]), int(parts[3])
        if ppid == pid:
            n = 1
        elif gppid == pid:
            n = 2
        else:
            continue
        total += n
        names[name] = names.get(name, 0) + 1
    return total, names


def query_times(lines, start_ns, end_ns):
    """{address: [CLOCK_MONOTONIC ns of each status request]} from the simulator's query
    log, for requests between start_ns and end_ns."""
    times = {}
    for line in lines:
        parts = line.split()
        if len(parts) != 2:
            continue
        t = int(parts[0])
        if start_ns <= t <= end_ns:
            times.setdefault(parts[1], []).append(t)
    return times


def intervals(times):
    """Seconds between consecutive requests."""
    return [(b - a) / 1e9 for a, b in zip(times, times[1:])]


def count_file_writes(paths, until):
    """Counts modification-time changes of the files until the given time (polled every
    100 ms; a status file is rewritten at most once per query, about once a second)."""
    def mtimes():
        result = {}
        for path in paths:
            try:
                result[path] = os.stat(path).st_mtime_ns
            except OSError:
                result[path] = None
        return result
    last = mtimes()
    writes = 0
    while time.monotonic() < until:
        time.sleep(0.1)
        now = mtimes()
        writes += sum(1 for path in paths if now[path] is not None and now[path] != last[path])
        last = now
    return writes
