#!/usr/bin/python3
"""The measures of the record of transmissions: on branching epidemics whose
R0, generation interval and growth rate are known, on a hand-made record
whose every figure is counted by hand, on faulty records, and on the
simulator's own record where it writes one.

usage: measures_test.py EPIREGION TOOLS_DIR
Exits 77 (skipped) when /usr/bin/python3 cannot import numpy, pandas and matplotlib.
"""

import csv
import math
import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
try:
    import matplotlib  # noqa: F401
    import numpy as np
    import pandas  # noqa: F401
except ImportError:
    print("numpy, pandas or matplotlib is not importable by %s: skipped" % sys.executable)
    sys.exit(77)
import branching  # noqa: E402
import scenarios  # noqa: E402

EPIREGION, TOOLS = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, os.path.join(TOOLS, "..", "python"))
from epiregion import results as er  # noqa: E402

PLOT = os.path.join(TOOLS, "plot", "epiregion-plot")
COMPARE = os.path.join(TOOLS, "compare", "epiregion-compare")
REPORT = os.path.join(TOOLS, "report", "epiregion-report")
RECORD_FIGURES = ["reproduction_number.png", "generation_interval.png", "age_mixing.png"]
ROOT = None


def setUpModule():
    global ROOT
    ROOT = scenarios.work_dir()
    if not os.environ.get("KEEP_MEASURES_TEST"):
        unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)


def tool(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def summary(folder):
    with open(os.path.join(folder, "summary.csv"), newline="") as f:
        return {r["run"]: r for r in csv.DictReader(f)}


# A hand-made run in a population of 1,000: seeds A (agent 0) and B (1) on day
# 0; A infects C (2) on day 2 and D (3) on day 3, C infects E (4) on day 5; F
# (5) is imported on day 6 and infects G (6) on day 7. Rows of
# branching.simulate(): (half-day, infectee, setting, infector, half-days since).
HAND_ROWS = [(1, 0, "seeded_population", -1, 0), (1, 1, "seeded_population", -1, 0),
             (4, 2, "household", 0, 3), (7, 3, "school", 0, 6), (10, 4, "community", 2, 6),
             (12, 5, "airport", -1, 0), (15, 6, "workplace", 5, 3)]
HAND_AGES = np.array([3, 3, 1, 0, 4, 2, 2] + [0] * 993)


def hand_folder(name):
    return branching.write_folder(ROOT, name, [HAND_ROWS], 1000, 8, HAND_AGES)


class Branching(unittest.TestCase):
    """Known epidemics: the estimates recover R0, the generation interval and
    the growth rate of the process within the noise of 8 runs."""

    def test_estimates_recover_the_known_process(self):
        cases = [
            # name, R0, GI mean and sd (days), seeds, imports a day
            ("seeded, R0 2", 2.0, 6.0, 3.0, 50, 0.0),
            ("influenza-like, R0 1.5", 1.5, 3.0, 1.5, 50, 0.0),
            # Imports go on all through the epidemic: only the first generation's
            # early infections may count.
            ("imported all along, R0 2.5", 2.5, 7.2, 3.6, 5, 3.0),
        ]
        for k, (name, r0, mean, sd, seeds, imports) in enumerate(cases):
            with self.subTest(name):
                folder, weights, r = branching.results_folder(ROOT, "branching_%d" % k, r0=r0, gi_mean=mean,
                                                              gi_sd=sd, seeds=seeds, imports_per_day=imports,
                                                              seed=k + 1)
                e = er.estimates(folder)
                med = e["median"]
                self.assertTrue(e["has_record"])
                self.assertAlmostEqual(med["r0_generation"], r0, delta=0.1 * r0)
                self.assertAlmostEqual(med["r0_growth"], r0, delta=0.06 * r0)
                # The fit's window starts in the seeds' transient and ends in some depletion.
                self.assertAlmostEqual(med["growth_rate"], r, delta=0.1 * r)
                self.assertAlmostEqual(med["doubling_time"], math.log(2) / r, delta=0.12 * math.log(2) / r)
                self.assertAlmostEqual(med["early_generation_interval_mean"], branching.gi_mean(weights),
                                       delta=0.04 * mean)
                # Depletion shortens the later intervals, never lengthens them.
                self.assertLess(med["generation_interval_mean"], branching.gi_mean(weights))
                self.assertAlmostEqual(med["generation_interval_sd"], branching.gi_sd(weights), delta=0.1 * sd)
                # Each infection's contacts find the share S/N of agents not yet infected:
                # R_t is R0 times that share over its window (medians over the runs).
                expected, rts = [], []
                for m in e["runs"]:
                    incidence = self.incidence(folder, m["run"])
                    infected = np.cumsum([seeds] + incidence)[:-1]  # before each day from 1
                    total = np.cumsum(1 - infected / 50000.0)
                    days = np.arange(1, len(total) + 1)
                    earlier = np.concatenate([np.zeros(er.RT_WINDOW), total])[:len(total)]
                    expected.append(r0 * (total - earlier) / np.minimum(days, er.RT_WINDOW))
                    rts.append(m["rt"][:len(total)])
                rts = np.array(rts)
                defined = (~np.isnan(rts)).sum(axis=0) >= 6
                self.assertGreater(defined.sum(), 30)
                median = np.nanmedian(rts[:, defined], axis=0)
                self.assertLess(float(np.max(np.abs(median - np.median(expected, axis=0)[defined]))), 0.1 * r0)

    @staticmethod
    def incidence(folder, run):
        with open(os.path.join(folder, "R%d_D2027-01-01_00-00-00" % run, er.MAIN_SERIES)) as f:
            return [int(line.split(",")[0]) for line in f]


class HandMade(unittest.TestCase):
    def test_every_figure_of_a_record_counted_by_hand(self):
        folder = hand_folder("hand")
        run = os.path.join(folder, "R0_D2027-01-01_00-00-00")
        self.assertAlmostEqual(er.r0_from_record(run), 1 / 3)  # C, D and G caused 1, 0 and 0
        record = er.read_transmissions(np, pandas, os.path.join(run, er.TRANSMISSIONS), 1000)
        self.assertEqual(record.generation.tolist(), [0, 0, 1, 1, 2, 0, 1])
        self.assertEqual(record.offspring.tolist(), [2, 0, 1, 0, 0, 1, 0])
        saved = er.CASE_R_MIN
        er.CASE_R_MIN = 1
        try:
            m = er.record_measures(np, record, 1000)
        finally:
            er.CASE_R_MIN = saved
        case_r = [None if v != v else v for v in m["case_r"]]
        self.assertEqual(case_r, [1.0, None, 1.0, 0.0, None, 0.0, 1.0, 0.0])
        self.assertEqual(m["early_gi"].tolist(), [3.0])  # E from C
        self.assertEqual(m["early_lags"].tolist(), [3])
        # Only infections caught while fewer than 2 % had been count: C alone in 50 agents.
        self.assertEqual(er.record_measures(np, record, 50)["r0_generation_infections"], 1)

        # An import may befall an agent infected before (the simulator's airports do):
        # what that agent causes later is the import's offspring.
        again = branching.write_folder(ROOT, "hand_again", [HAND_ROWS + [(14, 2, "airport", -1, 0),
                                                                        (16, 7, "household", 2, 2)]],
                                       1000, 8, HAND_AGES)
        record = er.read_transmissions(np, pandas, os.path.join(again, "R0_D2027-01-01_00-00-00", er.TRANSMISSIONS), 1000)
        self.assertEqual(record.source.tolist(), [-1, -1, 0, 0, 2, -1, 5, -1, 7])
        self.assertEqual(record.generation.tolist(), [0, 0, 1, 1, 2, 0, 1, 0, 1])

        p = tool(PLOT, folder)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        for name in RECORD_FIGURES:
            self.assertIn(os.path.join(folder, name), p.stdout.splitlines())
        row = summary(folder)["0"]
        expected = {"r0_generation": "0.333333", "r0_generation_infections": "3", "r0_growth": "",
                    "growth_rate": "", "doubling_time": "", "generation_interval_mean": "2.25",
                    "generation_interval_sd": "0.866025", "early_generation_interval_mean": "3",
                    "peak_rt": "", "infections_household": "1", "infections_school": "1",
                    "infections_airport": "1", "infections_seeded_population": "2",
                    "mixing_30-64_to_5-18": "1", "mixing_30-64_to_0-4": "1", "mixing_5-18_to_65+": "1",
                    "mixing_19-29_to_19-29": "1", "mixing_0-4_to_0-4": "0"}
        self.assertEqual({k: row[k] for k in expected}, expected)
        self.assertEqual(sum(int(row[c]) for c in er.MIXING_COLUMNS), 4)


class Faults(unittest.TestCase):
    def test_a_faulty_record_is_one_line_naming_the_file_and_line_or_day(self):
        header = branching.HEADER
        cases = [
            # name, edit of the lines of transmissions.csv (header first), the line's reason
            ("header", lambda l: ["day,half_day\n"] + l[1:], "line 1: expected the header " + header.strip()),
            ("fields", lambda l: l[:2] + [l[2].rstrip("\n") + ",x\n"] + l[3:], "line 3: 11 fields, expected 10"),
            ("half day", lambda l: l[:3] + [l[3].replace(",day,", ",noon,")] + l[4:],
             "line 4: half_day 'noon' is not one of day, night, seed"),
            ("infector never infected", lambda l: l[:3] + [l[3].replace(",household,0,", ",household,9,")] + l[4:],
             "line 4: infector 9 was not infected before"),
            ("infector's age", lambda l: l[:3] + [l[3].replace(",household,0,3,", ",household,0,2,")] + l[4:],
             "line 4: infector 0 has age group 2 here, 3 at its own infection (line 2)"),
            ("time order", lambda l: l[:3] + [l[4], l[3]] + l[5:],
             "line 5: day 2 after day 3 (the record goes in time order)"),
            ("seed with an infector", lambda l: l[:2] + [l[2].replace(",,,,", ",0,3,1,latent")] + l[3:],
             "line 3: infector '0' is not empty for an infection brought in"),
            ("seed setting by day", lambda l: l[:3] + [l[3].replace(",household,", ",airport,")] + l[4:],
             "line 4: setting airport with half_day day (seed goes with airport, seeded_sla and seeded_population "
             "only)"),
            ("interval", lambda l: l[:3] + [l[3].replace(",1.5,", ",1.2,")] + l[4:],
             "line 4: infector_days_since_infection '1.2' is not a positive number of half days"),
            ("partial line", lambda l: l[:-1] + [l[-1].rstrip("\n")], "line 8: no line end (a partial line)"),
            ("a day the table lacks", lambda l: l + ["9,day,7,0,2,household,6,2,1,latent\n"],
             "day 9: infections in transmissions.csv, but infections_by_setting.csv ends on day 8"),
            ("another setting", lambda l: l[:4] + [l[4].replace(",school,", ",class,")] + l[5:],
             "day 3: 0 school infections in transmissions.csv, 1 in infections_by_setting.csv"),
        ]
        for k, (name, edit, reason) in enumerate(cases):
            with self.subTest(name):
                folder = hand_folder("fault_%d" % k)
                path = os.path.join(folder, "R0_D2027-01-01_00-00-00", er.TRANSMISSIONS)
                with open(path) as f:
                    lines = f.readlines()
                with open(path, "w") as f:
                    f.writelines(edit(lines))
                for prog, args in (("epiregion-plot", [PLOT, folder]),
                                   ("epiregion-compare", [COMPARE, folder, folder, "-o", folder + "/cmp"])):
                    p = tool(*args)
                    self.assertEqual(p.returncode, 1, p.stdout)
                    # The hand-made epidemic has not ended: compare warns of it first.
                    lines = [l for l in p.stderr.splitlines() if ": warning: " not in l]
                    self.assertEqual(len(lines), 1, p.stderr)
                    if prog == "epiregion-plot":
                        self.assertEqual(lines[0], "%s: %s: %s" % (prog, reason, path))
                    else:
                        self.assertTrue(lines[0].startswith("%s: %s: %s" % (prog, path, reason)), lines[0])

    def test_an_edited_table_of_settings_is_named_by_day(self):
        folder = hand_folder("fault_table")
        table = os.path.join(folder, "R0_D2027-01-01_00-00-00", "infections_by_setting.csv")
        with open(table) as f:
            lines = f.readlines()
        lines[6] = lines[6].replace("5,0,0,0,1,", "5,0,0,0,2,")  # day 5: two community infections
        with open(table, "w") as f:
            f.writelines(lines)
        record = os.path.join(folder, "R0_D2027-01-01_00-00-00", er.TRANSMISSIONS)
        p = tool(PLOT, folder)
        self.assertEqual(p.returncode, 1)
        reason = "day 5: 1 community infections in transmissions.csv, 2 in infections_by_setting.csv"
        self.assertEqual(p.stderr, "epiregion-plot: %s: %s\n" % (reason, record))
        with self.assertRaises(er.ResultsError) as raised:
            er.r0_from_record(os.path.dirname(record))  # what epiregion-calibrate calls
        self.assertEqual((raised.exception.reason, raised.exception.path), (reason, record))


class WithoutRecord(unittest.TestCase):
    def test_growth_from_the_series_and_one_note_for_the_rest(self):
        runs = []
        for seed in (1, 2, 3):
            incidence = [min(int(10 * math.exp(0.2 * d)), 3000) for d in range(40)]
            runs.append({"seed": seed, "incidence": incidence, "prevalence": [3 * i for i in incidence]})
        folder = scenarios.fixture(ROOT, "no_record", runs)
        p = tool(PLOT, folder)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertEqual([l for l in p.stdout.splitlines() if not l.endswith((".png", ".csv"))], [er.NO_RECORD_NOTE])
        for name in RECORD_FIGURES:
            self.assertFalse(os.path.exists(os.path.join(folder, name)), name)
        row = summary(folder)["median"]
        self.assertAlmostEqual(float(row["growth_rate"]), 0.2, delta=0.005)
        self.assertAlmostEqual(float(row["doubling_time"]), math.log(2) / 0.2, delta=0.1)
        self.assertEqual({row[c] for c in ("r0_generation", "r0_growth", "peak_rt", "mixing_0-4_to_0-4")}, {""})
        self.assertEqual(row["infections_household"], str(sum(runs[0]["incidence"])))

        out = os.path.join(ROOT, "no_record_cmp")
        p = tool(COMPARE, folder, folder, "-o", out, "--labels", "a,b")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count(er.NO_RECORD_NOTE), 2)
        with open(os.path.join(out, "comparison.csv"), newline="") as f:
            measures = [r["measure"] for r in csv.DictReader(f)]
        self.assertIn("growth_rate_reduction", measures)
        self.assertNotIn("r0_generation_reduction", measures)


def simulator_writes_records():
    p = tool(EPIREGION, "--help")
    return "--transmissions" in p.stdout + p.stderr


class Simulator(unittest.TestCase):
    @unittest.skipUnless(simulator_writes_records(), "this simulator has no --transmissions")
    def test_the_simulators_record_agrees_with_its_tables_and_gives_the_measures(self):
        folder = scenarios.simulate(EPIREGION, ROOT, "simulated", scenarios.NO_INTERVENTIONS, runs=4,
                                    extra=["--transmissions"])
        p = tool(PLOT, folder)  # reading checks every run's record against infections_by_setting.csv
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        for name in RECORD_FIGURES:
            self.assertIn(os.path.join(folder, name), p.stdout.splitlines())
        e = er.estimates(folder)
        for m in e["runs"]:
            self.assertTrue(m["has_record"])
            by_setting = er.Results(folder).runs[m["run"]].by_setting[er.SETTINGS].to_numpy().sum(axis=0)
            self.assertEqual(m["by_setting"].tolist(), by_setting.tolist())
        med = e["median"]
        self.assertGreater(med["r0_generation"], 1)
        self.assertGreater(med["r0_growth"], 1)
        self.assertTrue(3 < med["generation_interval_mean"] < 12, med)
        out = os.path.join(ROOT, "simulated_report.html")
        p = tool(REPORT, folder, "-o", out)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        with open(out) as f:
            self.assertIn("R0 from the first generation", f.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
