#!/usr/bin/env python3
"""Benchmark of printer-service and printer-tool with real parts.

Starts, in temporary roots, a private cupsd (its D-Bus notifier sending to a private
system bus), the network printer simulator, the
emulated USB printers (usb-testbed, with printer-service as its child), printer-service
and printer-tool, and prints one report:

  * event latency: printer state changed -> status file rewritten -> tool table cell
    changed (p50/p95 over N events) for a USB and a busy network printer of each family;
  * cost per minute with 1, 10 and 50 printers in each state that sets a different
    polling cadence, and with 200 busy network printers: CPU time of printer-service,
    printer-tool and cupsd, requests cupsd served, processes started, resident memory,
    status file writes, and the intervals at which the simulator was asked;
  * decoder throughput (bench/decoder-bench);
  * the targets, met or not.

With --baseline DIR every scenario runs twice, first with printer-service, printer-tool
and tool-probe of the build in DIR (today's), then with those of --build-dir, and the
report shows both side by side. fixtures.py starts the parts, measuring.py reads the
figures, scenarios.py runs the scenarios, report.py prints.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixtures import Desktop, Build, log, stop_all                      # noqa: E402
from measuring import load_average                              # noqa: E402
from report import cancel_lines, cost_lines, latency_lines, target_lines     # noqa: E402
from scenarios import KINDS, bare_attempts, cancel_run, cost_attempts, decoder_run, latency_run  # noqa: E402


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--baseline", metavar="DIR", help="build of today's programs, measured beside --build-dir")
    ap.add_argument("--quick", action="store_true", help="short windows, fewer events")
    ap.add_argument("--sizes", default="1,10,50", help="printer counts (default 1,10,50)")
    ap.add_argument("--busy-sizes", default="200", help="counts of busy network printers (default 200)")
    ap.add_argument("--kinds", default=",".join(KINDS), help="printer states, comma-separated")
    ap.add_argument("--window", type=float, default=None, help="seconds per cost measurement")
    ap.add_argument("--warmup", type=float, default=None, help="seconds after warm-up conditions")
    ap.add_argument("--events", type=int, default=None, help="latency events per printer")
    ap.add_argument("--attempts", type=int, default=3, help="tries per cost scenario and build")
    ap.add_argument("--only", choices=["latency", "cancel", "cost", "decoder"], action="append")
    ap.add_argument("--no-usb", action="store_true", help="leave out the emulated USB printers")
    ap.add_argument("--no-tray", action="store_true",
                    help="printer-tool on Qt's offscreen platform instead of Xvfb with a tray")
    ap.add_argument("--keep", action="store_true", help="keep the temporary roots")
    ap.add_argument("--no-system-bus", action="store_true",
                    help="no private system bus: the scheduler's D-Bus signals reach nobody")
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
    return args


def plan(args):
    """(kind, count) of every cost scenario, in the order they run."""
    sizes = [int(x) for x in args.sizes.split(",") if x]
    busy = [int(x) for x in args.busy_sizes.split(",") if x]
    kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        sys.exit("unknown --kinds: %s (known: %s)" % (", ".join(unknown), ", ".join(KINDS)))
    if args.no_usb:
        kinds = [k for k in kinds if k != "usb"]
    return [(k, n) for k in kinds for n in (busy if k == "net busy" else sizes)]


def main():
    args = parse_args()
    builds = [Build("after" if args.baseline else "this", args.build_dir, args.build_dir)]
    if args.baseline:
        builds.insert(0, Build("today", os.path.abspath(args.baseline), args.build_dir))
    labels = [b.label for b in builds]
    only = set(args.only or ["latency", "cancel", "cost", "decoder"])

    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: (stop_all(), sys.exit(130)))

    started = time.monotonic()
    command = " ".join(a for a in sys.argv[1:])
    report = ["command: bench/run.sh " + command,
              "builds: " + ", ".join("%s = %s" % (b.label, b.programs) for b in builds),
              "machine: %d CPUs, load average at start %s" % (os.cpu_count(), load_average()),
              "printer-tool: " + ("Qt's offscreen platform, no tray (its window shows)" if args.no_tray or not Desktop.available()
                                  else "started with -hide on Xvfb with a tray (docked, window hidden)"), ""]
    results = {"latency": {}, "cost": [], "cancel": {}}
    try:
        if "latency" in only:
            for b in builds:
                log("latency, %s: %d events per printer ..." % (b.label, args.events))
                try:
                    results["latency"][b.label] = latency_run(args, b)
                except (RuntimeError, TimeoutError, OSError, subprocess.CalledProcessError) as e:
                    log("  latency, %s failed: %s" % (b.label, e))
            report += latency_lines(results["latency"], labels)
        if "cancel" in only:
            for b in builds:
                log("cancel, %s ..." % b.label)
                try:
                    results["cancel"][b.label] = cancel_run(args, b)
                except (RuntimeError, TimeoutError, OSError, subprocess.CalledProcessError) as e:
                    log("  cancel, %s failed: %s" % (b.label, e))
            report += cancel_lines(results["cancel"], labels)
        if "cost" in only:
            for kind, n in plan(args):
                by_label = {}
                for b in builds:
                    log("cost: %s, %d printers, %s ..." % (kind, n, b.label))
                    by_label[b.label] = cost_attempts(args, b, kind, n)
                log("cost: %s, %d printers, the queries alone ..." % (kind, n))
                by_label["bare"] = bare_attempts(args, builds[-1], kind, n)
                results["cost"].append((kind, n, by_label))
            report += cost_lines(results["cost"], labels)
        if "decoder" in only:
            report.append("Decoder throughput (one thread, %s)" % builds[-1].label)
            report += decoder_run(args, builds[-1])
            report.append("")
    finally:
        stop_all()
    report += target_lines(results, labels, [int(x) for x in args.busy_sizes.split(",") if x])
    report.append("load average at end %s; total benchmark time: %.0f s" % (
        load_average(), time.monotonic() - started))
    print("\n".join(report))


if __name__ == "__main__":
    main()
