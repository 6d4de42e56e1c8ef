"""The scenarios: event latency, cost per printer state and count (including the busy
network printers whose query cadence is checked), and decoder throughput. Each one runs
against one Build and returns plain figures; report.py lays them side by side."""

import os
import random
import subprocess
import threading
import time

import shutil
import tempfile

from fixtures import (SUBNET, USB_IDS, Printer, Simulator, System, UsbTestbed, child_of, log, make_printers, notifier_pids,
                      start, stop,
                      wait_for)
from measuring import (LogTail, count_cups_requests, count_file_writes, count_processes, proc_cpu,
                       intervals, proc_mem, proc_wakeups, query_times)

# label: (transport, simulator/emulator state, CUPS job held printing, status query cadence in s)
KINDS = {
    "usb": ("usb", {"state": "ready"}, False, 1.5),
    "net ready idle": ("net", {"state": "ready"}, False, None),
    "net printing": ("net", {"state": "printing"}, True, 1.0),
    "net off-line": ("net", {"silent": "1"}, False, 10.0),
    "net busy": ("net", {"state": "busy"}, False, 1.0),
}


# --------------------------------------------------------------------------- latency

def latency_run(args, build):
    """Toner changes on one USB and one busy network printer of each family."""
    printers = []
    if not args.no_usb:
        printers += [Printer("Lat_Std_usb", "usb", "std", serial="LATSTD0001"),
                     Printer("Lat_KL3310_usb", "usb", "kz", serial="LATKZ0001")]
    printers += [Printer("Lat_Std_net", "net", "std", addr=SUBNET + ".9.2"),
                 Printer("Lat_KL3310_net", "net", "kz", addr=SUBNET + ".9.3")]
    system = System(args, build, printers, {"state": "busy"}, tool="probe")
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
        t0 = time.monotonic_ns()
        controller.set(printer, dict(system.sim_state, toner=str(value), serial=printer.serial or ""))
        t_file = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            state = file_state()
            if state and before and state[1] != before[1] or state and not before:
                t_file = time.monotonic_ns()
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


# --------------------------------------------------------------------------- cancel

def cancel_run(args, build, events=5):
    """A job printing on a network printer is cancelled in CUPS: seconds until the printer
    receives the cancel datagram (the simulator's cancel log grows)."""
    printer = Printer("Bench_Cancel_net", "net", "std", addr=SUBNET + ".9.7")
    system = System(args, build, [printer], {"state": "printing"}, hold_jobs=True, tool=None)
    times, missed = [], 0
    log_path = os.path.join(system.sim.dir, printer.addr + ".cancel.log")

    def cancels():
        try:
            return os.path.getsize(log_path)
        except OSError:
            return 0

    def processing():
        env = dict(system.cups.env(), LANG="C", LC_ALL="C")
        out = subprocess.run(["lpstat", "-p", printer.name], env=env, capture_output=True, text=True)
        return "now printing" in out.stdout
    try:
        system.start()
        for k in range(events):
            if k:
                system.cups.submit(printer.name)
            try:
                wait_for(processing, 30, step=0.2, what="a printing job")
            except TimeoutError:
                missed += 1
                continue
            time.sleep(3)  # the service has seen the job printing
            before = cancels()
            t0 = time.monotonic()
            subprocess.run(["cancel", printer.name], env=system.cups.env(), capture_output=True)
            try:
                wait_for(lambda: cancels() > before, 5, step=0.005, what="the cancel datagram")
                times.append(time.monotonic() - t0)
            except TimeoutError:
                missed += 1
    finally:
        system.stop()
    return {"times": times, "missed": missed}


# --------------------------------------------------------------------------- cost

def warm_up(args, system, printers, kind):
    """Every printer listed, every answering printer's status file written, the first
    polling pass over (network printers start off-line: a 10 s pass; a polled one is
    asked a second time when it ends), then args.warmup seconds. An overloaded system
    that does not get there within a minute is measured as it is, with a note."""
    transport, state, _, cadence = KINDS[kind]
    started = time.monotonic()
    listfile = os.path.join(system.root, "cfg", "printerlist.ini")
    wait_for(lambda: system.service_ended() or os.path.exists(listfile), 30, what="printer list file")
    notes = []

    def settle(what, done, count):
        try:
            wait_for(lambda: system.service_ended() or done(), max(1.0, started + 60 - time.monotonic()), step=0.2)
        except TimeoutError:
            notes.append("warm-up: %d of %d printers %s after a minute" % (count(), len(printers), what))

    if "silent" not in state:
        def written():
            return sum(1 for p in printers if os.path.exists(system.status_file(p)))
        settle("wrote a status file", lambda: written() == len(printers), written)
    if transport == "net" and cadence and cadence < 10:
        queries = LogTail(system.sim.query_log)

        def asked_twice():
            counts = {}
            for line in queries.lines():
                addr = line.partition(" ")[2]
                counts[addr] = counts.get(addr, 0) + 1
            return sum(1 for p in printers if counts.get(p.addr, 0) >= 2)
        settle("asked twice", lambda: asked_twice() == len(printers), asked_twice)
    time.sleep(max(0.0, started + (12.0 if transport == "net" else 2.0) - time.monotonic()))
    time.sleep(args.warmup)
    return notes


def helper_figures(pids):
    """(CPU seconds, wake-ups) so far of the processes that are still there."""
    cpu = wake = 0
    for pid in pids:
        try:
            cpu += proc_cpu(pid)[0]
            wake += proc_wakeups(pid)
        except OSError:
            continue
    return cpu, wake


def read_or_ended(system, read):
    """Figures from /proc; a process gone meanwhile is reported as the service's end
    when it was the service."""
    try:
        figures = read()
    except OSError:
        system.service_ended()
        raise
    system.service_ended()
    return figures


def cost_run(args, build, kind, count):
    transport, state, hold, _ = KINDS[kind]
    printers = make_printers(transport, count)
    system = System(args, build, printers, state, hold_jobs=hold, tool="tool")
    try:
        system.start()
        notes = warm_up(args, system, printers, kind)
        spid, tpid, cpid = system.service_pid, system.tool.pid, system.cups.proc.pid
        execs, requests, queries = LogTail(system.execlog), LogTail(system.cups.access_log), \
            LogTail(system.sim.query_log)
        s0, t0, c0 = read_or_ended(system, lambda: (proc_cpu(spid), proc_cpu(tpid), proc_cpu(cpid)))
        sw0, cw0 = read_or_ended(system, lambda: (proc_wakeups(spid), proc_wakeups(cpid)))
        # The scheduler's D-Bus notifier works for cupsd: counted with it. The bus daemon
        # is the desktop's and is only noted.
        helpers = notifier_pids(cpid)
        bus_pid = system.bus.proc.pid if system.bus else None
        n0, b0 = helper_figures(helpers), helper_figures([bus_pid] if bus_pid else [])
        for tail in (execs, requests, queries):
            tail.mark()
        w0, w0_ns = time.monotonic(), time.monotonic_ns()
        writes = count_file_writes([system.status_file(p) for p in printers], w0 + args.window)
        elapsed, w1_ns = time.monotonic() - w0, time.monotonic_ns()
        s1, t1, c1, smem, tmem = read_or_ended(system, lambda: (
            proc_cpu(spid), proc_cpu(tpid), proc_cpu(cpid), proc_mem(spid), proc_mem(tpid)))
        sw1, cw1 = read_or_ended(system, lambda: (proc_wakeups(spid), proc_wakeups(cpid)))
        n1, b1 = helper_figures(helpers), helper_figures([bus_pid] if bus_pid else [])
        per_min = 60.0 / elapsed
        notifier_cpu, notifier_wake = (n1[0] - n0[0]) * per_min, (n1[1] - n0[1]) / elapsed
        c1 = (c1[0] + n1[0] - n0[0], c1[1])
        cw1 += n1[1] - n0[1]
        if helpers:
            notes.append("cupsd's D-Bus notifier (in cupsd's figures): %.3f CPU-s/min, %.1f wake-ups/s"
                         % (notifier_cpu, notifier_wake))
        if bus_pid:
            notes.append("private system bus (not in the figures): %.3f CPU-s/min, %.1f wake-ups/s"
                         % ((b1[0] - b0[0]) * per_min, (b1[1] - b0[1]) / elapsed))
        exec_lines = execs.lines()
        sforks, snames = count_processes(exec_lines, spid)
        tforks, tnames = count_processes(exec_lines, tpid)
        ncups, ops = count_cups_requests(requests.lines())
        asked = query_times(queries.lines(), w0_ns, w1_ns)
        net = [p.addr for p in printers if p.transport == "net"]
        return {
            "kind": kind,
            "svc_cpu": (s1[0] - s0[0]) * per_min, "svc_child": (s1[1] - s0[1]) * per_min,
            "tool_cpu": (t1[0] - t0[0]) * per_min, "tool_child": (t1[1] - t0[1]) * per_min,
            "cupsd": (c1[0] - c0[0]) * per_min,
            "svc_wake": (sw1 - sw0) / elapsed, "cups_wake": (cw1 - cw0) / elapsed,
            "cups_req": ncups * per_min, "cups_ops": {k: v * per_min for k, v in ops.items()},
            "svc_mem": smem, "tool_mem": tmem,
            "svc_forks": sforks * per_min, "tool_forks": tforks * per_min, "dat_writes": writes * per_min,
            "svc_names": {k: v * per_min for k, v in snames.items()},
            "tool_names": {k: v * per_min for k, v in tnames.items()},
            # Printers the simulator was never asked twice in the window have no interval.
            "intervals": {addr: intervals(asked.get(addr, [])) for addr in net},
            "queries": {addr: len(asked.get(addr, [])) * per_min for addr in net},
            "notes": notes,
        }
    finally:
        system.stop()


def cost_attempts(args, build, kind, count):
    """(figures or None, errors): the USB emulation can fail under load; try again."""
    errors = []
    for attempt in range(args.attempts):
        try:
            return cost_run(args, build, kind, count), errors
        except (RuntimeError, TimeoutError, OSError, subprocess.CalledProcessError) as e:
            text = str(e)
            errors.append(text if len(text) <= 300 else text[:150] + " ... " + text[-150:])
            log("  %s, attempt %d failed: %s" % (build.label, attempt + 1, e))
    return None, errors


# --------------------------------------------------------------------------- the work itself

# The cadence of a ready, idle network printer: one query every 30 s.
IDLE_CADENCE = 30.0


def bare_run(args, build, kind, count):
    """The same USB transfers and datagrams as the service makes for this row, made by
    bench/bare-queries alone (no service, no scheduler, no tool): the cost of the work."""
    transport, state, _, cadence = KINDS[kind]
    printers = make_printers(transport, count)
    base = tempfile.mkdtemp(prefix="varnik-bench-bare-")
    os.chmod(base, 0o755)
    sim, testbed, proc = Simulator(build, base, [p for p in printers if p.transport == "net"], False), None, None
    try:
        argv = [build.helper("bench/bare-queries")]
        every = cadence or IDLE_CADENCE
        for p in printers:
            if p.transport == "net":
                sim.set(p, dict(state))
                argv += ["--net", "%s=%s" % (p.addr, p.family)]
            else:
                _, vid, pid = USB_IDS[p.family]
                argv += ["--usb", "%04x:%04x/%s=%s" % (vid, pid, p.serial, p.family)]
        argv += ["--net-every" if transport == "net" else "--usb-every", str(every)]
        sim.start()
        if transport == "usb":
            testbed = UsbTestbed(build, base, printers)
            for p in printers:
                testbed.set(p, dict(state, serial=p.serial))
            argv = testbed.wrap(argv)
        out = os.path.join(base, "bare.out")
        proc = start(argv, stdout=open(out, "w"), stderr=open(os.path.join(base, "bare.err"), "w"))

        def ready():
            if proc.poll() is not None:
                raise RuntimeError("bare-queries ended at start; see %s/bare.err" % base)
            with open(out) as f:
                return "ready" in f.read()
        wait_for(ready, 30, what="bare-queries")
        pid = proc.pid if transport == "net" else wait_for(lambda: child_of(proc.pid, "bare-queries"), 10, what="bare-queries under usb-testbed")
        time.sleep(args.warmup + min(every, 2.0))
        cpu0, wake0, t0 = proc_cpu(pid), proc_wakeups(pid), time.monotonic()
        time.sleep(args.window)
        cpu1, wake1, elapsed = proc_cpu(pid), proc_wakeups(pid), time.monotonic() - t0
        per_min = 60.0 / elapsed
        return {"kind": kind, "bare_cpu": (cpu1[0] - cpu0[0]) * per_min, "bare_wake": (wake1 - wake0) / elapsed,
                "queries_per_min": count * 60.0 / every}
    finally:
        stop(proc)
        sim.stop()
        shutil.rmtree(base, ignore_errors=True)


def bare_attempts(args, build, kind, count):
    errors = []
    for attempt in range(args.attempts):
        try:
            return bare_run(args, build, kind, count), errors
        except (RuntimeError, TimeoutError, OSError, subprocess.CalledProcessError) as e:
            errors.append(str(e)[:300])
            log("  bare queries, attempt %d failed: %s" % (attempt + 1, e))
    return None, errors


# --------------------------------------------------------------------------- decoder

def decoder_run(args, build):
    exe = build.helper("bench/decoder-bench")
    out = subprocess.run([exe, "0.3" if args.quick else "1.0"], capture_output=True, text=True, check=True)
    return out.stdout.rstrip("\n").splitlines()
