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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
from epiregion import results as er  # noqa: E402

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
                                               "peak_prevalence_reduction", "peak_day_shift",
                                               "growth_rate_reduction"]  # no record: no R0 nor R_t
                                              + ["infections_averted_age_" + g for g in er.AGE_GROUPS]))
        for measure, row in rows.items():
            for column in ("difference_median", "difference_p5", "difference_p95"):
                self.assertEqual(float(row[column]), 0.0, (measure, column))
            self.assertEqual(row["baseline_median"], row["scenario_median"])
        self.assertTrue(os.path.getsize(os.path.join(self.out("self"), "comparison.png")) > 10000)

    def test_case_isolation_averts_infections_in_every_pair(self):
        p = compare(FOLDERS["base"], FOLDERS["ci"], "-o", self.out("ci"), "--labels", "baseline,isolation")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertRegex(p.stdout, r"\n  isolation: [\d,.]+ fewer infections \([\d.]+ %; 5-95 %: [\d,.]+ to "
                                   r"[\d,.]+\), peak [\w. ]+\n")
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
        p = compare(FOLDERS["base"], FOLDERS["other_seeds"], "-o", self.out("unpaired"), "--labels", "a,b")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(", unpaired\n", p.stdout)
        self.assertEqual(p.stderr.splitlines(), [
            "epiregion-compare: warning: b (%s) is compared with a (%s) unpaired (their seeds differ, 0 of 3 "
            "and 3 in common): its intervals hold the runs' own spread as well as the measures' effect"
            % (FOLDERS["other_seeds"], FOLDERS["base"])])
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
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("unpaired (their seeds differ, 0 of 3 and 3 in common)", p.stderr)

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


def ended(seed=1, peak_day=20, height=100, days=40, seeded=10):
    incidence, prevalence = scenarios.epidemic(peak_day, height, days, seeded)
    return {"seed": seed, "incidence": incidence, "prevalence": prevalence, "seeded": seeded}


THREE = [ended(1), ended(2, peak_day=18), ended(3, peak_day=22)]


class Warnings(unittest.TestCase):
    """Hand-made folders, each differing from the baseline in one way."""

    def test_each_cause_draws_one_line_on_stderr_and_in_the_table(self):
        W = "epiregion-compare: warning: "
        base = scenarios.fixture(ROOT, "w_base", THREE)
        growing = [dict(r, prevalence=r["prevalence"][:-5] + [100] * 5) for r in THREE]
        cases = [
            ("same settings", dict(runs=THREE), []),
            ("another intervention file", dict(runs=THREE, parameters={"School_closure": True,
                                                                        "vac_SLAs": [1]}), []),
            ("no weekend rule against the rule of 0", dict(runs=THREE, parameters={
                "weekend_daytime_contributions": 0}), []),
            ("the days", dict(runs=THREE, settings={"n_days": 90}),
             [W + "alt differs from w_base in more than the intervention and pharmaceutical files: "
              "days (-d) 90 (w_base: 40)"]),
            ("-p, -t and a general parameter", dict(runs=THREE, settings={"p_trans": 0.1, "trans_scaler": 3},
                                                    parameters={"incubation_period_mu": 2}),
             [W + "alt differs from w_base in more than the intervention and pharmaceutical files: "
              "incubation_period_mu 2 (w_base: 1.644), -p 0.1 (w_base: 0.08), -t 3 (w_base: 2.75)"]),
            ("the weekend rule", dict(runs=THREE, parameters={"weekend_daytime_contributions": True}),
             [W + "alt differs from w_base in more than the intervention and pharmaceutical files: "
              "weekend rule (weekend_daytime_contributions) 1 (w_base: 0)"]),
            ("the program", dict(runs=THREE, program=dict(scenarios.PROGRAM, version="1.1.0")),
             [W + "alt differs from w_base in more than the intervention and pharmaceutical files: "
              "program epiregion 1.1.0 (0123456789ab) (w_base: epiregion 1.0.0 (0123456789ab))"]),
            ("the seeds", dict(runs=[dict(r, seed=r["seed"] + 1) for r in THREE]),
             [W + "alt is compared with w_base unpaired (their seeds differ, 2 of 3 and 3 in common): its "
              "intervals hold the runs' own spread as well as the measures' effect"]),
            ("not ended by the last day", dict(runs=growing),
             [W + "alt: the epidemic has not ended by its last day, day 40 (median run: infection "
              "prevalence 100 % of its peak); the averted figures depend on the horizon (-d)"]),
            ("a folder without run.json or seeds", dict(runs=THREE, record=False, saved_seeds=False),
             [W + "alt differs from w_base in more than the intervention and pharmaceutical files: "
              "program not recorded (w_base: epiregion 1.0.0 (0123456789ab))",
              W + "alt is compared with w_base unpaired (no seeds recorded for alt): its intervals hold "
              "the runs' own spread as well as the measures' effect"]),
        ]
        for k, (name, made, expected) in enumerate(cases):
            with self.subTest(name):
                root = os.path.join(ROOT, "w%d" % k)
                alt = scenarios.fixture(root, "alt", **made)
                p = compare(base, alt, "-o", os.path.join(root, "cmp"))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr.splitlines(), expected)
                with open(os.path.join(root, "cmp", "comparison.csv"), newline="") as f:
                    carried = {r["warnings"] for r in csv.DictReader(f)}
                self.assertEqual(carried, {" | ".join(l[len("epiregion-compare: "):] for l in expected)})

    def test_a_baseline_not_ended_is_named_once_for_every_alternative(self):
        growing = [dict(r, prevalence=r["prevalence"][:-1] + [3]) for r in THREE]  # 3 % of the peak
        base = scenarios.fixture(ROOT, "nb_base", growing)
        alts = [scenarios.fixture(ROOT, "nb_alt%d" % k, THREE) for k in (1, 2)]
        p = compare(base, *alts, "-o", os.path.join(ROOT, "nb_cmp"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr.splitlines(), [
            "epiregion-compare: warning: nb_base: the epidemic has not ended by its last day, day 40 (median "
            "run: infection prevalence 3 % of its peak); the averted figures depend on the horizon (-d)"])
        with open(os.path.join(ROOT, "nb_cmp", "comparison.csv"), newline="") as f:
            self.assertEqual({(r["scenario"], r["warnings"][:24]) for r in csv.DictReader(f)},
                             {("nb_alt1", "warning: nb_base: the ep"), ("nb_alt2", "warning: nb_base: the ep")})

    def test_real_runs_too_short_for_their_epidemic_are_named(self):
        short = scenarios.simulate(EPIREGION, ROOT, "short", scenarios.NO_INTERVENTIONS, days=40)
        p = compare(short, short, "-o", self.out_dir(), "--labels", "a", "b")
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 2, p.stderr)
        for label, line in zip("ab", lines):
            self.assertRegex(line, r"^epiregion-compare: warning: %s \(%s\): the epidemic has not ended by its "
                             r"last day, day \d+ \(median run: infection prevalence [\d.]+ %% of its peak\)"
                             % (label, short))

    def out_dir(self):
        return os.path.join(ROOT, "cmp_" + self.id().rsplit(".", 1)[-1])


def run_with(seed, caught, brought_in=10, imported=0, peak_day=15, days=40):
    """A run whose infections caught in the population and brought in from
    outside (seeded on day 0, or imported by airport on day 1) are as given,
    with its prevalence peak on peak_day."""
    incidence = [0] * days
    incidence[1] = caught + imported
    prevalence = [brought_in] * days
    prevalence[peak_day - 1] = brought_in + 1
    imports = [0] * days
    imports[1] = imported
    return {"seed": seed, "incidence": incidence, "prevalence": prevalence, "seeded": brought_in - imported,
            "imported": imports}


class PeakShift(unittest.TestCase):
    def test_the_shift_is_over_the_pairs_whose_epidemic_took_off_in_both(self):
        took_off = [run_with(s, 100, peak_day=20) for s in (1, 2, 3)]
        cases = [
            # name, baseline runs, scenario runs, runs used, median shift
            ("all took off", took_off, [run_with(s, 100, peak_day=d) for s, d in ((1, 24), (2, 26), (3, 30))],
             3, 6),
            ("one suppressed in the scenario", took_off,
             [run_with(1, 100, peak_day=24), run_with(2, 100, peak_day=26), run_with(3, 5, peak_day=2)], 2, 5),
            ("one suppressed in the baseline",
             [run_with(1, 99, peak_day=20)] + took_off[1:], [run_with(s, 100, peak_day=30) for s in (1, 2, 3)],
             2, 10),
            ("ten times the seeds is enough", took_off, [run_with(s, 100, 10, peak_day=21) for s in (1, 2, 3)],
             3, 1),
            ("airport imports count as brought in", took_off,
             [run_with(s, 100, 11, imported=1, peak_day=21) for s in (1, 2, 3)], 0, None),
            ("none took off in the scenario", took_off, [run_with(s, 20, peak_day=1) for s in (1, 2, 3)], 0, None),
        ]
        for k, (name, base_runs, alt_runs, used, shift) in enumerate(cases):
            with self.subTest(name):
                root = os.path.join(ROOT, "peak%d" % k)
                base = scenarios.fixture(root, "base", base_runs)
                alt = scenarios.fixture(root, "alt", alt_runs)
                p = compare(base, alt, "-o", os.path.join(root, "cmp"))
                self.assertEqual(p.returncode, 0, p.stderr)
                row = table(os.path.join(root, "cmp", "comparison.csv"))["peak_day_shift"]
                self.assertEqual(int(row["runs_used"]), used)
                if shift is None:
                    self.assertEqual([row[c] for c in ("baseline_median", "scenario_median", "difference_median",
                                                       "difference_p5", "difference_p95")], [""] * 5)
                    self.assertNotIn(", peak", p.stdout)
                else:
                    self.assertEqual(float(row["difference_median"]), shift)
                    self.assertIn("peak %d day%s later" % (shift, "" if shift == 1 else "s"), p.stdout)


class AgeGroups(unittest.TestCase):
    def test_infections_averted_by_age_group_with_rates_per_100000(self):
        def with_age(seed, rows):
            r = ended(seed)
            r["age"] = rows + [[0] * 5] * (len(r["incidence"]) - len(rows))
            return r
        base = scenarios.fixture(ROOT, "age_base", [with_age(s, [[10, 30, 20, 30, 10 + s]]) for s in (1, 2, 3)])
        alt = scenarios.fixture(ROOT, "age_alt", [with_age(s, [[5, 30, 10, 33, 0]]) for s in (1, 2, 3)])
        p = compare(base, alt, "-o", os.path.join(ROOT, "age_cmp"))
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = table(os.path.join(ROOT, "age_cmp", "comparison.csv"))
        columns = ["baseline_median", "scenario_median", "difference_median", "difference_p5", "difference_p95",
                   "relative_median", "baseline_per_100k", "difference_per_100k_median"]
        # Members by age group: 500, 1500, 1000, 1500, 500.
        expected = {
            "0-4": ["10", "5", "5", "5", "5", "0.5", "2000", "1000"],
            "5-18": ["30", "30", "0", "0", "0", "0", "2000", "0"],
            "19-29": ["20", "10", "10", "10", "10", "0.5", "2000", "1000"],
            "30-64": ["30", "33", "-3", "-3", "-3", "-0.1", "2000", "-200"],
            "65+": ["12", "0", "12", "11.1", "12.9", "1", "2400", "2400"],
        }
        for group, values in expected.items():
            with self.subTest(group):
                row = rows["infections_averted_age_" + group]
                self.assertEqual([row[c] for c in columns], values)
        # The whole population's rows are per 100,000 of its 5,000 agents.
        inf = rows["infections_averted"]
        self.assertEqual(float(inf["baseline_per_100k"]), float(inf["baseline_median"]) * 20)
        self.assertEqual(rows["peak_day_shift"]["baseline_per_100k"], "")


class Headline(unittest.TestCase):
    def test_one_line_per_alternative(self):
        def rows(med, lo, hi, rel, shift=None, used=8, pairs=8, pairing="paired by seed"):
            inf = {"scenario": "school-closure", "measure": "infections_averted", "difference_median": med,
                   "difference_p5": lo, "difference_p95": hi, "relative_median": rel, "runs_used": pairs,
                   "pairing": pairing}
            peak = {"measure": "peak_day_shift", "difference_median": shift, "runs_used": used if shift is not None
                    else 0}
            return [inf, peak]
        cases = [
            ("fewer, later", rows(1234, 1000, 1500, 0.221, 6),
             "school-closure: 1,234 fewer infections (22.1 %; 5-95 %: 1,000 to 1,500), peak 6 days later"),
            ("more, earlier", rows(-436, -454, -417.1, -0.087, -1),
             "school-closure: 436 more infections (8.7 %; 5-95 %: 417.1 to 454), peak 1 day earlier"),
            ("an interval across 0", rows(12.5, -30, 50, 0.001, 0),
             "school-closure: 12.5 fewer infections (0.1 %; 5-95 %: -30 to 50), peak on the same day"),
            ("no peak shift defined", rows(5000, 4900, 5100, 0.99),
             "school-closure: 5,000 fewer infections (99 %; 5-95 %: 4,900 to 5,100)"),
            ("some pairs left out of the shift", rows(100, 50, 150, 0.5, 2.5, used=5),
             "school-closure: 100 fewer infections (50 %; 5-95 %: 50 to 150), peak 2.5 days later "
             "(5 of 8 pairs took off in both)"),
            ("no baseline infections", rows(0, 0, 0, None),
             "school-closure: as many infections (5-95 %: 0 to 0)"),
            ("as many in the median", rows(0, -2, 3, 0),
             "school-closure: as many infections (0 %; 5-95 %: -2 to 3)"),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                self.assertEqual(er.headline(given), expected)


class Labels(unittest.TestCase):
    def test_a_folder_is_named_by_its_run_records_name(self):
        cases = [
            ("names", ["unmitigated", "school-closure"], None, ["unmitigated", "school-closure"]),
            ("one name, one folder name", ["unmitigated", None], None, ["unmitigated", "lab1_b"]),
            ("null is no name", [None, None], None, ["lab2_a", "lab2_b"]),
            ("two of the same name", ["same", "same"], None, ["baseline", "alternative 1"]),
            ("--labels first", ["unmitigated", "school-closure"], ["x", "y"], ["x", "y"]),
        ]
        for k, (name, names, given, expected) in enumerate(cases):
            with self.subTest(name):
                root = os.path.join(ROOT, "lab%d" % k)
                folders = [scenarios.fixture(root, "lab%d_%s" % (k, ab), THREE, settings={"name": n})
                           for ab, n in zip("ab", names)]
                p = compare(*folders, "-o", os.path.join(root, "cmp"), *(["--labels"] + given if given else []))
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                rows = table(os.path.join(root, "cmp", "comparison.csv"))
                self.assertEqual([rows["infections_averted"]["baseline"], rows["infections_averted"]["scenario"]],
                                 expected)
                with open(os.path.join(root, "cmp", "parameter_differences.csv")) as f:
                    self.assertEqual(f.readline().strip(), ",".join(["parameter"] + expected))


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
