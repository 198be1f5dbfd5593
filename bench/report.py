#!/usr/bin/env python3
"""Prints one table of the plug-in's cost from the benchmark results (Google Benchmark
JSON), the counts of the cost run (host calls, allocations) and its callgrind dumps.

Exits with 1 when a figure is wrong or missing: a command that returned an error, a
benchmark that ended with an error or did not run, a case the cost run did not count, a
heap allocation in a command, and (not in a smoke run, whose times are too short) a render
path slower than the ratio goal allows."""

import argparse
import glob
import json
import os
import re
import subprocess
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# A cost case of a render path on one frame, as the cost run names it.
FRAME_CASE = re.compile(r"(classic|smart) render (\d+)x(\d+) (\d+)-bit$")


def read_runs(paths):
    """Of every benchmark run name: the best (minimum) CPU time in ns and the median of
    its ratio counter over the repetitions; without repetitions, those of its one run.
    And apart, of every run that ended with an error, its message."""
    single, aggregate, errors = {}, {}, {}
    for path in paths or []:
        with open(path) as f:
            runs = json.load(f).get("benchmarks", [])
        for run in runs:
            name = run.get("run_name", run["name"])
            if run.get("error_occurred"):
                errors[name] = run.get("error_message", "error")
                continue
            ns = run["cpu_time"] * UNIT_NS[run.get("time_unit", "ns")]
            if run.get("run_type") == "aggregate":
                kept = aggregate.setdefault(name, {})
                if run.get("aggregate_name") == "min":
                    kept["ns"] = ns
                elif run.get("aggregate_name") == "median" and "ratio" in run:
                    kept["ratio"] = run["ratio"]
            else:
                single[name] = {"ns": ns, "ratio": run.get("ratio")}
    for name, kept in aggregate.items():
        single.setdefault(name, {}).update(kept)
    return single, errors


def read_counts(path):
    counts = {}
    with open(path) as f:
        lines = f.read().splitlines()
    if lines[:1] != ["case\thost calls\tallocations\tresult"]:
        sys.exit(f"{path}: not the output of notchcraft_cost")
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != 4 or not all(re.fullmatch(r"-?\d+", f) for f in fields[1:]):
            sys.exit(f"{path}:{number}: not a case with three counts: {line!r}")
        counts[fields[0]] = {"calls": int(fields[1]), "allocations": int(fields[2]),
                             "result": int(fields[3])}
    return counts


def expected_benchmarks(counts):
    """The benchmark runs that the counted cases call for: of every frame its two render
    paths and the host copy, and one run per command case."""
    names = []
    for case in counts:
        found = FRAME_CASE.match(case)
        if found:
            path, width, height, bits = found.groups()
            suffix = f"/width:{width}/height:{height}/bits:{bits}"
            render = "BM_ClassicRender" if path == "classic" else "BM_SmartRender"
            names += [render + suffix, "BM_HostCopy" + suffix]
        else:
            names.append("BM_Command/" + case)
    return list(dict.fromkeys(names))


def read_callgrind(directory, module):
    """Per dump, keyed by its trigger name: instructions executed in the module itself,
    and in library code that the module called directly (the host's callbacks excluded)."""
    costs = {}
    for path in glob.glob(os.path.join(directory, "*.out.*")):
        name, obj, called, in_call = None, None, None, None
        own, library = 0, 0
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.rstrip("\n")[len("desc: Trigger: Client Request: "):]
                elif line.startswith("ob="):
                    obj = line[3:].strip()
                elif line.startswith("cob="):
                    called = line[4:].strip()
                elif line.startswith("calls="):
                    in_call = called or obj
                    called = None
                elif line[:1].isdigit() or line[:1] in "+-*":
                    fields = line.split()
                    cost = int(fields[1]) if len(fields) > 1 else 0
                    from_module = obj is not None and obj.endswith(module)
                    if in_call is not None:
                        if from_module and not in_call.endswith(module) and is_library(in_call):
                            library += cost
                        in_call = None
                    elif from_module:
                        own += cost
        if name:
            costs[name] = {"own": own, "library": library}
    return costs


def is_library(path):
    return re.search(r"/lib[^/]*\.so(\.[0-9]+)*$", path) is not None


def time_text(ns):
    if ns is None:
        return "—"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def number(value):
    return "—" if value is None else f"{value:,}"


def machine(root):
    model = "?"
    try:
        model = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        model = next(l.split(":", 1)[1].strip() for l in model.splitlines()
                     if l.startswith("Model name"))
    except (OSError, StopIteration):
        pass
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "?"
    dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    version = "?"
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        found = re.search(r"project\(Notchcraft VERSION ([0-9.]+)", f.read())
        if found:
            version = found.group(1)
    return (f"Machine: nproc {os.cpu_count()}, {model}. Notchcraft {version}, commit {commit}"
            f"{' with local changes' if dirty else ''}.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", action="append", help="Google Benchmark JSON output")
    parser.add_argument("--counts", required=True, help="output of notchcraft_cost")
    parser.add_argument("--callgrind", help="directory of the cost run's callgrind dumps")
    parser.add_argument("--module", default="Notchcraft.so")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    parser.add_argument("--ratio-goal", type=float, default=1.01)
    parser.add_argument("--smoke", action="store_true", help="times from a very short run")
    args = parser.parse_args()

    runs, errors = read_runs(args.bench)
    counts = read_counts(args.counts)
    costs = read_callgrind(args.callgrind, args.module) if args.callgrind else {}
    expected = expected_benchmarks(counts)

    rows = []
    ratios = []

    def row(label, case, bench=None, ratio=None, plugin=True):
        count = counts.get(case) if plugin else None
        cost = costs.get(case) if plugin else None
        own = cost["own"] if cost else None
        calls = count["calls"] if count else None
        per_call = f"{own / calls:.1f}" if own is not None and calls else "—"
        time = "error" if bench in errors else time_text(runs.get(bench, {}).get("ns"))
        rows.append([label, time, ratio or "—", number(own),
                     number(cost["library"] if cost else None), number(calls), per_call,
                     number(count["allocations"] if count else None)])

    frames = dict.fromkeys(tuple(int(g) for g in found.groups()[1:])
                           for found in map(FRAME_CASE.match, counts) if found)
    for width, height, bits in frames:
        suffix = f"/width:{width}/height:{height}/bits:{bits}"
        case = f"{width}x{height} {bits}-bit"
        shown = f"{width}×{height} {'32-bit float' if bits == 32 else f'{bits}-bit'}"
        for bench, label, cost_case in (
                ("BM_ClassicRender", "classic render", "classic render"),
                ("BM_SmartRender", "smart pre-render + render", "smart render")):
            ratio = runs.get(bench + suffix, {}).get("ratio")
            if ratio:
                ratios.append((f"{label} {shown}", ratio))
            row(f"{label}, {shown}", f"{cost_case} {case}", bench + suffix,
                f"{ratio:.4f}" if ratio else None)
        row(f"host copy alone, {shown}", None, "BM_HostCopy" + suffix, "1", plugin=False)

    for case in counts:
        if FRAME_CASE.match(case):
            continue
        row(case, case, "BM_Command/" + case)

    header = ["command / case", "time", "ratio", "module instructions",
              "library instructions", "host calls", "instructions per host call",
              "allocations"]
    print(machine(args.root))
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()

    failures = []
    if not counts:
        failures.append("the cost run counted no case")
    failures += [f"{case} returned error {c['result']} in the cost run"
                 for case, c in counts.items() if c["result"]]
    failures += [f"{name} ended with {message}" for name, message in errors.items()]
    failures += [f"{name} did not run" for name in expected
                 if name not in runs and name not in errors]
    failures += [f"{name} has no case in the cost run" for name in runs if name not in expected]
    failures += [f"{name} has no ratio" for name in expected
                 if name.startswith(("BM_ClassicRender", "BM_SmartRender"))
                 and name in runs and not runs[name].get("ratio")]
    if args.callgrind:
        failures += [f"{case} has no callgrind dump" for case in counts if case not in costs]

    if args.smoke:
        print("Smoke run: the times are too short to measure anything, and the render / host "
              "copy goal is left to the full run.")
    elif ratios:
        worst = max(ratios, key=lambda item: item[1])
        verdict = "met" if worst[1] <= args.ratio_goal else "NOT met"
        print(f"Render / host copy: at most {worst[1]:.4f} ({worst[0]}); "
              f"goal ≤ {args.ratio_goal}: {verdict}.")
        failures += [f"{label}: render / host copy {ratio:.4f} above the goal {args.ratio_goal}"
                     for label, ratio in ratios if ratio > args.ratio_goal]
    allocating = [case for case, c in counts.items() if c["allocations"]]
    print("Allocations in the plug-in: " +
          ("none in any command." if not allocating else "in " + ", ".join(allocating) + "."))
    # An allocation count repeats exactly: unlike a time, it is a goal also in a smoke run.
    failures += [f"{case} allocated {counts[case]['allocations']} times" for case in allocating]

    for failure in failures:
        print(f"failed: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
