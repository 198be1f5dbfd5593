#!/usr/bin/env python3
"""What makes bench/report.py fail: each case changes one thing in the results of a clean
run and names the exit status and the failure line it must give."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report.py")
FRAME = "/width:64/height:48/bits:8"
HEADER = "case\thost calls\tallocations\tresult"


def run(name, ratio=None, run_type="iteration", aggregate=None, **fields):
    made = {"name": name, "run_name": name, "run_type": run_type, "cpu_time": 1000.0,
            "time_unit": "ns", **fields}
    if aggregate:
        made["name"] += "_" + aggregate
        made["aggregate_name"] = aggregate
    if ratio is not None:
        made["ratio"] = ratio
    return made


def clean_runs():
    return [run("BM_ClassicRender" + FRAME, ratio=1.004),
            run("BM_SmartRender" + FRAME, ratio=1.006),
            run("BM_HostCopy" + FRAME),
            run("BM_Command/about"),
            run("BM_Command/render")]


# The columns of a counted case: host calls, allocations, result.
CALLS, ALLOCATIONS, RESULT = range(3)


def clean_counts():
    return {"about": [3, 0, 0], "render": [1, 0, 0],
            "classic render 64x48 8-bit": [1, 0, 0], "smart render 64x48 8-bit": [4, 0, 0]}


def repeated(runs):
    """The runs as a full run gives them: repetitions, then their min and median."""
    out = []
    for r in runs:
        out += [r, r]
        out.append(run(r["name"], run_type="aggregate", aggregate="min"))
        out.append(run(r["name"], ratio=r.get("ratio"), run_type="aggregate",
                       aggregate="median"))
    return out


def ended_with_error(runs):
    runs[3].update(error_occurred=True, error_message="error 7")


def slow_render(runs):
    runs[1]["ratio"] = 1.02


def without_ratio(runs):
    del runs[0]["ratio"]


def set_count(case, column, value):
    def change(counts):
        counts[case][column] = value
    return change


# (what, change to the runs, change to the counts, smoke run, exit status, failure line)
CASES = [
    ("clean smoke run", None, None, True, 0, None),
    ("clean full run", None, None, False, 0, None),
    ("a benchmark ended with an error", ended_with_error, None, True, 1,
     "failed: BM_Command/about ended with error 7"),
    ("a benchmark did not run", lambda runs: runs.pop(4), None, True, 1,
     "failed: BM_Command/render did not run"),
    ("a benchmark with no count", lambda runs: runs.append(run("BM_Command/other")), None, True,
     1, "failed: BM_Command/other has no case in the cost run"),
    ("a render benchmark without its ratio", without_ratio, None, True, 1,
     "failed: BM_ClassicRender" + FRAME + " has no ratio"),
    ("a command returned an error in the cost run", None, set_count("about", RESULT, 7), True, 1,
     "failed: about returned error 7 in the cost run"),
    ("an allocation, also in a smoke run", None, set_count("render", ALLOCATIONS, 2), True, 1,
     "failed: render allocated 2 times"),
    ("no case counted", lambda runs: runs.clear(), lambda counts: counts.clear(), True, 1,
     "failed: the cost run counted no case"),
    ("a render path above the ratio goal", slow_render, None, False, 1,
     "failed: smart pre-render + render 64×48 8-bit: render / host copy 1.0200 above the goal"),
    ("a render path above the ratio goal in a smoke run", slow_render, None, True, 0, None),
]


class ReportFails(unittest.TestCase):
    def report(self, runs, counts, smoke, *extra):
        with tempfile.TemporaryDirectory() as directory:
            bench = os.path.join(directory, "bench.json")
            with open(bench, "w") as f:
                json.dump({"benchmarks": runs}, f)
            counted = os.path.join(directory, "counts.tsv")
            with open(counted, "w") as f:
                f.write("\n".join([HEADER] + ["\t".join([case] + [str(v) for v in values])
                                              for case, values in counts.items()]) + "\n")
            arguments = ["--bench", bench, "--counts", counted] + (["--smoke"] if smoke else [])
            return subprocess.run([sys.executable, REPORT, *arguments, *extra],
                                  capture_output=True, text=True)

    def test_each_case_gives_its_exit_status_and_failure(self):
        for what, change_runs, change_counts, smoke, status, failure in CASES:
            with self.subTest(what):
                runs, counts = clean_runs(), clean_counts()
                if change_runs:
                    change_runs(runs)
                if change_counts:
                    change_counts(counts)
                done = self.report(runs if smoke else repeated(runs), counts, smoke)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                if failure:
                    self.assertIn(failure, done.stderr)
                else:
                    self.assertNotIn("failed:", done.stderr)

    def test_a_case_without_its_callgrind_dump_fails(self):
        with tempfile.TemporaryDirectory() as dumps:
            done = self.report(repeated(clean_runs()), clean_counts(), False,
                               "--callgrind", dumps)
        self.assertEqual(done.returncode, 1)
        self.assertIn("failed: about has no callgrind dump", done.stderr)

    def test_a_count_line_it_cannot_read_fails(self):
        counts = clean_counts()
        counts["about"][CALLS] = "three"
        done = self.report(clean_runs(), counts, True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("not a case with three counts", done.stderr)


if __name__ == "__main__":
    unittest.main()
