#!/usr/bin/python3
"""epiregion-calibrate on a generated region of 5,000 agents, against the real simulator.

usage: calibrate_test.py EPIREGION SYNTH TOOL [unittest arguments, e.g. a class name]
Exits 77 (skipped) when /usr/bin/python3 cannot import numpy, pandas, matplotlib, scipy and optuna.
"""

import csv
import importlib.machinery
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "plot"))
import region  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "python"))
from epiregion import results as er  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import numpy as np
    import optuna  # noqa: F401
    import pandas  # noqa: F401
    import scipy  # noqa: F401
except ImportError as e:
    print("%s for %s: skipped" % (e, sys.executable))
    sys.exit(77)

EPIREGION, SYNTH, TOOL = sys.argv[1:4]
del sys.argv[1:4]
ROOT = REGION = None
REFERENCE = None  # the execution made with -t 1.8, on seeds the trials do not use
THREADS = "2"
RUNS = "10"
# Unmitigated and unvaccinated, seeded so that every run takes off, long enough to end.
SIM = ["-c", "0.002", "-d", "400", "-q", "unmitigated.dat", "-V", "no_vaccination.dat"]


def setUpModule():
    global ROOT, REGION, REFERENCE
    ROOT = region.work_dir("epiregion_calib_")
    unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    REGION = os.path.join(ROOT, "region") + "/"
    region.run([SYNTH, "-n", "5000", "-o", REGION])
    other = os.path.join(ROOT, "other") + "/"
    shutil.copytree(REGION, other)
    with open(os.path.join(REGION, "loaded_seed.dat")) as f:
        seeds = f.read().split()
    with open(os.path.join(other, "loaded_seed.dat"), "w") as f:
        f.write("\n".join(seeds[int(RUNS):]) + "\n")
    REFERENCE = er.Results(region.simulate(EPIREGION, other, os.path.join(ROOT, "reference"),
                                           ["-r", RUNS, "-t", "1.8", "--threads", THREADS] + SIM))


def calibrate(out, *args):
    return subprocess.run([TOOL, "--sim", EPIREGION, "-f", REGION, "-o", os.path.join(ROOT, out), "-r", RUNS,
                           "--threads", THREADS]
                          + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def fitted(out):
    return {(r["kind"], r["name"]): r for r in rows(os.path.join(ROOT, out, "fit.csv"))}


def attack_rate(results):
    return float(np.median([(r.daily["infection_incidence"].sum() + r.brought_in()[0]) / results.population
                            for r in results.runs]))


class Recovers(unittest.TestCase):
    def check_range(self, out, p, value):
        row = fitted(out)[("parameter", p)]
        self.assertLessEqual(float(row["range_low"]), value, row)
        self.assertGreaterEqual(float(row["range_high"]), value, row)
        self.assertLess(float(row["range_high"]) - float(row["range_low"]), 1.0, row)
        return float(row["value"])

    def check_trials(self, out):
        """Every trial is a results folder of this calibration, named by --name,
        run on the same seeds: the first RUNS of the region's seed file."""
        with open(os.path.join(REGION, "loaded_seed.dat")) as f:
            seeds = [int(s) for s in f.read().split()[:int(RUNS)]]
        trials = rows(os.path.join(ROOT, out, "trials.csv"))
        self.assertGreater(len(trials), 3)
        for k, t in enumerate(trials, 1):
            self.assertEqual(int(t["trial"]), k)
            folder = os.path.join(ROOT, out, t["folder"])
            self.assertTrue(folder.endswith("_trial-%d" % k), folder)
            with open(os.path.join(folder, "run.json")) as f:
                record = json.load(f)
            self.assertEqual([r["seed"] for r in record["runs"]], seeds)
            self.assertEqual(record["settings"]["name"], "trial-%d" % k)
        return trials

    def test_the_attack_rate_of_a_run_made_with_1_8_gives_back_1_8(self):
        target = attack_rate(REFERENCE)
        p = calibrate("ar", "--fit", "t=1:4", "--target", "attack_rate=%.6f" % target, *SIM)
        self.assertEqual(p.returncode, 0, p.stderr)
        fit = self.check_range("ar", "t", 1.8)
        row = fitted("ar")[("target", "attack_rate")]
        self.assertLessEqual(abs(float(row["value"]) - target), 0.005)
        self.assertEqual(row["within_tolerance"], "1")
        trials = self.check_trials("ar")
        self.assertIn("simulator options: -t %s" % fitted("ar")[("parameter", "t")]["value"], p.stdout)
        self.assertTrue(any(t["phase"].startswith("range of t") for t in trials))
        # The fit is the trial the table marks within tolerance, and its folder holds it.
        best = [t for t in trials if float(t["t"]) == fit and t["phase"] == "fit"]
        self.assertEqual(len(best), 1)
        self.assertAlmostEqual(attack_rate(er.Results(os.path.join(ROOT, "ar", best[0]["folder"]))),
                               float(row["value"]), places=4)
        for name in ("calibration.png", "calibration.json"):
            self.assertGreater(os.path.getsize(os.path.join(ROOT, "ar", name)), 0)
        with open(os.path.join(ROOT, "ar", "calibration.json")) as f:
            record = json.load(f)
        self.assertEqual(record["status"], "complete")
        self.assertEqual(record["simulator"], os.path.abspath(EPIREGION))

    def test_the_incidence_series_of_that_run_gives_back_1_8(self):
        """The execution's median daily infections, half of them reported."""
        observed = os.path.join(ROOT, "observed.csv")
        incidence = np.median(er.curves(np, REFERENCE)["incidence"], axis=0)
        with open(observed, "w") as f:
            f.write("day,reported\n" + "".join("%d,%d\n" % (d, round(0.5 * c)) for d, c in enumerate(incidence, 1)))
        p = calibrate("series", "--fit", "t=1:4", "--target", "incidence=%s,fraction=0.5,tol=0.15" % observed, *SIM)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("(scalar)", p.stdout)
        self.check_range("series", "t", 1.8)
        self.check_trials("series")

    def test_a_target_out_of_reach_is_said_and_the_outputs_written(self):
        p = calibrate("reach", "--fit", "t=1:1.3", "--target", "attack_rate=0.9", *SIM)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn("out of reach within the bounds", p.stderr)
        self.assertIn("NOT within tolerance", p.stdout)
        self.assertEqual(len(rows(os.path.join(ROOT, "reach", "trials.csv"))), 2)
        with open(os.path.join(ROOT, "reach", "calibration.json")) as f:
            self.assertEqual(json.load(f)["status"], "not met")


class ParameterFile(unittest.TestCase):
    def test_the_fitted_file_is_the_base_with_the_key_set_and_reproduces_the_fit(self):
        """A key of the general file fitted from the influenza preset, with -t
        fixed: the written file, copied into the region, gives the fitted runs."""
        p = calibrate("key", "--fit", "asymptomatic_infectivity=0.05:1", "--fit", "t=1:3",
                      "--target", "attack_rate=0.4,tol=0.02", "--target", "share:household=0.3,tol=0.05",
                      "--trials", "12", *SIM, "-P", "influenza.dat")
        self.assertIn(p.returncode, (0, 3), p.stderr)
        self.assertIn("(optuna)", p.stdout)
        self.assertIn("/12]", p.stderr)
        fit = fitted("key")
        written = os.path.join(ROOT, "key", "Parameter_input", "calibrated.dat")
        with open(written) as f:
            text = f.read()
        with open(os.path.join(REGION, "Parameter_input", "influenza.dat")) as f:
            base = f.read()
        value = fit[("parameter", "asymptomatic_infectivity")]["value"]
        changed = [l for l in text.splitlines()[1:] if l not in base.splitlines()]
        self.assertEqual(changed, ["asymptomatic_infectivity: %s  # fitted by epiregion-calibrate" % value])
        self.assertEqual(len(text.splitlines()), len(base.splitlines()) + 1)
        self.assertIn("-P calibrated.dat", p.stdout)
        # Used as the tool says: the same runs as the fitted trial's.
        region_copy = os.path.join(ROOT, "key_region") + "/"
        shutil.copytree(REGION, region_copy)
        shutil.copy(written, os.path.join(region_copy, "Parameter_input"))
        t = fit[("parameter", "t")]["value"]
        again = er.Results(region.simulate(EPIREGION, region_copy, os.path.join(ROOT, "key_again"),
                                           ["-r", RUNS, "-t", t, "-P", "calibrated.dat"] + SIM))
        self.assertAlmostEqual(attack_rate(again), float(fit[("target", "attack_rate")]["value"]), places=6)

    def test_the_keys_are_those_of_the_parameter_files(self):
        """The simulator's table as the tool reads it: each file's keys where the
        tool looks for that file, and the options -p and -t."""
        tool = load_tool()
        table = tool.read_parameters(EPIREGION)
        for source, (folder, name, _) in tool.FILES.items():
            with open(os.path.join(REGION, folder, name)) as f:
                keys = {l.split()[0][:-1] for l in f if l.strip() and not l.startswith("#")}
            listed = {n for n, e in table.items() if e.source == source and e.kind != "list"}
            self.assertEqual(listed, keys, name)
        self.assertEqual(tool.option_names(table), ["t", "p"])
        # The model takes the whole part of the recovery bounds: they are fitted in whole days.
        self.assertEqual([table[k].kind for k in ("recovery_period_hi", "duration_SD", "SD_intervention")],
                         ["whole", "int", "bool"])


def load_tool():
    loader = importlib.machinery.SourceFileLoader("calibrate_tool", TOOL)
    spec = importlib.util.spec_from_loader("calibrate_tool", loader)
    tool = importlib.util.module_from_spec(spec)
    loader.exec_module(tool)
    return tool


class R0Hook(unittest.TestCase):
    def test_the_r0_target_takes_the_estimator_per_run(self):
        """The one function the R0 target depends on: per-run values as a list or
        under "per_run", their count checked against the runs."""
        tool = load_tool()
        saved = getattr(tool.er, "r0_estimates", None)
        self.addCleanup(lambda: setattr(tool.er, "r0_estimates", saved) if saved else
                        delattr(tool.er, "r0_estimates"))
        values = [1.0 + 0.1 * k for k in range(len(REFERENCE.runs))]
        for shape in (lambda v: v, lambda v: {"per_run": v}):
            with self.subTest(shape=shape(["v"])):
                tool.er.r0_estimates = lambda np_, results, shape=shape: shape(values)
                target = tool.parse_target(np, "r0=1.5,tol=0.1")
                e = target.evaluate(np, REFERENCE)
                self.assertAlmostEqual(e["median"], float(np.median(values)))
                self.assertTrue(e["within"])
        tool.er.r0_estimates = lambda np_, results: values[1:]
        with self.assertRaises(tool.Failure):
            tool.parse_target(np, "r0=1.5").evaluate(np, REFERENCE)


class Interrupt(unittest.TestCase):
    def test_a_signal_keeps_the_trials_so_far(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                out = os.path.join(ROOT, "stop_%s" % sig.name)
                # Targets out of reach, so the search would run all its trials.
                p = subprocess.Popen([TOOL, "--sim", EPIREGION, "-f", REGION, "-o", out, "-r", RUNS,
                                      "--threads", THREADS,
                                      "--fit", "t=1:4", "--fit", "p=0.05:0.1", "--target", "attack_rate=0.999",
                                      "--target", "peak_day=2", "--trials", "500"] + SIM,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                table = os.path.join(out, "trials.csv")
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    if os.path.isfile(table) and len(rows(table)) >= 3:
                        break
                    time.sleep(0.05)
                p.send_signal(sig)
                stdout, stderr = p.communicate(timeout=120)
                self.assertEqual(p.returncode, status, stderr)
                self.assertEqual(stdout, "")
                last = stderr.splitlines()[-1]
                self.assertRegex(last, r"^epiregion-calibrate: interrupted by %s after \d+ trials; the trials so "
                                       r"far are kept in .*trials.csv" % sig.name)
                kept = rows(table)
                self.assertGreaterEqual(len(kept), 3)
                self.assertIn("after %d trials" % len(kept), last)
                for t in kept:
                    self.assertEqual(er.Results(os.path.join(out, t["folder"])).record["status"], "complete")
                with open(os.path.join(out, "calibration.json")) as f:
                    self.assertEqual(json.load(f)["status"], "interrupted")
                self.assertFalse(os.path.exists(os.path.join(out, "fit.csv")))


class Errors(unittest.TestCase):
    def test_bad_usage_and_inputs_are_one_line_with_their_status(self):
        bad_csv = os.path.join(ROOT, "bad.csv")
        with open(bad_csv, "w") as f:
            f.write("day,count\n1,3\n2,x\n")
        full = os.path.join(ROOT, "full")
        os.makedirs(full)
        open(os.path.join(full, "something"), "w").close()
        ok = ["--fit", "t=1:4", "--target", "attack_rate=0.3"]
        cases = [
            ("no fit", ["--target", "attack_rate=0.3"], 2, "--fit"),
            ("bounds reversed", ["--fit", "t=4:1", "--target", "attack_rate=0.3"], 2, "LOW below HIGH"),
            ("not a parameter", ["--fit", "beta=1:2", "--target", "attack_rate=0.3"], 2, "'beta' is not t, p"),
            ("a switch", ["--fit", "SD_intervention=0:1", "--target", "attack_rate=0.3"], 2, "switch"),
            ("an SLA list", ["--fit", "vac_SLAs=0:1", "--target", "attack_rate=0.3"], 2, "list of SLAs"),
            ("a negative option", ["--fit", "p=-0.1:0.1", "--target", "attack_rate=0.3"], 2,
             "-p must not be negative"),
            ("a whole-number key without a whole number", ["--fit", "duration_SD=3.2:3.8", "--target",
                                                           "attack_rate=0.3"], 2, "takes whole numbers"),
            ("whole days without a whole number", ["--fit", "recovery_period_hi=7.2:7.4", "--target",
                                                   "attack_rate=0.3"], 2, "takes whole numbers"),
            ("a simulator without --parameters", ok + ["--sim", "/bin/true"], 2,
             "lists no parameters with --parameters (no table header)"),
            ("a failing simulator's table", ok + ["--sim", "/bin/false"], 2, "(status 1)"),
            ("fitted and fixed", ok + ["-t", "2"], 2, "-t is fitted"),
            ("a parameter twice", ok + ["--fit", "t=1:2"], 2, "given twice"),
            ("not a target", ["--fit", "t=1:4", "--target", "growth=0.1"], 2, "'growth' is not attack_rate"),
            ("a share above 1", ["--fit", "t=1:4", "--target", "attack_rate=1.5"], 2, "a share, from 0 to 1"),
            ("no tolerance", ["--fit", "t=1:4", "--target", "attack_rate=0.3,tol=0"], 2, "tol must be"),
            ("an unknown target option", ["--fit", "t=1:4", "--target", "attack_rate=0.3,fraction=0.5"], 2,
             "unknown option"),
            ("not a setting", ["--fit", "t=1:4", "--target", "share:pub=0.1"], 2, "'pub' is not a setting"),
            ("bracket with two targets", ok + ["--target", "peak_day=50", "--method", "bracket"], 2,
             "--method bracket takes"),
            ("runs not a number", ok + ["-r", "ten"], 2, "'ten' is not a whole number"),
            ("no observed file", ["--fit", "t=1:4", "--target", "incidence=%s" % os.path.join(ROOT, "none.csv")],
             1, "none.csv: no such file"),
            ("a bad observed line", ["--fit", "t=1:4", "--target", "incidence=%s" % bad_csv], 1,
             "bad.csv: line 3: count 'x'"),
            ("no region", ok + ["-f", os.path.join(ROOT, "nowhere")], 1, "nowhere: no such folder"),
            ("an output folder in use", ok + ["-o", full], 1, "already holds files"),
        ]
        if not callable(getattr(er, "r0_estimates", None)):
            cases.append(("no R0 estimator", ["--fit", "t=1:4", "--target", "r0=1.5"], 2, "no R0 estimator"))
        for name, args, status, fragment in cases:
            with self.subTest(name):
                out = "err_" + name.replace(" ", "_")
                p = calibrate(out, *args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("epiregion-calibrate: "), p.stderr)
                self.assertIn(fragment, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(ROOT, out)), name)

    def test_a_failing_simulator_is_named_with_its_message(self):
        p = calibrate("sim_fails", "--fit", "t=1:4", "--target", "attack_rate=0.3", "-d", "abc")
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.splitlines()[-1],
                         "epiregion-calibrate: trial 1 (t=1): the simulator failed with status 1: "
                         "Invalid value `abc' for option -d")
        with open(os.path.join(ROOT, "sim_fails", "calibration.json")) as f:
            self.assertEqual(json.load(f)["status"], "failed")


if __name__ == "__main__":
    unittest.main()
