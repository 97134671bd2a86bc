#!/usr/bin/env python3
"""Turns Google Benchmark JSON files of r7qx_bench into the cost table with its targets.

  bench_report.py RUN.json...                   one revision: medians over the files
  bench_report.py --ab OLD.json... -- NEW.json...  two revisions side by side, medians per side
"""
import json
import statistics
import sys

# (label, how to read it, unit, target, target text)
COST = "BM_EngineCost/sound:{}/mode:{}/block:{}"
CONSTRUCT = "BM_EngineConstructAndPrepare"
ROWS = [
    ("default, MIDI In, 64", ("cpu", COST.format(0, 0, 64)), "s/s", 0.005),
    ("default, MIDI In, 512", ("cpu", COST.format(0, 0, 512)), "s/s", 0.005),
    ("every stage, MIDI In, 64", ("cpu", COST.format(1, 0, 64)), "s/s", 0.010),
    ("every stage, MIDI In, 512", ("cpu", COST.format(1, 0, 512)), "s/s", 0.010),
    ("voice alone (ladder)", ("ns_frame", "BM_VoiceFrame/0"), "ns/frame", 100.0),
    ("Arp + lane / MIDI In (default, 64)", ("ratio", COST.format(0, 1, 64), COST.format(0, 0, 64)), "x", 1.10),
    ("Arp + lane / MIDI In (every stage, 64)", ("ratio", COST.format(1, 1, 64), COST.format(1, 0, 64)), "x", 1.10),
    ("after 10 s silence / playing (default)", ("ratio", "BM_EngineSilence/sound:0", COST.format(0, 0, 64)), "x", 1.10),
    ("after 10 s silence / playing (every stage)", ("ratio", "BM_EngineSilence/sound:1", COST.format(1, 0, 64)), "x", 1.10),
    ("engine construction and prepare", ("ms", CONSTRUCT), "ms", 5.0),
    ("  pages it touches (minor page faults)", ("counter", CONSTRUCT, "minflt"), "pages", None),
]


def load(paths):
    """name -> list of result dicts, one per file."""
    runs = {}
    for p in paths:
        with open(p) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            # A fixed iteration count shows in the name ("/iterations:12"); older revisions ran
            # without one, so both read as the same benchmark.
            name = b["name"].split("/iterations:")[0]
            runs.setdefault(name, []).append(b)
    return runs


def value(runs, how):
    """Median over the files of the row's measure, or None."""
    kind = how[0]

    def per_file(name, read):
        return [read(b) for b in runs.get(name, [])]

    if kind == "cpu":
        xs = per_file(how[1], lambda b: b["cpu_s_per_s"])
    elif kind == "ns_frame":
        xs = per_file(how[1], lambda b: b["frame"] * 1e9)
    elif kind == "counter":
        xs = [x for x in per_file(how[1], lambda b: b.get(how[2])) if x is not None]
    elif kind == "ms":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
        xs = per_file(how[1], lambda b: b["cpu_time"] * scale[b.get("time_unit", "ns")])
    else:  # ratio of two cost figures, file by file (both come from the same run)
        a = per_file(how[1], lambda b: b["cpu_s_per_s"])
        b = per_file(how[2], lambda b: b["cpu_s_per_s"])
        xs = [x / y for x, y in zip(a, b) if y > 0]
    return statistics.median(xs) if xs else None


def fmt(x, unit):
    if x is None:
        return "-"
    if unit == "s/s":
        return f"{x:.5f}"
    if unit == "pages":
        return f"{x:.0f}"
    if unit in ("ns/frame", "ms"):
        return f"{x:.1f}"
    return f"{x:.3f}"


def main(argv):
    if argv and argv[0] == "--ab":
        sep = argv.index("--")
        old, new = load(argv[1:sep]), load(argv[sep + 1:])
        rounds = min(len(argv[1:sep]), len(argv[sep + 1:]))
        print(f"A/B, median of {rounds} interleaved rounds")
        print(f"{'measure':44} {'unit':9} {'old':>10} {'new':>10} {'new/old':>8} {'target':>8}  met")
        for label, how, unit, target in ROWS:
            o, n = value(old, how), value(new, how)
            ratio = f"{n / o:.3f}" if (o and n) else "-"
            met = "-" if n is None or target is None else ("yes" if n <= target else "NO")
            print(f"{label:44} {unit:9} {fmt(o, unit):>10} {fmt(n, unit):>10} {ratio:>8} {fmt(target, unit):>8}  {met}")
        return 0
    runs = load(argv)
    print(f"{'measure':44} {'unit':9} {'measured':>10} {'target':>8}  met")
    for label, how, unit, target in ROWS:
        v = value(runs, how)
        met = "-" if v is None or target is None else ("yes" if v <= target else "NO")
        print(f"{label:44} {unit:9} {fmt(v, unit):>10} {fmt(target, unit):>8}  {met}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
