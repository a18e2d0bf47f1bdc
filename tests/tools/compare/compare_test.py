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
        with open(os.path.join(bad_series, run0, "infections_by_sla.csv"), "a") as f:
            f.write("1,2,x,4,5,6\n")
        cases = [
            ([FOLDERS["base"], other_population], "not the population of"),
            ([FOLDERS["base"], os.path.join(ROOT, "missing")], "no such folder"),
            ([FOLDERS["base"], bad_series], "infections_by_sla.csv: infections 'x' is not a whole number"),
            ([FOLDERS["base"], FOLDERS["ci"], "--labels", "only-one"], "1 labels for 2 folders"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                p = compare(*args, "-o", self.out("bad"))
                self.assertEqual(p.returncode, 1, p.stdout)
                self.assertIn(message, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)


if __name__ == "__main__":
    unittest.main()
