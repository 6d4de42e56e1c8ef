#!/usr/bin/env python3
"""Benchmark of printer-service and printer-tool with real parts.

Starts, in temporary roots, a private cupsd, the network printer simulator, the
emulated USB printers (usb-testbed, with printer-service as its child), printer-service
and printer-tool, and prints one table:

  * event latency: printer state changed -> status file rewritten -> tool table cell
    changed (p50/p95 over N events) for a USB and a network printer of each family;
  * CPU time per minute, resident memory and processes started per minute of
    printer-service and printer-tool (and cupsd's CPU) with 1, 10 and 50 printers in
    each state that sets a different polling cadence;
  * decoder throughput (bench/decoder-bench).

Every process is started here and stopped here, by its pid. All network traffic stays
on 127.0.0.0/8.
"""

import argparse
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
SUBNET = "127.88"          # printer addresses 127.88.<hi>.<lo>; other tests use 127.0.0.x
STD_MODEL = "varnik kl4410 pro"   # supported (case-insensitive) but not KZ (case-sensitive)
KZ_MODEL = "Varnik KL3310"
USB_IDS = {"std": ("KL4410%20Vaz", 0x300E, 0x30A1), "kz": ("KL3310", 0x300E, 0x30A2)}
SERVICE_ALIAS = "vbench-service"  # names under which the programs run (see System.program)
TOOL_ALIAS = "vbench-tool"
STARTED = []               # every Popen started here, stopped by pid at exit


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def now_ns():
    return time.monotonic_ns()


def wait_for(predicate, timeout, step=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError("timed out waiting for " + what)


def start(argv, env=None, stdout=None, stderr=None, cwd=None):
    proc = subprocess.Popen(argv, env=env, stdout=stdout or subprocess.DEVNULL,
                            stderr=stderr or subprocess.DEVNULL, cwd=cwd, start_new_session=True)
    STARTED.append(proc)
    return proc


def stop(proc, timeout=5.0):
    """SIGTERM to the pid, then SIGKILL to the pid if it does not end in time."""
    if proc is None or proc.poll() is not None:
        if proc in STARTED:
            STARTED.remove(proc)
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(5)
    except ProcessLookupError:
        pass
    if proc in STARTED:
        STARTED.remove(proc)


def stop_all():
    for proc in list(reversed(STARTED)):
        stop(proc)


def proc_cpu(pid):
    """(own CPU seconds, CPU seconds of waited-for children) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        data = f.read()
    fields = data[data.rindex(")") + 2:].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return (utime + stime) / CLK_TCK, (cutime + cstime) / CLK_TCK


def proc_mem(pid):
    """(VmRSS, VmHWM) in MB."""
    rss = hwm = 0.0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024.0
            elif line.startswith("VmHWM:"):
                hwm = int(line.split()[1]) / 1024.0
    return rss, hwm


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = (len(values) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def write_atomic(path, text):
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --------------------------------------------------------------------------- CUPS

USB_BACKEND = """#!/bin/sh
# Emulated USB back end: holds a job "printing" while the flag file exists.
if [ $# -eq 0 ]; then echo 'direct usb "Unknown" "Bench USB"'; exit 0; fi
cat > /dev/null
while [ -e "%(flag)s" ]; do echo "INFO: printing" >&2; sleep 1; done
exit 0
"""

PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Bench"
*Product: "(Bench)"
*ModelName: "%(model)s"
*ShortNickName: "Bench printer"
*NickName: "Bench printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "text/plain 0 -"
*cupsFilter: "application/vnd.cups-raw 0 -"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
"""


class Cups:
    def __init__(self, base):
        self.dir = os.path.join(base, "cups")
        self.port = free_port()
        self.proc = None
        self.flag = os.path.join(base, "usb-hold.flag")

    @property
    def etc(self):
        return os.path.join(self.dir, "etc") + "/"

    @property
    def server(self):
        return os.path.join(self.dir, "run", "cups.sock")

    def env(self, base_env=None):
        env = dict(base_env or os.environ)
        env["CUPS_SERVER"] = self.server
        return env

    def setup(self):
        d = self.dir
        for sub in ("etc/ppd", "bin/backend", "spool/tmp", "cache", "run", "log", "ppdsrc"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        for sub in ("", "bin", "bin/backend"):
            os.chmod(os.path.join(d, sub), 0o755)
        os.chmod(os.path.dirname(d), 0o755)
        files = ("ServerRoot {d}/etc\nServerBin {d}/bin\nRequestRoot {d}/spool\n"
                 "TempDir {d}/spool/tmp\nCacheDir {d}/cache\nStateDir {d}/run\n"
                 "AccessLog {d}/log/access_log\nErrorLog {d}/log/error_log\n"
                 "PageLog {d}/log/page_log\nPrintcap {d}/run/printcap\n").format(d=d)
        conf = ("Listen 127.0.0.1:{p}\nListen {d}/run/cups.sock\nBrowsing No\nWebInterface No\n"
                "DirtyCleanInterval 0\nErrorPolicy abort-job\nDefaultAuthType None\nLogLevel warn\n"
                "MaxJobs 0\nMaxJobsPerPrinter 0\n"
                "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n  Allow @LOCAL\n</Location>\n"
                "<Policy default>\n  JobPrivateValues none\n  <Limit All>\n    Order deny,allow\n"
                "  </Limit>\n</Policy>\n").format(p=self.port, d=d)
        with open(os.path.join(d, "etc/cups-files.conf"), "w") as f:
            f.write(files)
        with open(os.path.join(d, "etc/cupsd.conf"), "w") as f:
            f.write(conf)
        with open(os.path.join(d, "etc/snmp.conf"), "w") as f:
            f.write("Community\n")
        for name in ("filter", "daemon", "cgi-bin", "notifier", "monitor", "driver"):
            src = "/usr/lib/cups/" + name
            if os.path.exists(src):
                os.symlink(src, os.path.join(d, "bin", name))
        os.symlink("/usr/lib/cups/backend/socket", os.path.join(d, "bin/backend/socket"))
        usb = os.path.join(d, "bin/backend/usb")
        with open(usb, "w") as f:
            f.write(USB_BACKEND % {"flag": self.flag})
        os.chmod(usb, 0o755)
        for model in (STD_MODEL, KZ_MODEL):
            with open(self.ppd_source(model), "w") as f:
                f.write(PPD % {"model": model})

    def ppd_source(self, model):
        return os.path.join(self.dir, "ppdsrc", model.replace(" ", "_") + ".ppd")

    def start(self):
        d = self.dir
        self.proc = start(["cupsd", "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"])

        def running():
            if self.proc.poll() is not None:
                raise RuntimeError("cupsd ended at start; see " + d + "/log/error_log")
            out = subprocess.run(["lpstat", "-r"], env=self.env(), capture_output=True, text=True).stdout
            return "scheduler is running" in out and "not" not in out
        wait_for(running, 10, what="cupsd")

    def add_queues(self, queues):
        """queues: list of (name, device uri, model)."""
        for name, uri, model in queues:
            subprocess.run(["lpadmin", "-p", name, "-v", uri, "-P", self.ppd_source(model), "-E"],
                           env=self.env(), check=True, capture_output=True)

    def submit(self, queue, data=b"bench job\n"):
        out = subprocess.run(["lp", "-d", queue], input=data, env=self.env(), capture_output=True,
                             check=True).stdout.decode()
        return out

    def cpu(self):
        return proc_cpu(self.proc.pid)[0] if self.proc else 0.0

    def stop(self):
        stop(self.proc, timeout=10)
        self.proc = None


# --------------------------------------------------------------------------- printers

class Printer:
    def __init__(self, name, transport, family, addr=None, serial=None):
        self.name = name
        self.transport = transport      # "usb" or "net"
        self.family = family            # "std" or "kz"
        self.addr = addr
        self.serial = serial

    @property
    def uri(self):
        if self.transport == "net":
            return "socket://%s:9100" % self.addr
        return "usb://Varnik/%s?serial=%s" % (USB_IDS[self.family][0], self.serial)

    @property
    def model(self):
        return KZ_MODEL if self.family == "kz" else STD_MODEL


def make_printers(kind, count, family_mix=("kz", "std")):
    printers = []
    for i in range(count):
        family = family_mix[i % len(family_mix)]
        tag = "KL3310" if family == "kz" else "Std"
        if kind == "usb":
            printers.append(Printer("Bench_%s_usb_%02d" % (tag, i), "usb", family,
                                    serial="BENCH%04dSN" % i))
        else:
            addr = "%s.%d.%d" % (SUBNET, (i + 2) // 250, (i + 2) % 250 + 2)
            printers.append(Printer("Bench_%s_net_%02d" % (tag, i), "net", family, addr=addr))
    return printers


class Simulator:
    def __init__(self, build, base, printers, hold_jobs):
        self.build = build
        self.dir = os.path.join(base, "sim")
        os.makedirs(self.dir, exist_ok=True)
        self.printers = printers
        self.hold_jobs = hold_jobs
        self.proc = None

    def set(self, printer, values):
        text = "".join("%s=%s\n" % kv for kv in values.items())
        write_atomic(os.path.join(self.dir, printer.addr + ".conf"), text)

    def start(self):
        if not self.printers:
            return
        argv = [os.path.join(self.build, "bin", "printer-sim"), "--control-dir", self.dir]
        for p in self.printers:
            argv += ["--printer", "%s=%s" % (p.addr, p.family)]
        if self.hold_jobs:
            argv += ["--print-port", "9100"]
        self.proc = start(argv, stderr=open(os.path.join(self.dir, "sim.log"), "w"))
        ready = os.path.join(self.dir, "ready")
        wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None, 10, what="printer-sim")
        if self.proc.poll() is not None:
            raise RuntimeError("printer-sim ended at start; see " + self.dir + "/sim.log")

    def stop(self):
        stop(self.proc)


class UsbTestbed:
    """usb-testbed: emulated USB printers; runs printer-service as its child."""

    def __init__(self, build, base, printers):
        self.build = build
        self.dir = os.path.join(base, "usb")
        os.makedirs(self.dir, exist_ok=True)
        self.printers = printers

    def control_path(self, printer):
        return os.path.join(self.dir, printer.serial + ".conf")

    def set(self, printer, values):
        text = "".join("%s=%s\n" % kv for kv in values.items())
        write_atomic(self.control_path(printer), text)

    def wrap(self, argv):
        cmd = [os.path.join(self.build, "bin", "usb-testbed"), "--control-dir", self.dir]
        for p in self.printers:
            _, vid, pid = USB_IDS[p.family]
            cmd += ["--printer", "%04x:%04x/%s=%s" % (vid, pid, p.serial, p.family)]
        return cmd + ["--"] + argv


# --------------------------------------------------------------------------- the system

class System:
    """One private setup: cupsd, simulator, USB testbed, printer-service, printer-tool."""

    def __init__(self, args, printers, sim_state, hold_jobs=False, tool="tool"):
        self.args = args
        self.build = args.build_dir
        self.base = tempfile.mkdtemp(prefix="varnik-bench-")
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "root") + "/"
        os.makedirs(self.root)
        self.printers = printers
        self.net = [p for p in printers if p.transport == "net"]
        self.usb = [p for p in printers if p.transport == "usb"]
        self.sim_state = sim_state
        self.hold_jobs = hold_jobs
        self.tool_mode = tool
        self.cups = Cups(self.base)
        self.sim = Simulator(self.build, self.base, self.net, hold_jobs)
        self.testbed = UsbTestbed(self.build, self.base, self.usb)
        self.service = None
        self.service_pid = None
        self.tool = None
        self.probe_rows = {}
        self.probe_cv = threading.Condition()
        self.execlog = os.path.join(self.base, "exec.log")
        self.wrapdir = os.path.join(self.base, "wrap")

    # -- environment
    def env(self):
        env = self.cups.env()
        env["VARNIK_ROOT"] = self.root
        env["VARNIK_CUPS_DIR"] = self.cups.etc
        env["EXECLOG_FILE"] = self.execlog
        env["EXECLOG_PATH"] = os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")
        env["PATH"] = self.wrapdir + ":" + env["EXECLOG_PATH"]
        # The commands the programs run get the environment of a real installation: the
        # wrapper drops the umockdev preload library that usb-testbed gives its child.
        env["EXECLOG_DROP_PRELOAD"] = "1"
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        return env

    def make_wrappers(self):
        os.makedirs(self.wrapdir)
        real = os.path.join(self.build, "bench", "bench-execlog")
        for name in ("lpstat", "cancel", "lp", "chmod", "ps"):
            os.symlink(real, os.path.join(self.wrapdir, name))

    def start(self):
        self.make_wrappers()
        self.cups.setup()
        self.cups.start()
        if self.hold_jobs:
            open(self.cups.flag, "w").close()
        for p in self.net:
            self.sim.set(p, dict(self.sim_state, print_hold_seconds="3600"))
        for p in self.usb:
            self.testbed.set(p, dict(self.sim_state, serial=p.serial))
        self.sim.start()
        self.cups.add_queues([(p.name, p.uri, p.model) for p in self.printers])
        if self.hold_jobs:
            for p in self.printers:
                self.cups.submit(p.name)
        self.start_service()
        if self.tool_mode == "tool":
            self.start_tool()
        elif self.tool_mode == "probe":
            self.start_probe()

    def program(self, name, alias):
        """The program under a name of its own: the single-instance guard counts processes
        by name, so the benchmark neither stops nor is stopped by a printer-service or
        printer-tool that a test or a user runs on this machine at the same time."""
        path = os.path.join(self.base, alias)
        if not os.path.exists(path):
            os.symlink(os.path.join(self.build, "bin", name), path)
        return path

    def service_env(self):
        env = self.env()
        for item in getattr(self.args, "service_env", None) or []:
            key, _, value = item.partition("=")
            env[key] = value
        return env

    def start_program(self, argv, env, name):
        """Starts one of the two programs and checks that it stays up (it ends at once when
        another instance of the same name runs, e.g. a second benchmark)."""
        out = open(os.path.join(self.base, name + ".out"), "w")
        proc = start(argv, env=env, stdout=out, stderr=out)
        time.sleep(0.5)
        if proc.poll() is not None:
            raise RuntimeError("%s ended at start (exit %s); see %s/%s.out"
                               % (name, proc.poll(), self.base, name))
        return proc

    def start_service(self):
        argv = [self.program("printer-service", SERVICE_ALIAS)]
        if self.usb:
            argv = self.testbed.wrap(argv)
        self.service = self.start_program(argv, self.service_env(), "service")
        self.service_pid = self.find_service_pid()
        if not self.service_pid:
            raise RuntimeError("printer-service ended at start; see %s/service.out" % self.base)

    def find_service_pid(self):
        """The pid of printer-service itself (a child of usb-testbed for USB printers)."""
        if not self.usb:
            return self.service.pid

        def child():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        data = f.read()
                except OSError:
                    continue
                name = data[data.index("(") + 1:data.rindex(")")]
                ppid = int(data[data.rindex(")") + 2:].split()[1])
                if ppid == self.service.pid and name == SERVICE_ALIAS[:15]:
                    return int(entry)
            return None
        pid = wait_for(lambda: child() or (self.service.poll() is not None and -1), 10,
                       what="printer-service under usb-testbed")
        return pid if pid > 0 else None

    def tool_env(self):
        env = self.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        home = os.path.join(self.base, "home")
        xdg = os.path.join(self.base, "xdg")
        os.makedirs(home, exist_ok=True)
        os.makedirs(xdg, mode=0o700, exist_ok=True)
        env["HOME"] = home
        env["XDG_RUNTIME_DIR"] = xdg
        return env

    def start_tool(self):
        argv = [self.program("printer-tool", TOOL_ALIAS), "-hide"]
        self.tool = self.start_program(argv, self.tool_env(), "tool")

    def start_probe(self):
        argv = [os.path.join(self.build, "bench", "tool-probe")]
        self.tool = start(argv, env=self.tool_env(), stdout=subprocess.PIPE,
                          stderr=open(os.path.join(self.base, "probe.err"), "w"))
        threading.Thread(target=self.read_probe, daemon=True).start()

    def read_probe(self):
        for raw in self.tool.stdout:
            parts = raw.decode("utf-8", "replace").rstrip("\n").split(" ", 3)
            if len(parts) < 4 or parts[0] != "ROW":
                continue
            cells = parts[3].split("\t")
            with self.probe_cv:
                self.probe_rows.setdefault(cells[0], []).append((int(parts[1]), cells))
                self.probe_cv.notify_all()

    def status_file(self, printer):
        return os.path.join(self.root, "cfg", printer.name + ".dat")

    def stop(self):
        stop(self.tool)
        stop(self.service)
        self.sim.stop()
        self.cups.stop()
        if os.path.exists(self.cups.flag):
            os.remove(self.cups.flag)
        if not self.args.keep:
            shutil.rmtree(self.base, ignore_errors=True)
        else:
            log("  kept " + self.base)

    # -- process counting
    def exec_lines(self):
        try:
            with open(self.execlog) as f:
                return f.readlines()
        except FileNotFoundError:
            return []

    def count_processes(self, lines, pid):
        """Processes started by pid according to the wrapper log: a command run directly
        counts 1, a command run through a shell counts 2 (the shell and the command)."""
        total = 0
        names = {}
        for line in lines:
            parts = line.split()
            if len(parts) != 4:
                continue
            name, _, ppid, gppid = parts[0], parts[1], int(parts[2]), int(parts[3])
            if ppid == pid:
                n = 1
            elif gppid == pid:
                n = 2
            else:
                continue
            total += n
            names[name] = names.get(name, 0) + 1
        return total, names


# --------------------------------------------------------------------------- latency

def latency_run(args):
    """Toner changes on one USB and one busy network printer of each family."""
    printers = []
    if not args.no_usb:
        printers += [Printer("Lat_Std_usb", "usb", "std", serial="LATSTD0001"),
                     Printer("Lat_KL3310_usb", "usb", "kz", serial="LATKZ0001")]
    printers += [Printer("Lat_Std_net", "net", "std", addr=SUBNET + ".9.2"),
                 Printer("Lat_KL3310_net", "net", "kz", addr=SUBNET + ".9.3")]
    system = System(args, printers, {"state": "busy"}, tool="probe")
    results = {}
    try:
        system.start()
        threads = []
        for p in printers:
            results[p.name] = {"file": [], "table": [], "missed": 0}
            t = threading.Thread(target=latency_events, args=(args, system, p, results[p.name]))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
    finally:
        system.stop()
    return printers, results


def toner_text(printer, value):
    return "%.2f%%" % (value if printer.family == "kz" else value / 100.0)


def latency_events(args, system, printer, out):
    controller = system.sim if printer.transport == "net" else system.testbed
    cadence = 1.5 if printer.transport == "usb" else 1.0
    path = system.status_file(printer)
    values = [40, 45, 50, 55, 60, 65] if printer.family == "kz" else [4000, 4500, 5000, 5500, 6000, 6500]

    # A KZ network reply echoes the request's sequence number (the time in seconds) under
    # a CRC, so its bytes differ from second to second: compare what follows them.
    skip = 7 + 12 if printer.transport == "net" and printer.family == "kz" else 0

    def file_state():
        try:
            st = os.stat(path)
            with open(path, "rb") as f:
                return st.st_mtime_ns, f.read()[skip:]
        except OSError:
            return None

    # Settle: the first reply has been written and reached the table.
    try:
        wait_for(file_state, 30, what="first status file of " + printer.name)
    except TimeoutError:
        out["missed"] = args.events
        return
    # A printer starts off-line in the service (10 s cadence) until its first pass ends.
    time.sleep(12 if printer.transport == "net" else 3)
    for k in range(args.events):
        value = values[k % len(values)]
        expected = toner_text(printer, value)
        before = file_state()
        with system.probe_cv:
            seen = len(system.probe_rows.get(printer.name, []))
        time.sleep(random.uniform(0, cadence))     # random phase against the polling cadence
        t0 = now_ns()
        controller.set(printer, dict(system.sim_state, toner=str(value), serial=printer.serial or ""))
        t_file = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            state = file_state()
            if state and before and state[1] != before[1] or state and not before:
                t_file = now_ns()
                break
            time.sleep(0.01)
        t_table = None
        with system.probe_cv:
            while time.monotonic() < deadline:
                rows = system.probe_rows.get(printer.name, [])
                hits = [t for t, cells in rows[seen:] if len(cells) > 2 and cells[2] == expected]
                if hits:
                    t_table = hits[0]
                    break
                system.probe_cv.wait(0.05)
        if t_file is None or t_table is None:
            out["missed"] += 1
            continue
        out["file"].append((t_file - t0) / 1e9)
        out["table"].append((t_table - t0) / 1e9)
        if args.verbose:
            log("  %s event %d: file %.3f s, table %.3f s" % (printer.name, k, out["file"][-1], out["table"][-1]))


# --------------------------------------------------------------------------- cost

KINDS = {
    # label: (transport, simulator/emulator state, CUPS job held printing)
    "usb": ("usb", {"state": "ready"}, False),
    "net ready idle": ("net", {"state": "ready"}, False),
    "net printing": ("net", {"state": "printing"}, True),
    "net off-line": ("net", {"silent": "1"}, False),
}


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


def cost_run(args, kind, count):
    transport, state, hold = KINDS[kind]
    printers = make_printers(transport, count)
    system = System(args, printers, state, hold_jobs=hold, tool="tool")
    try:
        system.start()
        started = time.monotonic()
        # Warm-up: every printer listed, every answering printer's status file written,
        # and the first polling pass over (printers start off-line: a 10 s pass).
        listfile = os.path.join(system.root, "cfg", "printerlist.ini")
        def service_ended():
            if system.service.poll() is not None:
                tail = ""
                try:
                    with open(os.path.join(system.base, "service.out"), errors="replace") as f:
                        tail = " | ".join(f.read().strip().splitlines()[-2:])
                except OSError:
                    pass
                raise RuntimeError("printer-service ended (exit %s): %s" % (system.service.poll(), tail))
            return False

        wait_for(lambda: service_ended() or os.path.exists(listfile), 30, what="printer list file")
        if "silent" not in state:
            wait_for(lambda: service_ended() or all(os.path.exists(system.status_file(p)) for p in printers),
                     60, step=0.2, what="status files")
        time.sleep(max(0.0, started + (12.0 if transport == "net" else 2.0) - time.monotonic()))
        time.sleep(args.warmup)
        spid, tpid = system.service_pid, system.tool.pid
        s0, t0, c0 = proc_cpu(spid), proc_cpu(tpid), system.cups.cpu()
        lines0 = len(system.exec_lines())
        w0 = time.monotonic()
        writes = count_file_writes([system.status_file(p) for p in printers], w0 + args.window)
        elapsed = time.monotonic() - w0
        s1, t1, c1 = proc_cpu(spid), proc_cpu(tpid), system.cups.cpu()
        lines = system.exec_lines()[lines0:]
        if not os.path.exists("/proc/%d" % spid) or system.service.poll() is not None:
            raise RuntimeError("printer-service ended during the measurement (exit %s); see %s/service.out"
                               % (system.service.poll(), system.base))
        smem, tmem = proc_mem(spid), proc_mem(tpid)
        per_min = 60.0 / elapsed
        sforks, snames = system.count_processes(lines, spid)
        tforks, tnames = system.count_processes(lines, tpid)
        return {
            "svc_cpu": (s1[0] - s0[0]) * per_min, "svc_child": (s1[1] - s0[1]) * per_min,
            "tool_cpu": (t1[0] - t0[0]) * per_min, "tool_child": (t1[1] - t0[1]) * per_min,
            "cupsd": (c1 - c0) * per_min,
            "svc_rss": smem[0], "svc_hwm": smem[1], "tool_rss": tmem[0], "tool_hwm": tmem[1],
            "svc_forks": sforks * per_min, "tool_forks": tforks * per_min, "dat_writes": writes * per_min,
            "svc_names": {k: v * per_min for k, v in snames.items()},
            "tool_names": {k: v * per_min for k, v in tnames.items()},
        }
    finally:
        system.stop()


# --------------------------------------------------------------------------- main

def decoder_run(args):
    exe = os.path.join(args.build_dir, "bench", "decoder-bench")
    out = subprocess.run([exe, "0.3" if args.quick else "1.0"], capture_output=True, text=True, check=True)
    return out.stdout.rstrip("\n").splitlines()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--quick", action="store_true", help="short windows, fewer events")
    ap.add_argument("--sizes", default="1,10,50", help="printer counts (default 1,10,50)")
    ap.add_argument("--kinds", default=",".join(KINDS), help="printer states, comma-separated")
    ap.add_argument("--window", type=float, default=None, help="seconds per CPU measurement")
    ap.add_argument("--warmup", type=float, default=None, help="seconds after warm-up conditions")
    ap.add_argument("--events", type=int, default=None, help="latency events per printer")
    ap.add_argument("--only", choices=["latency", "cost", "decoder"], action="append")
    ap.add_argument("--no-usb", action="store_true", help="leave out the emulated USB printers")
    ap.add_argument("--keep", action="store_true", help="keep the temporary roots")
    ap.add_argument("--service-env", action="append", metavar="VAR=VALUE",
                    help="extra environment of printer-service (for experiments)")
    ap.add_argument("--verbose", action="store_true", help="print every latency event")
    args = ap.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    if args.window is None:
        args.window = 8.0 if args.quick else 24.0
    if args.warmup is None:
        args.warmup = 2.0 if args.quick else 4.0
    if args.events is None:
        args.events = 10 if args.quick else 30
    sizes = [int(x) for x in args.sizes.split(",") if x]
    kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    only = set(args.only or ["latency", "cost", "decoder"])
    if args.no_usb:
        kinds = [k for k in kinds if k != "usb"]

    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: (stop_all(), sys.exit(130)))

    started = time.monotonic()
    report = ["command: bench/run.sh " + " ".join(sys.argv[1:]).replace("--build-dir " + args.build_dir, "").strip(),
              "machine: %d CPUs, load average at start %s" % (os.cpu_count(), load_average()), ""]
    verdicts = []
    try:
        if "latency" in only:
            log("latency: %d events per printer ..." % args.events)
            printers, lat = latency_run(args)
            report.append("Event latency (printer state change -> status file -> tool table cell), seconds")
            report.append("%-22s %-6s %-4s %7s %7s %7s %7s %6s %8s" % (
                "printer", "link", "fam", "file50", "file95", "table50", "table95", "missed", "bound"))
            for p in printers:
                r = lat[p.name]
                bound = 2.5 if p.transport == "usb" else 2.0
                report.append("%-22s %-6s %-4s %7.3f %7.3f %7.3f %7.3f %6d %8.1f" % (
                    p.name, p.transport, p.family, pct(r["file"], 50), pct(r["file"], 95),
                    pct(r["table"], 50), pct(r["table"], 95), r["missed"], bound))
                p95 = pct(r["table"], 95)
                verdicts.append("p95 latency to the table, %s: %.2f s, target <= %.1f s: %s" % (
                    p.name, p95, bound + 0.2, "met" if p95 <= bound + 0.2 and not r["missed"] else "NOT met"))
            report.append("")
        if "cost" in only:
            report.append("Cost per minute of wall time (CPU s/min: own | waited children), memory MB, "
                          "processes started per minute, status file writes per minute (dat w)")
            report.append("%-15s %4s | %7s %7s %6s %6s %7s | %7s %7s %6s %6s | %7s %7s" % (
                "state", "n", "svc cpu", "svc chl", "rss", "hwm", "forks", "toolcpu", "toolchl",
                "rss", "forks", "cupsd", "dat w"))
            for kind in kinds:
                for n in sizes:
                    log("cost: %s, %d printers ..." % (kind, n))
                    r, errors = None, []
                    for attempt in range(3):   # the USB emulation can fail under load; try again
                        try:
                            r = cost_run(args, kind, n)
                            break
                        except (RuntimeError, TimeoutError, OSError) as e:
                            errors.append(str(e))
                            log("  attempt %d failed: %s" % (attempt + 1, e))
                    if r is None:
                        report.append("%-15s %4d | failed 3 times; last: %s" % (kind, n, errors[-1]))
                        continue
                    if errors:
                        report.append("%-20s   (%d failed attempt(s) before: %s)" % ("", len(errors), errors[-1]))
                    report.append("%-15s %4d | %7.2f %7.2f %6.1f %6.1f %7.0f | %7.2f %7.2f %6.1f %6.0f | %7.2f %7.0f" % (
                        kind, n, r["svc_cpu"], r["svc_child"], r["svc_rss"], r["svc_hwm"], r["svc_forks"],
                        r["tool_cpu"], r["tool_child"], r["tool_rss"], r["tool_forks"], r["cupsd"],
                        r["dat_writes"]))
                    if n == max(sizes):
                        verdicts.append("resident memory with %d printers (%s): service %.1f MB (target < 20): %s, "
                                        "tool %.1f MB (target < 80): %s" % (
                                            n, kind, r["svc_hwm"], "met" if r["svc_hwm"] < 20 else "NOT met",
                                            r["tool_hwm"], "met" if r["tool_hwm"] < 80 else "NOT met"))
                    detail = ", ".join("%s %.0f" % kv for kv in sorted(r["svc_names"].items()))
                    if detail:
                        report.append("%-20s   service runs/min: %s" % ("", detail))
                    detail = ", ".join("%s %.0f" % kv for kv in sorted(r["tool_names"].items()))
                    if detail:
                        report.append("%-20s   tool runs/min: %s" % ("", detail))
            report.append("")
        if "decoder" in only:
            report.append("Decoder throughput (one thread)")
            report += decoder_run(args)
            report.append("")
    finally:
        stop_all()
    if verdicts:
        report.append("Targets")
        report += verdicts
        report.append("")
    report.append("load average at end %s; total benchmark time: %.0f s" % (
        load_average(), time.monotonic() - started))
    print("\n".join(report))


if __name__ == "__main__":
    main()
