"""The printed report: one block per scenario with a line per build (today's and this
one's, from the same run), then the targets with both builds' figures side by side."""

import math

from measuring import pct
from scenarios import KINDS

NAN = float("nan")


def fmt(value, spec="%.2f", width=8):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-".rjust(width)
    return (spec % value).rjust(width)


# --------------------------------------------------------------------------- latency

def latency_lines(latency, labels):
    """latency: {label: (printers, {name: {"file", "table", "missed"}})}"""
    lines = ["Event latency (printer state change -> status file -> tool table cell), seconds",
             "%-16s %-4s %-4s %-6s %7s %7s %7s %7s %6s" % (
                 "printer", "link", "fam", "build", "file50", "file95", "table50", "table95", "missed")]
    names = []
    for label in labels:
        for p in latency.get(label, ([], {}))[0]:
            if (p.name, p.transport, p.family) not in names:
                names.append((p.name, p.transport, p.family))
    for name, transport, family in names:
        for i, label in enumerate(labels):
            r = latency.get(label, ([], {}))[1].get(name)
            head = "%-16s %-4s %-4s" % (name, transport, family) if i == 0 else " " * 26
            if r is None:
                lines.append("%s %-6s failed" % (head, label))
                continue
            lines.append("%s %-6s %s %s %s %s %6d" % (
                head, label, fmt(pct(r["file"], 50), "%.3f", 7), fmt(pct(r["file"], 95), "%.3f", 7),
                fmt(pct(r["table"], 50), "%.3f", 7), fmt(pct(r["table"], 95), "%.3f", 7), r["missed"]))
    return lines + [""]


# --------------------------------------------------------------------------- cancel

def cancel_lines(cancel, labels):
    lines = ["Cancel (a printing job cancelled in CUPS -> the printer receives the cancel), seconds",
             "%-6s %7s %7s %7s %6s" % ("build", "p50", "p95", "max", "missed")]
    for label in labels:
        r = cancel.get(label)
        if r is None:
            lines.append("%-6s failed" % label)
            continue
        lines.append("%-6s %s %s %s %6d" % (label, fmt(pct(r["times"], 50), "%.3f", 7), fmt(pct(r["times"], 95), "%.3f", 7),
                                           fmt(max(r["times"]) if r["times"] else None, "%.3f", 7), r["missed"]))
    return lines + [""]


# --------------------------------------------------------------------------- cost

def interval_summary(r):
    """(p50, max, share within 10 % of the cadence, printers never asked twice)."""
    cadence = KINDS[r["kind"]][3]
    all_intervals = [x for xs in r["intervals"].values() for x in xs]
    unasked = sum(1 for xs in r["intervals"].values() if not xs)
    if not cadence or not all_intervals:
        return NAN, NAN, NAN, unasked
    within = sum(1 for x in all_intervals if abs(x - cadence) <= 0.1 * cadence)
    return pct(all_intervals, 50), max(all_intervals), 100.0 * within / len(all_intervals), unasked


COST_HEAD = ("%-14s %4s %-6s|%7s %7s %7s %8s %6s|%8s %7s|%7s %6s|%6s %6s|%6s|%6s %6s %5s|%6s %6s" % (
    "state", "n", "build", "svc", "svc chl", "cupsd", "svc+cups", "x bare", "CUPS req", "svc prc",
    "tool", "tl prc", "svc", "tool", "dat w", "intv50", "intvmx", "±10%", "wk svc", "wk cup"))


def bare_of(by_label):
    return by_label.get("bare", (None,))[0]


def cost_lines(cost, labels):
    """cost: [(kind, n, {label: (figures or None, errors)})]"""
    lines = ["Cost per minute of wall time: CPU s/min (svc = printer-service's own, svc chl = the "
             "processes it waited for, cupsd), CUPS requests served/min, processes started/min (prc), "
             "resident memory MB (rss), status file writes/min (dat w), status query interval "
             "(p50, max, share within 10 % of the cadence) seen by the simulator, wake-ups/s of all threads "
             "(context switches: wk svc, wk cup); x bare = service + cupsd against the same queries made "
             "alone (bench/bare-queries), whose own line is \"bare\"",
             COST_HEAD]
    for kind, n, by_label in cost:
        bare = bare_of(by_label)
        for i, label in enumerate(labels):
            r, errors = by_label.get(label, (None, ["not run"]))
            head = "%-14s %4d" % (kind, n) if i == 0 else " " * 19
            if r is None:
                lines.append("%s %-6s| failed %d times; last: %s" % (head, label, len(errors), errors[-1]))
                continue
            p50, worst, within, unasked = interval_summary(r)
            ratio = service_and_cups(r) / bare["bare_cpu"] if bare and bare["bare_cpu"] > 0 else None
            lines.append("%s %-6s|%s %s %s %s %s|%s %s|%s %s|%s %s|%s|%s %s %s|%s %s" % (
                head, label, fmt(r["svc_cpu"], width=7), fmt(r["svc_child"], width=7), fmt(r["cupsd"], width=7),
                fmt(service_and_cups(r), width=8), fmt(ratio, "%.1f", 6), fmt(r["cups_req"], "%.0f"),
                fmt(r["svc_forks"], "%.0f", 7),
                fmt(r["tool_cpu"], width=7), fmt(r["tool_forks"], "%.0f", 6), fmt(r["svc_mem"]["rss"], "%.1f", 6),
                fmt(r["tool_mem"]["rss"], "%.1f", 6), fmt(r["dat_writes"], "%.0f", 6), fmt(p50, "%.3f", 6),
                fmt(worst, "%.2f", 6), fmt(within, "%.0f%%", 5), fmt(r.get("svc_wake"), "%.1f", 6),
                fmt(r.get("cups_wake"), "%.1f", 6)))
            details = []
            if errors:
                details.append("%d failed attempt(s) before: %s" % (len(errors), errors[-1]))
            details += r["notes"]
            if unasked and KINDS[kind][3]:
                details.append("%d printers not asked twice in the window" % unasked)
            if r["queries"] and any(r["queries"].values()):
                rates = list(r["queries"].values())
                details.append("status queries per printer/min: mean %.1f, least %.1f" % (
                    sum(rates) / len(rates), min(rates)))
            details.append("memory MB (own + files; unique, proportional): service %.1f + %.1f; %.1f, %.1f, "
                           "tool %.1f + %.1f; %.1f, %.1f" % (
                               r["svc_mem"]["anon"], r["svc_mem"]["file"], r["svc_mem"].get("uss", float("nan")),
                               r["svc_mem"].get("pss", float("nan")), r["tool_mem"]["anon"], r["tool_mem"]["file"],
                               r["tool_mem"].get("uss", float("nan")), r["tool_mem"].get("pss", float("nan"))))
            ops = sorted(r["cups_ops"].items(), key=lambda kv: -kv[1])
            if ops:
                details.append("CUPS requests/min: " + ", ".join("%s %.0f" % kv for kv in ops[:4]))
            for who, key in (("service", "svc_names"), ("tool", "tool_names")):
                if r[key]:
                    details.append("%s runs/min: %s" % (who, ", ".join("%s %.0f" % kv for kv in sorted(r[key].items()))))
            lines += ["%s   %s" % (" " * 25, d) for d in details]
        if "bare" in by_label:
            errors = by_label["bare"][1]
            if bare:
                lines.append("%s %-6s|%s %s %s %s %s|%s|%s" % (
                    " " * 19, "bare", fmt(bare["bare_cpu"], width=7), fmt(None, width=7), fmt(None, width=7),
                    fmt(bare["bare_cpu"], width=8), fmt(1.0, "%.1f", 6),
                    "%.0f queries/min alone" % bare["queries_per_min"], " wake-ups/s %.1f" % bare["bare_wake"]))
            else:
                lines.append("%s %-6s| failed: %s" % (" " * 19, "bare", errors[-1] if errors else "not run"))
    return lines + [""]


def service_and_cups(r):
    return r["svc_cpu"] + r["svc_child"] + r["cupsd"]


# --------------------------------------------------------------------------- targets

def find(cost, kind, n, label):
    for k, size, by_label in cost:
        if k == kind and size == n:
            return by_label.get(label, (None, []))[0]
    return None


def latency_p95(latency, label, transport):
    """The worst p95 to the table over the printers of a link, and the events missed."""
    printers, results = latency.get(label, ([], {}))
    worst, missed, seen = NAN, 0, False
    for p in printers:
        if p.transport != transport:
            continue
        r = results[p.name]
        seen = True
        missed += r["missed"]
        value = pct(r["table"], 95)
        if math.isnan(worst) or not math.isnan(value) and value > worst:
            worst = value
    return (worst, missed) if seen else (None, 0)


def target_lines(results, labels, busy_sizes):
    """One line per target: the goal, each build's figure, and whether this build meets it."""
    cost, latency = results.get("cost", []), results.get("latency", {})
    this = labels[-1]
    rows = []

    def row(what, goal, values, met):
        verdict = met if isinstance(met, str) else "met" if met else "NOT met" if met is not None else "no figure"
        rows.append((what, goal, values, verdict))

    for kind, n, limit in (("usb", 1, 0.10), ("usb", 10, 0.5), ("usb", 50, 2.5), ("net ready idle", 1, 0.05),
                           ("net ready idle", 50, 0.15), ("net printing", 50, 0.8)):
        figures = {l: find(cost, kind, n, l) for l in labels}
        values = {l: service_and_cups(r) if r else None for l, r in figures.items()}
        row("%d %s: service + cupsd CPU s/min" % (n, kind), "<= %.2f" % limit, values,
            None if values[this] is None else values[this] <= limit)
    figures = {l: find(cost, "net ready idle", 1, l) for l in labels}
    values = {l: (r["svc_wake"] + r["cups_wake"]) if r and "svc_wake" in r else None for l, r in figures.items()}
    row("1 net ready idle: wake-ups/s, service + cupsd", "<= 2", values,
        None if values[this] is None else values[this] <= 2.0)
    forks = {l: max((by[l][0]["svc_forks"] for _, _, by in cost if by.get(l, (None,))[0]), default=None)
             for l in labels}
    row("processes started by the service/min (most of a row)", "0", forks,
        None if forks[this] is None else forks[this] == 0)
    for n in (10, 50):
        values = {l: ("figures" if find(cost, "usb", n, l) else "failed") for l in labels}
        ran = any(k == "usb" and size == n for k, size, _ in cost)
        row("usb, %d emulated printers" % n, "figures", values if ran else {l: None for l in labels},
            (values[this] == "figures") if ran else None)
    for n in busy_sizes:
        values, met = {}, None
        for l in labels:
            r = find(cost, "net busy", n, l)
            if r is None:
                values[l] = None
                continue
            _, worst, within, unasked = interval_summary(r)
            values[l] = "%s, max %s%s" % (fmt(within, "%.0f%%", 0), fmt(worst, "%.2f s", 0),
                                          ", %d not asked twice" % unasked if unasked else "")
            if l == this:
                met = not unasked and within == 100.0
        row("%d busy net: queries within 10 %% of 1 s" % n, "100%", values, met)
    for transport, limit in (("usb", 1.5), ("net", 0.95)):
        values, met = {}, None
        for l in labels:
            worst, missed = latency_p95(latency, l, transport)
            values[l] = None if worst is None else "%s%s" % (fmt(worst, "%.2f s", 0),
                                                             ", %d missed" % missed if missed else "")
            if l == this and worst is not None:
                met = not missed and worst <= limit
        row("p95 change -> tool cell, busy %s" % transport, "<= %.1f s" % limit, values, met)
    if len(labels) > 1:
        for who in ("svc", "tool"):
            name = "printer-service" if who == "svc" else "printer-tool"
            for part, what in (("rss", "resident memory"), ("anon", "  of it its own (not mapped files)"),
                               ("uss", "  unique to it (not shared with any process)"),
                               ("pss", "  its proportional share of shared pages")):
                diffs = []
                for _, _, by in cost:
                    before, after = by.get(labels[0], (None,))[0], by.get(this, (None,))[0]
                    if before and after and part in before[who + "_mem"] and part in after[who + "_mem"]:
                        diffs.append(after[who + "_mem"][part] - before[who + "_mem"][part])
                values = {labels[0]: "-", this: ("%+.1f MB (most)" % max(diffs)) if diffs else None}
                row("%s of %s vs today" % (what, name) if part == "rss" else what,
                    "<= +2 MB" if part == "rss" else "", values,
                    ((max(diffs) <= 2.0) if diffs else None) if part == "rss" else "info")
    cancel = results.get("cancel", {})
    if cancel:
        values = {l: (max(cancel[l]["times"]) if cancel.get(l) and cancel[l]["times"] else None) for l in labels}
        r = cancel.get(this)
        row("cancel in CUPS -> printer, slowest of 5", "<= 0.5 s", values,
            None if not r or not r["times"] else (not r["missed"] and max(r["times"]) <= 0.5))
    figures = {l: find(cost, "usb", 50, l) for l in labels}
    values = {l: r["svc_mem"]["hwm"] if r else None for l, r in figures.items()}
    row("50 usb: memory peak of the service, MB", "< 20", values,
        None if values[this] is None else values[this] < 20)
    largest = max((size for k, size, _ in cost if k != "net busy"), default=None)
    for kind, size, by in cost:
        r = by.get(this, (None,))[0]
        if size == largest and r:
            row("memory peak, %d %s: service, tool MB" % (size, kind), "< 20, < 80",
                {l: ("%.1f, %.1f" % (by[l][0]["svc_mem"]["hwm"], by[l][0]["tool_mem"]["hwm"])) if by.get(l, (None,))[0] else None
                 for l in labels}, r["svc_mem"]["hwm"] < 20 and r["tool_mem"]["hwm"] < 80)

    def cell(v):
        return "-" if v is None else (("%.2f" % v) if isinstance(v, float) else str(v))

    lines = ["Targets (verdict for %s)" % this,
             "%-58s %-10s " % ("target", "goal") + " ".join("%-22s" % l for l in labels) + " verdict"]
    for what, goal, values, verdict in rows:
        lines.append("%-58s %-10s " % (what, goal) + " ".join("%-22s" % cell(values.get(l)) for l in labels)
                     + " " + verdict)
    return lines + [""]
