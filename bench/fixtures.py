"""The parts a benchmark scenario runs: a private cupsd (set up by the shell helper
scripts/lib/private-cups.sh), simulated network printers, emulated USB printers, and
printer-service and printer-tool of one build, all in one temporary directory.

Every process is started here and stopped here, by its pid. All network traffic stays
on 127.0.0.0/8.
"""

import os
import shutil
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CUPS_HELPER = os.path.join(REPO, "scripts", "lib", "private-cups.sh")
# Printer addresses 127.<n>.<hi>.<lo>, n (250 to 255) taken from the pid so that two runs
# side by side seldom share addresses; the tests keep below 127.250.
SUBNET = "127.%d" % (250 + os.getpid() % 6)
STD_MODEL = "varnik kl4410 pro"   # supported (case-insensitive) but not KZ (case-sensitive)
KZ_MODEL = "Varnik KL3310"
USB_IDS = {"std": ("KL4410%20Vaz", 0x300E, 0x30A1), "kz": ("KL3310", 0x300E, 0x30A2)}
# Names under which the programs run (see System.program), unique to this run and
# within the 15 characters the kernel keeps of a command name.
SERVICE_ALIAS = "vbsvc-%d" % os.getpid()
TOOL_ALIAS = "vbtool-%d" % os.getpid()
STARTED = []               # every Popen started here, stopped by pid at exit


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def wait_for(predicate, timeout, step=0.02, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError("timed out waiting for " + what)


def write_atomic(path, text):
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def write_control(path, values):
    write_atomic(path, "".join("%s=%s\n" % kv for kv in values.items()))


# --------------------------------------------------------------------------- processes

def start(argv, env=None, stdout=None, stderr=None):
    proc = subprocess.Popen(argv, env=env, stdout=stdout or subprocess.DEVNULL,
                            stderr=stderr or subprocess.DEVNULL, start_new_session=True)
    STARTED.append(proc)
    return proc


def stop(proc, timeout=5.0):
    """SIGTERM to the pid, then SIGKILL to the pid if it does not end in time."""
    if proc is None:
        return
    if proc.poll() is None:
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


def children(parent):
    """(pid, process name, command line) of each of parent's children; the name is cut to
    the kernel's 15 characters."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                data = f.read()
            if int(data[data.rindex(")") + 2:].split()[1]) != parent:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        yield int(entry), data[data.index("(") + 1:data.rindex(")")], cmdline


def child_of(parent, name):
    """The pid of parent's child whose process name is name, or None."""
    for pid, comm, _ in children(parent):
        if comm == name[:15]:
            return pid
    return None


def stop_all():
    for proc in list(reversed(STARTED)):
        stop(proc)


class Build:
    """Where the programs under test come from. The helpers (simulator, USB testbed,
    process counter, decoder benchmark) always come from the current build, so that
    both builds of a comparison are measured by the same instruments."""

    def __init__(self, label, programs_dir, helpers_dir):
        self.label = label
        self.programs = programs_dir
        self.helpers = helpers_dir

    def program(self, name):
        return os.path.join(self.programs, "bin", name)

    def probe(self):
        return os.path.join(self.programs, "bench", "tool-probe")

    def helper(self, relative):
        return os.path.join(self.helpers, relative)


# --------------------------------------------------------------------------- CUPS

USB_BACKEND = """#!/bin/sh
# Emulated USB back end: holds a job "printing" while the flag file exists.
if [ $# -eq 0 ]; then echo 'direct usb "Unknown" "Bench USB"'; exit 0; fi
cat > /dev/null
while [ -e "%(flag)s" ]; do echo "INFO: printing" >&2; sleep 1; done
exit 0
"""

# Every request cupsd serves is one access_log line; the log is never rotated.
CUPSD_DIRECTIVES = ("AccessLogLevel all", "MaxLogSize 0")


def run_helper(function, *args, env=None):
    """Runs one function of the private-cups helper with an argument list (no text of
    ours is ever parsed by the shell)."""
    return subprocess.run(["bash", "-c", 'source "$0"; "$@"', CUPS_HELPER, function] + list(args),
                          env=env, capture_output=True, text=True)


class Cups:
    def __init__(self, base):
        self.dir = os.path.join(base, "cups")
        self.proc = None
        self.flag = os.path.join(base, "usb-hold.flag")
        self.ppds = {}

    @property
    def etc(self):
        return os.path.join(self.dir, "etc") + "/"

    @property
    def server(self):
        return os.path.join(self.dir, "run", "cups.sock")

    @property
    def access_log(self):
        return os.path.join(self.dir, "log", "access_log")

    def env(self, base_env=None):
        env = dict(base_env or os.environ)
        env["CUPS_SERVER"] = self.server
        return env

    def setup(self):
        port = run_helper("private_cups_free_port").stdout.strip()
        done = run_helper("private_cups_configure", self.dir, port, *CUPSD_DIRECTIVES)
        if done.returncode != 0:
            raise RuntimeError("private_cups_configure failed: " + done.stderr.strip())
        usb = os.path.join(self.dir, "bin", "backend", "usb")
        with open(usb, "w") as f:
            f.write(USB_BACKEND % {"flag": self.flag})
        os.chmod(usb, 0o755)
        for model in (STD_MODEL, KZ_MODEL):
            path = os.path.join(self.dir, model.replace(" ", "_") + ".ppd")
            done = run_helper("private_cups_write_ppd", path, model)
            if done.returncode != 0:
                raise RuntimeError("private_cups_write_ppd failed: " + done.stderr.strip())
            self.ppds[model] = path

    def start(self):
        d = self.dir
        self.proc = start(["cupsd", "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"])
        if run_helper("private_cups_wait_ready", env=self.env()).returncode != 0 or self.proc.poll() is not None:
            raise RuntimeError("cupsd did not start; see " + d + "/log/error_log")

    def add_queues(self, queues):
        """queues: list of (name, device uri, model)."""
        for name, uri, model in queues:
            subprocess.run(["lpadmin", "-p", name, "-v", uri, "-P", self.ppds[model], "-E"],
                           env=self.env(), check=True, capture_output=True)

    def submit(self, queue, data=b"bench job\n"):
        subprocess.run(["lp", "-d", queue], input=data, env=self.env(), capture_output=True, check=True)

    def stop(self):
        stop(self.proc, timeout=10)
        self.proc = None


# --------------------------------------------------------------------------- the system bus

class SystemBus:
    """A private system bus (its own dbus-daemon) that the private cupsd's D-Bus notifier
    sends its signals to and printer-service listens on, as on a desktop. Every user may
    connect: the notifier runs as lp."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%(socket)s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self, base):
        self.dir = os.path.join(base, "bus")
        self.socket = os.path.join(self.dir, "sysbus")
        self.proc = None

    @property
    def address(self):
        return "unix:path=" + self.socket

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)  # the notifier (user lp) connects through it
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG % {"socket": self.socket})
        self.proc = start(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"])
        wait_for(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, 10, what="the system bus")
        if self.proc.poll() is not None:
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        stop(self.proc)
        self.proc = None


def notifier_pids(cupsd_pid):
    """The pids of the scheduler's D-Bus notifier processes (its children)."""
    return [pid for pid, _, cmdline in children(cupsd_pid) if b"notifier/dbus" in cmdline]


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
            printers.append(Printer("Bench_%s_usb_%03d" % (tag, i), "usb", family, serial="BENCH%04dSN" % i))
        else:
            addr = "%s.%d.%d" % (SUBNET, (i + 2) // 250, (i + 2) % 250 + 2)
            printers.append(Printer("Bench_%s_net_%03d" % (tag, i), "net", family, addr=addr))
    return printers


class Simulator:
    """printer-sim with a query log: one line "<monotonic ns> <address>" per status request."""

    def __init__(self, build, base, printers, hold_jobs):
        self.build = build
        self.dir = os.path.join(base, "sim")
        os.makedirs(self.dir, exist_ok=True)
        self.query_log = os.path.join(base, "queries.log")
        self.printers = printers
        self.hold_jobs = hold_jobs
        self.proc = None

    def set(self, printer, values):
        write_control(os.path.join(self.dir, printer.addr + ".conf"), values)

    def start(self):
        if not self.printers:
            return
        argv = [self.build.helper("bin/printer-sim"), "--control-dir", self.dir, "--query-log", self.query_log]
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

    def set(self, printer, values):
        write_control(os.path.join(self.dir, printer.serial + ".conf"), values)

    def wrap(self, argv):
        cmd = [self.build.helper("bin/usb-testbed"), "--control-dir", self.dir]
        for p in self.printers:
            _, vid, pid = USB_IDS[p.family]
            cmd += ["--printer", "%04x:%04x/%s=%s" % (vid, pid, p.serial, p.family)]
        return cmd + ["--"] + argv


# --------------------------------------------------------------------------- a desktop

class Desktop:
    """An X server of this run's own (Xvfb picks a free display number) with a tray, so that
    printer-tool runs as a desktop starts it: docked in the tray, its window hidden."""

    def __init__(self):
        self.xvfb = None
        self.trayer = None
        self.display = None

    @staticmethod
    def available():
        return all(shutil.which(p) for p in ("Xvfb", "trayer", "xwininfo"))

    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        STARTED.append(self.xvfb)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        self.trayer = start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                             "--height", "32"], env=env)
        wait_for(lambda: subprocess.run(["xwininfo", "-name", "panel"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0, 15, 0.1, "the tray")

    def stop(self):
        stop(self.trayer)
        stop(self.xvfb)


# --------------------------------------------------------------------------- the system

class System:
    """One private set-up: cupsd, simulator, USB testbed, printer-service, printer-tool."""

    def __init__(self, args, build, printers, sim_state, hold_jobs=False, tool="tool"):
        self.args = args
        self.build = build
        self.base = tempfile.mkdtemp(prefix="varnik-bench-")
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "root") + "/"
        # printer-service refuses a root that group or others could write, whatever the umask.
        os.makedirs(self.root, mode=0o755)
        os.chmod(self.root, 0o755)
        self.printers = printers
        self.net = [p for p in printers if p.transport == "net"]
        self.usb = [p for p in printers if p.transport == "usb"]
        self.sim_state = sim_state
        self.hold_jobs = hold_jobs
        self.tool_mode = tool
        self.cups = Cups(self.base)
        self.bus = None if getattr(args, "no_system_bus", False) else SystemBus(self.base)
        self.sim = Simulator(build, self.base, self.net, hold_jobs)
        self.testbed = UsbTestbed(build, self.base, self.usb)
        self.service = None
        self.service_pid = None
        self.tool = None
        self.desktop = None
        self.probe_rows = {}
        self.probe_cv = threading.Condition()
        self.execlog = os.path.join(self.base, "exec.log")
        self.wrapdir = os.path.join(self.base, "wrap")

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
        """Counting stand-ins first on PATH for every command either program has run."""
        os.makedirs(self.wrapdir)
        real = self.build.helper("bench/bench-execlog")
        for name in ("lpstat", "cancel", "lp", "chmod", "ps"):
            os.symlink(real, os.path.join(self.wrapdir, name))

    def start(self):
        self.make_wrappers()
        self.cups.setup()
        if self.bus:
            self.bus.start()
            done = run_helper("private_cups_system_bus", self.cups.dir, self.bus.address)
            if done.returncode != 0:
                raise RuntimeError("private_cups_system_bus failed: " + done.stderr.strip())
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
        printer-tool that a test, a user or another benchmark runs at the same time."""
        path = os.path.join(self.base, alias)
        if not os.path.exists(path):
            os.symlink(self.build.program(name), path)
        return path

    def service_env(self):
        env = self.env()
        # The run's own system bus, or one where nobody answers: never the machine's.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address if self.bus else \
            "unix:path=" + os.path.join(self.base, "no-system-bus")
        for item in getattr(self.args, "service_env", None) or []:
            key, _, value = item.partition("=")
            env[key] = value
        return env

    def start_program(self, argv, env, name):
        """Starts one of the two programs and checks that it stays up. An older build ends
        at once, with exit code 0, while two processes of the program's own name run on
        the machine (e.g. other people's tests), whatever name it was started under: wait
        for them to go, a minute at most."""
        deadline = time.monotonic() + 60
        while True:
            out = open(os.path.join(self.base, name + ".out"), "w")
            proc = start(argv, env=env, stdout=out, stderr=out)
            time.sleep(0.5)
            code = proc.poll()
            if code is None:
                return proc
            stop(proc)
            if code != 0 or time.monotonic() > deadline:
                raise RuntimeError("%s ended at start (exit %s); see %s/%s.out" % (name, code, self.base, name))
            log("  %s ended at start with exit 0 (another instance?); trying again" % name)
            time.sleep(2)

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
        pid = wait_for(lambda: child_of(self.service.pid, SERVICE_ALIAS) or (self.service.poll() is not None and -1), 10,
                       what="printer-service under usb-testbed")
        return pid if pid > 0 else None

    def service_ended(self):
        """Raises when printer-service has ended, with the end of its output."""
        if self.service.poll() is None and os.path.exists("/proc/%d" % self.service_pid):
            return False
        tail = ""
        try:
            with open(os.path.join(self.base, "service.out"), errors="replace") as f:
                tail = " | ".join(f.read().strip().splitlines()[-2:])
        except OSError:
            pass
        raise RuntimeError("printer-service ended (exit %s): %s" % (self.service.poll(), tail))

    def tool_env(self):
        env = self.env()
        if self.desktop:
            env["QT_QPA_PLATFORM"] = "xcb"
            env["DISPLAY"] = self.desktop.display
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        home = os.path.join(self.base, "home")
        xdg = os.path.join(self.base, "xdg")
        os.makedirs(home, exist_ok=True)
        os.makedirs(xdg, mode=0o700, exist_ok=True)
        env["HOME"] = home
        env["XDG_RUNTIME_DIR"] = xdg
        return env

    def start_tool(self):
        if not self.args.no_tray and Desktop.available():
            self.desktop = Desktop()
            self.desktop.start()
        argv = [self.program("printer-tool", TOOL_ALIAS), "-hide"]
        self.tool = self.start_program(argv, self.tool_env(), "tool")

    def start_probe(self):
        self.tool = start([self.build.probe()], env=self.tool_env(), stdout=subprocess.PIPE,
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
        if self.desktop:
            self.desktop.stop()
        stop(self.service)
        self.sim.stop()
        self.cups.stop()
        if self.bus:
            self.bus.stop()
        if os.path.exists(self.cups.flag):
            os.remove(self.cups.flag)
        if not self.args.keep:
            shutil.rmtree(self.base, ignore_errors=True)
        else:
            log("  kept " + self.base)
