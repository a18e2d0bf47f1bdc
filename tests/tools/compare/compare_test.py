#!/usr/bin/python3
"""epiregion-compare on small ensembles of the committed test region.

usage: compare_test.py EPIREGION COMPARE_TOOL
Exits 77 (skipped) when /usr/bin/python3 cannot import numpy, pandas and matplotlib.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import scenarios  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "lib"))
import epiregion_results as er  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import numpy  # noqa: F401
    import pandas  # noqa: F401
except ImportError:
    print("numpy, pandas or matplotlib is not importable by %s: skipped" % sys.executable)
    sys.exit(77)

EPIREGION, TOOL = sys.argv[1:3]
del sys.argv[1:3]
ROOT = None
FOLDERS = {}


def setUpModule():
    global ROOT
    ROOT = scenarios.work_dir()
    unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    FOLDERS["base"] = scenarios.simulate(EPIREGION, ROOT, "base", scenarios.NO_INTERVENTIONS)
    FOLDERS["ci"] = scenarios.simulate(EPIREGION, ROOT, "ci", scenarios.CASE_ISOLATION)
    FOLDERS["other_seeds"] = scenarios.simulate(EPIREGION, ROOT, "other_seeds", scenarios.NO_INTERVENTIONS,
                                                seeds=[11, 22, 33])


def compare(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def table(path):
    with open(path, newline="") as f:
        return {r["measure"]: r for r in csv.DictReader(f)}


class Windows(unittest.TestCase):
    def test_intervention_windows_from_events(self):
        cases = [
            ("start and end", [(9, "social_distancing_start", 14, None), (22, "social_distancing_end", None, None)],
             [("social_distancing", 9, 22)]),
            ("still in force at the end", [(40, "school_closure_start", 28, None)], [("school_closure", 40, 59)]),
            ("an end without a start", [(5, "school_closure_end", None, None)], []),
            ("both, with other events between",
             [(0, "vaccination_priority", 5, 5), (3, "school_closure_start", 10, None),
              (4, "social_distancing_start", 14, None), (12, "school_closure_end", None, None),
              (15, "airport_imports_stop", None, 30)],
             [("school_closure", 3, 12), ("social_distancing", 4, 59)]),
        ]
        for name, events, expected in cases:
            with self.subTest(name):
                run = type("FakeRun", (), {"events": events, "days": 59})()
                self.assertEqual(sorted(er.Run.windows(run)), sorted(expected))


class Compare(unittest.TestCase):
    def out(self, name):
        return os.path.join(ROOT, "cmp_" + name)

    def test_a_scenario_against_itself_differs_by_nothing(self):
        p = compare(FOLDERS["base"], FOLDERS["base"], "-o", self.out("self"), "--labels", "a", "b")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertIn("paired by seed", p.stdout)
        self.assertIn("no parameter differs", p.stdout)
        rows = table(os.path.join(self.out("self"), "comparison.csv"))
        self.assertEqual(sorted(rows), sorted(["infections_averted", "illnesses_averted", "detections_averted",
                                               "peak_prevalence_reduction", "peak_day_shift"]))
        for measure, row in rows.items():
            for column in ("difference_median", "difference_p5", "difference_p95"):
                self.assertEqual(float(row[column]), 0.0, (measure, column))
            self.assertEqual(row["baseline_median"], row["scenario_median"])
        self.assertTrue(os.path.getsize(os.path.join(self.out("self"), "comparison.png")) > 10000)

    def test_case_isolation_averts_infections_in_every_pair(self):
        p = compare(FOLDERS["base"], FOLDERS["ci"], "-o", self.out("ci"), "--labels", "baseline,isolation")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        rows = table(os.path.join(self.out("ci"), "comparison.csv"))
        infections = rows["infections_averted"]
        self.assertEqual((infections["scenario"], infections["baseline"]), ("isolation", "baseline"))
        self.assertEqual((infections["pairing"], infections["runs"]), ("paired by seed", "3"))
        self.assertGreater(float(infections["difference_p5"]), 0)
        self.assertGreater(float(infections["relative_median"]), 0)
        self.assertLess(float(infections["relative_median"]), 1)
        self.assertAlmostEqual(float(infections["baseline_median"]) - float(infections["scenario_median"]),
                               float(infections["difference_median"]), delta=float(infections["baseline_median"]))
        with open(os.path.join(self.out("ci"), "parameter_differences.csv"), newline="") as f:
            differing = {r["parameter"]: r for r in csv.DictReader(f)}
        # Named as in run.json.
        self.assertIn("CI_intervention", differing)
        self.assertEqual((differing["CI_intervention"]["baseline"], differing["CI_intervention"]["isolation"]),
                         ("0", "1"))

    def test_folders_with_other_seeds_are_compared_unpaired_and_say_so(self):
        p = compare(FOLDERS["base"], FOLDERS["other_seeds"], "-o", self.out("unpaired"))
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertIn("compared unpaired", p.stdout)
        rows = table(os.path.join(self.out("unpaired"), "comparison.csv"))
        self.assertEqual({r["pairing"] for r in rows.values()}, {"unpaired"})
        self.assertEqual(rows["infections_averted"]["runs"], "3/3")

    def test_seeds_come_from_the_run_record_where_there_is_one(self):
        copy = os.path.join(ROOT, "recorded")
        shutil.copytree(FOLDERS["base"], copy)
        runs = sorted(n for n in os.listdir(copy) if n.startswith("R"))
        record = {"status": "complete", "runs": [{"run": k, "seed": 1000 + k, "folder": os.path.join(copy, n),
                                                  "status": "complete"} for k, n in enumerate(runs)]}
        with open(os.path.join(copy, "run.json"), "w") as f:
            json.dump(record, f)
        p = compare(FOLDERS["base"], copy, "-o", self.out("recorded"))
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertIn("compared unpaired", p.stdout)

    def test_bad_inputs_give_one_line_and_status_1(self):
        other_population = os.path.join(ROOT, "other_population")
        shutil.copytree(FOLDERS["base"], other_population)
        with open(os.path.join(other_population, "SLA_pop.dat"), "a") as f:
            f.write("99999 0\n")
        bad_series = os.path.join(ROOT, "bad_series")
        shutil.copytree(FOLDERS["base"], bad_series)
        run0 = [n for n in os.listdir(bad_series) if n.startswith("R0_")][0]
        with open(os.path.join(bad_series, run0, "infections_by_sla.csv"), "r+") as f:
            bad_line = len(f.readlines()) + 1
            f.write("1,2,x,4,5,6\n")
        cases = [
            ([FOLDERS["base"], other_population], "not the population of"),
            ([FOLDERS["base"], os.path.join(ROOT, "missing")], "no such folder"),
            ([FOLDERS["base"], bad_series],
             "infections_by_sla.csv: line %d: infections 'x' is not a whole number" % bad_line),
            ([FOLDERS["base"], FOLDERS["ci"], "--labels", "only-one"], "1 labels for 2 folders"),
        ]
        # A value no execution writes, each named with its file and line.
        for name, edit, message in [
            ("huge_count", lambda d: edit_line(os.path.join(d, run0, er.MAIN_SERIES), 3, "1e300,"),
             "%s/%s: line 3: 1e300 is not a count" % (run0, er.MAIN_SERIES)),
            ("nan_members", lambda d: edit_line(os.path.join(d, "SLA_pop.dat"), 1, None, " nan"),
             "SLA_pop.dat: line 1: nan is not a count"),
            ("no_agents", lambda d: edit_line(os.path.join(d, "config.dat"), 5, "population: 0"),
             "config.dat: line 5: population '0' is not a number of agents"),
            ("record_without_status", lambda d: edit_record(d, lambda r: r.pop("status")),
             "run.json: not a run record (no status)"),
            ("record_with_a_bad_run", lambda d: edit_record(d, lambda r: r["runs"][1].update(run=[1])),
             "run.json: not a run record (runs is not a list of runs numbered from 0)"),
            ("record_is_a_folder", lambda d: replace_record(d, os.mkdir), "run.json: is a directory"),
            ("record_is_a_device", lambda d: replace_record(d, lambda p: os.symlink("/dev/zero", p)),
             "run.json: is a character device"),
            ("record_too_large", lambda d: os.truncate(os.path.join(d, "run.json"), 65 << 20),
             "run.json: larger than 64 MiB"),
        ]:
            folder = os.path.join(ROOT, name)
            shutil.copytree(FOLDERS["base"], folder)
            edit(folder)
            cases.append(([FOLDERS["base"], folder], folder + "/" + message))
        for args, message in cases:
            with self.subTest(message=message):
                p = compare(*args, "-o", self.out("bad"))
                self.assertEqual(p.returncode, 1, p.stdout)
                self.assertIn(message, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)


def edit_line(path, number, start, end=None):
    """Line number of path begins with start up to its first comma (or is
    start), or ends with end in place of its last word."""
    with open(path) as f:
        lines = f.read().splitlines()
    line = lines[number - 1]
    if start is not None:
        line = start + line[line.index(",") + 1:] if start.endswith(",") else start
    if end is not None:
        line = line.rsplit(None, 1)[0] + end
    lines[number - 1] = line
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in lines))


def edit_record(folder, change):
    path = os.path.join(folder, "run.json")
    with open(path) as f:
        record = json.load(f)
    change(record)
    with open(path, "w") as f:
        json.dump(record, f)


def replace_record(folder, make):
    path = os.path.join(folder, "run.json")
    os.remove(path)
    make(path)


class Outputs(unittest.TestCase):
    def test_only_regular_files_are_replaced(self):
        def fifo(p):
            os.mkfifo(p)
        cases = [
            ("a named pipe", "comparison.png", fifo, "is a named pipe"),
            ("a directory", "comparison.csv", os.mkdir, "is a directory"),
            ("a link to a device", "parameter_differences.csv", lambda p: os.symlink("/dev/null", p),
             "is a link to a character device"),
            ("a link into /proc", "comparison.csv", lambda p: os.symlink("/proc/self/fd/1", p),
             "is a link to an open file of a process"),
        ]
        for name, output, make, message in cases:
            with self.subTest(name):
                out = os.path.join(ROOT, "out_" + name.replace(" ", "_").replace("/", ""))
                os.makedirs(out)
                path = os.path.join(out, output)
                make(path)
                before = os.lstat(path)
                p = compare(FOLDERS["base"], FOLDERS["ci"], "-o", out)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertTrue(p.stderr.startswith("epiregion-compare: %s: %s" % (path, message)), p.stderr)
                self.assertTrue(p.stderr.endswith("refused as an output\n"), p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
                self.assertEqual([n for n in os.listdir(out) if n.endswith(".tmp")], [])
        p = compare(FOLDERS["base"], FOLDERS["ci"], "-o", "/dev/null")
        self.assertEqual((p.returncode, p.stderr), (1, "epiregion-compare: /dev/null: is a character device, "
                                                       "not a folder: refused as the output folder\n"))

    def test_a_closed_standard_output_loses_no_file(self):
        expected = self.run_into("open", None)
        read_end, write_end = os.pipe()
        os.close(read_end)  # the reader went away before the first line
        try:
            got = self.run_into("closed", write_end)
        finally:
            os.close(write_end)
        self.assertEqual(got, expected)

    def run_into(self, name, stdout):
        out = os.path.join(ROOT, "pipe_" + name)
        p = subprocess.run([TOOL, FOLDERS["base"], FOLDERS["ci"], "-o", out], stdout=stdout or subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        # A closed pipe gives the status of a process it stopped, and nothing on standard error.
        self.assertEqual((p.returncode, p.stderr), (0 if stdout is None else 141, ""))
        files = {}
        for output in ("comparison.csv", "parameter_differences.csv", "comparison.png"):
            with open(os.path.join(out, output), "rb") as f:
                files[output] = f.read() if output.endswith(".csv") else len(f.read()) > 10000
        return files


if __name__ == "__main__":
    unittest.main()
