#!/usr/bin/python3
"""epiregion-plot and epiregion-plot-latest on a real two-run simulation of a generated region.

usage: plot_test.py EPIREGION EPIREGION_SYNTH TOOLS_PLOT_DIR
Exits 77 (skipped) when /usr/bin/python3 cannot import matplotlib and numpy.
"""

import csv
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import types
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import region  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import numpy  # noqa: F401
except ImportError:
    print("matplotlib or numpy is not importable by %s: skipped" % sys.executable)
    sys.exit(77)

EPIREGION, SYNTH, PLOT_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.join(PLOT_DIR, "..", "..", "python"))
from epiregion import results as er  # noqa: E402
TOOL = os.path.join(PLOT_DIR, "epiregion-plot")
LATEST = os.path.join(PLOT_DIR, "epiregion-plot-latest")
MAIN = "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat"
FIGURES = ["incidence_prevalence", "incidence_by_age", "infection_share_by_age",
           "attack_rate_by_sla", "vaccinations", "ci_hq", "attack_rate_by_age", "infections_by_sla",
           "cumulative", "infections_by_setting"]

ROOT = None
REAL = None  # results folder written by the simulator
RAGGED = None  # a copy edited into the shapes the simulator can also produce
PLOTTED = {}  # folder -> the tool's completed process


def setUpModule():
    global ROOT, REAL, RAGGED
    ROOT = region.work_dir()
    if not os.environ.get("KEEP_PLOT_TEST"):
        unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    inputs = region.generate(SYNTH, ROOT)
    region.set_key(os.path.join(inputs, "SD_intervention_input/SD_intervention_input.dat"),
                   "SD_intervention:", "0")
    REAL = region.simulate(EPIREGION, inputs, os.path.join(ROOT, "out"),
                           ["-r", "2", "-d", "30", "-c", "0.002"])
    RAGGED = make_ragged(REAL, os.path.join(ROOT, "ragged"))
    for folder in (REAL, RAGGED):
        PLOTTED[folder] = plot(folder)


def run_dirs(folder):
    names = [n for n in os.listdir(folder) if n.startswith("R") and "_D" in n]
    return [os.path.join(folder, n) for n in sorted(names, key=lambda n: int(n[1:n.index("_D")]))]


def make_ragged(real, dest):
    """Run 1 stops after 12 days, a fourth SLA has no members (nan columns),
    case isolation counts are recorded and nobody is vaccinated."""
    shutil.copytree(real, dest)
    with open(os.path.join(dest, "SLA_pop.dat"), "a") as f:
        f.write("99999 0\n")
    for k, run in enumerate(run_dirs(dest)):
        for name in os.listdir(run):
            path = os.path.join(run, name)
            with open(path) as f:
                lines = f.read().splitlines()
            if k == 1:
                lines = lines[:12]
            if name.startswith(("I_SLA", "P_SLA")):
                lines = [l + ("nan " if i % 2 else "-nan ") for i, l in enumerate(lines)]
            if name.startswith("Vaccinations_"):
                lines = ["0,0,0,0"] * len(lines)
            if name == "CI_HQ.dat" and k == 0:
                lines = ["%d\t%d" % (i, i // 2) for i in range(29)]
            with open(path, "w") as f:
                f.write("".join(l + "\n" for l in lines))
    return dest


def plot(folder):
    return subprocess.run([TOOL, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def series(path, sep):
    with open(path) as f:
        return [[float(w) for w in line.split(sep)] for line in f if line.strip()]


class Figures(unittest.TestCase):
    def test_figures_exist_only_for_recorded_data(self):
        cases = [
            ("simulator output", REAL, {"vaccinations"}, {"ci_hq"}),
            ("ragged copy", RAGGED, {"ci_hq"}, {"vaccinations"}),
        ]
        for label, folder, present, absent in cases:
            with self.subTest(label):
                p = PLOTTED[folder]
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, "")
                # Simulated without --transmissions: one note, no figure of the record.
                notes = [l for l in p.stdout.splitlines() if not l.startswith(folder)]
                self.assertEqual(notes, [er.NO_RECORD_NOTE])
                for fig in ("reproduction_number", "generation_interval", "age_mixing"):
                    self.assertFalse(os.path.exists(os.path.join(folder, fig + ".png")), fig)
                for fig in FIGURES:
                    path = os.path.join(folder, fig + ".png")
                    if fig in absent:
                        self.assertFalse(os.path.exists(path), fig)
                        continue
                    size = png_size(path)
                    self.assertIsNotNone(size, "%s is not a PNG file" % path)
                    w, h = size
                    self.assertTrue(300 <= w <= 4000 and 300 <= h <= 4000, (fig, size))
                self.assertTrue(present <= {f for f in FIGURES
                                            if os.path.exists(os.path.join(folder, f + ".png"))})

    def test_the_daily_vaccination_panel_shows_only_doses_given_during_the_epidemic(self):
        during = False
        for run in run_dirs(REAL):
            with open(os.path.join(run, "events.csv"), newline="") as f:
                during |= any(r["event"].startswith("vaccination_") and r["day"] != "0"
                              for r in csv.DictReader(f))
        _, height = png_size(os.path.join(REAL, "vaccinations.png"))
        self.assertEqual(height > 600, during, height)

    def test_summary_rows_match_the_series_files(self):
        for label, folder in (("simulator output", REAL), ("ragged copy", RAGGED)):
            with self.subTest(label):
                self.assertEqual(PLOTTED[folder].returncode, 0, PLOTTED[folder].stderr)
                with open(os.path.join(folder, "config.dat")) as f:
                    population = int(next(l for l in f if l.startswith("population:")).split()[1])
                with open(os.path.join(folder, "saved_seed.dat")) as f:
                    seeds = f.read().split()
                with open(os.path.join(folder, "summary.csv")) as f:
                    reader = csv.DictReader(f)
                    rows = list(reader)
                # The measures' columns come after those readers already know.
                self.assertEqual(reader.fieldnames[:13], [
                    "run", "seed", "days", "peak_day", "peak_infection_prevalence", "infected", "ill", "detected",
                    "infected_prop", "ill_prop", "detected_prop", "incomplete", "growth_rate"])
                runs = run_dirs(folder)
                self.assertEqual([r["run"] for r in rows],
                                 [str(k) for k in range(len(runs))] + ["median", "p5", "p95"])
                for k, run in enumerate(runs):
                    row = rows[k]
                    daily = series(os.path.join(run, MAIN), ",")
                    totals = {"infected": sum(d[0] for d in daily), "ill": sum(d[2] for d in daily),
                              "detected": sum(d[4] for d in daily)}
                    prevalence = [d[1] for d in daily]
                    self.assertEqual(row["seed"], seeds[k])
                    self.assertEqual(int(row["days"]), len(daily))
                    self.assertEqual(int(row["peak_day"]), prevalence.index(max(prevalence)) + 1)
                    self.assertEqual(float(row["peak_infection_prevalence"]), max(prevalence))
                    for key, total in totals.items():
                        self.assertEqual(int(row[key]), total, key)
                        self.assertAlmostEqual(float(row[key + "_prop"]), total / population, places=6)
                days = [int(r["days"]) for r in rows[:len(runs)]]
                self.assertEqual(days, [29, 12] if folder == RAGGED else [29, 29])
                stats = {r["run"]: r for r in rows[len(runs):]}
                for key in ("days", "infected", "ill", "detected", "peak_infection_prevalence"):
                    values = sorted(float(r[key]) for r in rows[:len(runs)])
                    self.assertAlmostEqual(float(stats["median"][key]), sum(values) / 2)
                    self.assertTrue(values[0] <= float(stats["p5"][key]) <= float(stats["median"][key])
                                    <= float(stats["p95"][key]) <= values[-1], key)


class Export(unittest.TestCase):
    def test_series_csv_is_every_run_series_in_one_long_table(self):
        p = subprocess.run([TOOL, "--export", REAL], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        path = os.path.join(REAL, "series.csv")
        self.assertEqual(p.stdout, path + "\n")
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            self.assertEqual(reader.fieldnames, ["run", "seed", "day", "series", "age_group", "sla", "value"])
            rows = list(reader)
        with open(os.path.join(REAL, "saved_seed.dat")) as f:
            seeds = f.read().split()
        for k, run in enumerate(run_dirs(REAL)):
            with self.subTest(run=k):
                mine = [r for r in rows if r["run"] == str(k)]
                self.assertEqual({r["seed"] for r in mine}, {seeds[k]})
                with open(os.path.join(run, MAIN)) as f:
                    main = [l.split(",") for l in f.read().split()]
                incidence = [r for r in mine if r["series"] == "infection_incidence" and not r["age_group"]]
                self.assertEqual([(int(r["day"]), r["value"]) for r in incidence],
                                 [(d, line[0]) for d, line in enumerate(main, 1)])
                by_age = {}
                for r in mine:
                    if r["series"] == "infection_incidence" and r["age_group"]:
                        by_age[r["day"]] = by_age.get(r["day"], 0) + int(r["value"])
                by_sla, by_setting = {}, {}
                for r in mine:
                    if r["series"] == "sla_infections" and r["day"] != "0":
                        by_sla[r["day"]] = by_sla.get(r["day"], 0) + int(r["value"])
                    if r["series"].startswith("infections_") and r["day"] != "0":
                        by_setting[r["day"]] = by_setting.get(r["day"], 0) + int(r["value"])
                for d, line in enumerate(main, 1):
                    for what, sums in (("age", by_age), ("SLA", by_sla), ("setting", by_setting)):
                        self.assertEqual(sums[str(d)], int(line[0]), "day %d by %s" % (d, what))

    def test_a_missing_folder_is_one_line_and_status_1(self):
        p = subprocess.run([TOOL, "--export", os.path.join(ROOT, "missing")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn("no such folder", p.stderr)


class Padding(unittest.TestCase):
    def test_shorter_runs_are_padded(self):
        tool = types.ModuleType("epiregion_plot")  # the script has no .py name to import
        tool.__file__ = TOOL
        with open(TOOL) as f:
            exec(compile(f.read(), TOOL, "exec"), tool.__dict__)
        cases = [
            # series, cumulative, expected
            ([[1, 2, 3], [4]], False, [[1, 2, 3], [4, 0, 0]]),
            ([[1, 2, 3], [4]], True, [[1, 2, 3], [4, 4, 4]]),
            ([[5, 6], []], True, [[5, 6], [0, 0]]),
            ([[], []], False, [[], []]),
        ]
        for values, cumulative, expected in cases:
            with self.subTest(values=values, cumulative=cumulative):
                got = tool.er.stack(numpy, values, cumulative=cumulative)  # the padding the figures use
                self.assertEqual(got.tolist(), expected)


class Errors(unittest.TestCase):
    def test_bad_folders_give_one_line_and_status_1(self):
        plain = os.path.join(ROOT, "plain")
        no_config = os.path.join(ROOT, "no_config")
        no_runs = os.path.join(ROOT, "no_runs")
        os.makedirs(no_config, exist_ok=True)
        shutil.copy(os.path.join(REAL, "SLA_pop.dat"), no_config)
        os.makedirs(no_runs, exist_ok=True)
        for name in ("config.dat", "SLA_pop.dat", "AgeGroup_pop.dat", "saved_seed.dat"):
            shutil.copy(os.path.join(REAL, name), no_runs)
        with open(plain, "w") as f:
            f.write("x\n")
        no_slas = os.path.join(ROOT, "no_slas")
        shutil.rmtree(no_slas, ignore_errors=True)
        shutil.copytree(REAL, no_slas)
        open(os.path.join(no_slas, "SLA_pop.dat"), "w").close()
        # (folder, the line's reason, the file it names: the folder unless given)
        cases = [
            (os.path.join(ROOT, "missing"), "no such folder"),
            (plain, "not a folder"),
            (no_config, "not a results folder"),
            (run_dirs(REAL)[0], "not a results folder"),
            (no_runs, "no run folder"),
            (no_slas, "no SLA", os.path.join(no_slas, "SLA_pop.dat")),
        ]
        for path, reason, *named in cases:
            with self.subTest(path=path):
                p = plot(path)
                self.assertEqual(p.returncode, 1)
                lines = p.stderr.splitlines()
                self.assertEqual(len(lines), 1, p.stderr)
                self.assertTrue(lines[0].startswith("epiregion-plot: " + reason), lines[0])
                self.assertTrue(lines[0].endswith(": " + (named[0] if named else path)), lines[0])

    def test_bad_records_and_values_are_named_with_their_line(self):
        def replace_record(make):
            def edit(d):
                os.remove(os.path.join(d, "run.json"))
                make(os.path.join(d, "run.json"))
            return edit

        def edit_line(name, number, text):
            def edit(d):
                path = os.path.join(d, name(d))
                with open(path) as f:
                    lines = f.read().splitlines()
                lines[number - 1] = text(lines[number - 1])
                with open(path, "w") as f:
                    f.write("".join(l + "\n" for l in lines))
            return edit
        main = lambda d: os.path.join(os.path.basename(run_dirs(d)[0]), MAIN)  # noqa: E731
        cases = [
            # (name, edit, the line's reason, the file it names in the folder)
            ("record_of_dev_zero", replace_record(lambda p: os.symlink("/dev/zero", p)),
             "is a character device, not a regular file", "run.json"),
            ("record_pipe", replace_record(os.mkfifo), "is a named pipe, not a regular file", "run.json"),
            ("record_folder", replace_record(os.mkdir), "is a directory, not a regular file", "run.json"),
            ("record_too_large", lambda d: os.truncate(os.path.join(d, "run.json"), 65 << 20),
             "larger than 64 MiB", "run.json"),
            ("record_without_status", lambda d: set_record(d, status=None), "not a run record (no status)",
             "run.json"),
            ("huge_count", edit_line(main, 3, lambda l: "1e300" + l[l.index(","):]),
             "value 1e+300 in column 1 of line 3 is not a count", main),
            ("part_of_an_agent", edit_line(main, 2, lambda l: l[:l.rindex(",")] + ",2.5"),
             "value 2.5 in column 8 of line 2 is not a count", main),
            ("proportion_above_one", edit_line(lambda d: os.path.join(os.path.basename(run_dirs(d)[0]), "I_SLA.dat"),
                                               4, lambda l: "1e308 " + l.split(None, 1)[1]),
             "value 1e+308 in column 1 of line 4 is not a proportion", lambda d: os.path.join(
                 os.path.basename(run_dirs(d)[0]), "I_SLA.dat")),
            ("nan_members", edit_line(lambda d: "SLA_pop.dat", 1, lambda l: l.split()[0] + " nan"),
             "line 1: nan is not a count", "SLA_pop.dat"),
            ("no_agents", edit_line(lambda d: "config.dat", 5, lambda l: "population: 0"),
             "line 5: population '0' is not a number of agents", "config.dat"),
        ]
        for name, edit, reason, named in cases:
            with self.subTest(name):
                folder = edited_copy("bad_" + name, edit)
                named = os.path.join(folder, named(folder) if callable(named) else named)
                # Bounded, so that a reader without a bound fails rather than takes the machine.
                p = subprocess.run([TOOL, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   timeout=120, preexec_fn=lambda: resource.setrlimit(
                                       resource.RLIMIT_AS, (4 << 30, 4 << 30)))
                self.assertEqual(p.returncode, 1)
                lines = p.stderr.splitlines()
                self.assertEqual(len(lines), 1, p.stderr)
                self.assertTrue(lines[0].startswith("epiregion-plot: " + reason), lines[0])
                self.assertTrue(lines[0].endswith(": " + named), lines[0])
                self.assertFalse(os.path.exists(os.path.join(folder, "summary.csv")))

    def test_help(self):
        p = subprocess.run([TOOL, "-h"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith("usage: epiregion-plot [--allow-incomplete] RESULTS_FOLDER"))

    def test_the_python_tools_run_with_debian_python_whatever_comes_first_on_path(self):
        fake = os.path.join(ROOT, "fake_python")
        os.makedirs(fake, exist_ok=True)
        for name in ("python3", "python"):
            with open(os.path.join(fake, name), "w") as f:
                f.write("#!/bin/sh\necho 'not the python of the tools' >&2\nexit 3\n")
            os.chmod(os.path.join(fake, name), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        tools = os.path.dirname(os.path.abspath(PLOT_DIR))
        for tool in ("plot/epiregion-plot", "compare/epiregion-compare", "report/epiregion-report"):
            with self.subTest(tool):
                p = subprocess.run([os.path.join(tools, tool), "--help"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=env)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(p.stdout.startswith("usage: "), p.stdout[:200])


def edited_copy(name, edit):
    """A copy of the simulator's folder without figures, changed by edit(folder)."""
    dest = os.path.join(ROOT, name)
    shutil.copytree(REAL, dest, ignore=shutil.ignore_patterns("*.png", "summary.csv"))
    edit(dest)
    return dest


def set_record(folder, **changes):
    path = os.path.join(folder, "run.json")
    with open(path) as f:
        record = json.load(f)
    record.update(changes)
    with open(path, "w") as f:
        json.dump(record, f)


def append_line(path, line):
    with open(path, "a") as f:
        f.write(line)


def png_texts(path):
    """The tEXt chunks of a PNG file as {keyword: text}."""
    with open(path, "rb") as f:
        data = f.read()
    texts, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            key, _, text = data[at + 8:at + 8 + length].partition(b"\0")
            texts[key.decode("latin-1")] = text.decode("latin-1")
        at += 12 + length
    return texts


class Names(unittest.TestCase):
    def test_the_run_records_name_titles_every_figure(self):
        def named(name):
            def edit(d):
                path = os.path.join(d, "run.json")
                with open(path) as f:
                    record = json.load(f)
                record["settings"]["name"] = name
                with open(path, "w") as f:
                    json.dump(record, f)
            return edit
        cases = [("school-closure", "school-closure"), ("null", None), ("empty", "")]
        for label, name in cases:
            with self.subTest(label):
                folder = edited_copy("named_" + label, named(name))
                p = plot(folder)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                for line in p.stdout.splitlines():
                    if line.endswith(".png"):
                        title = png_texts(line).get("Title")
                        figure = os.path.splitext(os.path.basename(line))[0]
                        self.assertEqual(title, "%s: %s" % (name, figure) if name else None, line)


class Completeness(unittest.TestCase):
    def test_incomplete_folders_are_refused_or_marked(self):
        def drop_run(folder):
            shutil.rmtree(run_dirs(folder)[-1])

        cases = [
            ("interrupted", lambda d: set_record(d, status="interrupted", signal=2, signal_name="SIGINT"),
             "the execution was interrupted by SIGINT"),
            ("failed", lambda d: set_record(d, status="failed", reason="Out of memory"),
             "the execution failed (Out of memory)"),
            ("running", lambda d: set_record(d, status="running"), "run.json still says running"),
            ("fewer_runs", drop_run, "1 run folders for 2 runs"),
            ("uneven", lambda d: append_line(os.path.join(run_dirs(d)[0], "IP.dat"), "0,0\n"),
             "series of %s differ in length" % os.path.basename(run_dirs(REAL)[0])),
            # What an execution stopped while writing a line leaves; every reader must cope.
            ("partial", lambda d: append_line(os.path.join(run_dirs(d)[0], MAIN), "1,2"),
             "%s/%s ends in a partial line" % (os.path.basename(run_dirs(REAL)[0]), MAIN)),
        ]
        for name, edit, reason in cases:
            with self.subTest(name):
                folder = edited_copy("incomplete_" + name, edit)
                p = plot(folder)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("epiregion-plot: incomplete: " + reason), p.stderr)
                self.assertTrue(p.stderr.endswith(": " + folder + "\n"), p.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "summary.csv")))
                p = subprocess.run([TOOL, "--export", folder], capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stderr.startswith("epiregion-plot: incomplete: " + reason)),
                                 (1, True), p.stderr)
                p = subprocess.run([TOOL, "--allow-incomplete", folder], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(folder, "summary.csv")) as f:
                    self.assertEqual({r["incomplete"] for r in csv.DictReader(f)}, {"1"})
        with open(os.path.join(REAL, "summary.csv")) as f:
            self.assertEqual({r["incomplete"] for r in csv.DictReader(f)}, {"0"})

    def test_a_folder_without_record_is_read_with_a_warning(self):
        folder = edited_copy("no_record", lambda d: os.remove(os.path.join(d, "run.json")))
        p = plot(folder)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "epiregion-plot: warning: no run.json (made before run records), "
                                   "read as it is: %s\n" % folder)

    def test_values_that_are_not_finite_are_named(self):
        main = lambda d: os.path.join(run_dirs(d)[1], MAIN)  # noqa: E731
        for value in ("inf", "nan"):
            with self.subTest(value):
                def edit(d):
                    with open(main(d)) as f:
                        lines = f.read().splitlines()
                    lines[2] = value + lines[2][lines[2].index(","):]
                    with open(main(d), "w") as f:
                        f.write("".join(l + "\n" for l in lines))
                folder = edited_copy("nonfinite_" + value, edit)
                p = plot(folder)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr, "epiregion-plot: value %s in column 1 of line 3 is not a finite "
                                           "number: %s\n" % (value, main(folder)))

    def test_links_at_output_paths_are_replaced_not_written_through(self):
        target = os.path.join(ROOT, "link_target")
        with open(target, "w") as f:
            f.write("keep\n")

        def plant(d):
            for name in ("summary.csv", "incidence_prevalence.png"):
                os.symlink(target, os.path.join(d, name))
        folder = edited_copy("links", plant)
        p = plot(folder)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "keep\n")
        for name in ("summary.csv", "incidence_prevalence.png"):
            self.assertFalse(os.path.islink(os.path.join(folder, name)), name)
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [])

    def test_outputs_that_are_not_regular_files_are_refused(self):
        cases = [
            ("a named pipe", "summary.csv", os.mkfifo, "is a named pipe, not a regular file"),
            ("a directory", "cumulative.png", os.mkdir, "is a directory, not a regular file"),
            ("a link to a device", "incidence_prevalence.png", lambda p: os.symlink("/dev/null", p),
             "is a link to a character device, not to a regular file"),
            ("a link into /proc", "series.csv", lambda p: os.symlink("/proc/self/fd/1", p),
             "is a link to an open file of a process"),
        ]
        def plant(d, output, make):
            if os.path.lexists(os.path.join(d, output)):
                os.remove(os.path.join(d, output))
            make(os.path.join(d, output))
        for name, output, make, reason in cases:
            with self.subTest(name):
                folder = edited_copy("out_" + name.replace(" ", "_").replace("/", ""),
                                     lambda d: plant(d, output, make))
                path = os.path.join(folder, output)
                before = os.lstat(path)
                p = subprocess.run([TOOL] + (["--export"] if output == "series.csv" else []) + [folder],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("epiregion-plot: " + reason), p.stderr)
                self.assertTrue(p.stderr.endswith(": %s\n" % path), p.stderr)
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
                self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [])

    def test_a_closed_standard_output_loses_no_file(self):
        folder = edited_copy("closed_stdout", lambda d: None)
        p = subprocess.run([TOOL, "--export", REAL], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        read_end, write_end = os.pipe()
        os.close(read_end)  # the reader went away before the first line
        try:
            p = subprocess.run([TOOL, "--export", folder], stdout=write_end, stderr=subprocess.PIPE, text=True)
        finally:
            os.close(write_end)
        self.assertEqual((p.returncode, p.stderr), (141, ""))
        with open(os.path.join(REAL, "series.csv"), "rb") as a, open(os.path.join(folder, "series.csv"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class Latest(unittest.TestCase):
    def test_plots_the_folder_with_the_newest_time_stamp(self):
        outputs = os.path.join(ROOT, "latest")
        results = os.path.join(outputs, "results")
        os.makedirs(results)
        name = os.path.basename(REAL)
        older = "P0-08_T2-75_D1999-01-01_00-00-00_AP"
        unplotted = shutil.ignore_patterns("*.png", "summary.csv")
        shutil.copytree(RAGGED, os.path.join(results, name), ignore=unplotted)
        shutil.copytree(RAGGED, os.path.join(results, older), ignore=unplotted)
        os.utime(os.path.join(results, older))  # newest by modification time, oldest by name
        p = subprocess.run([LATEST, outputs], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.exists(os.path.join(results, name, "summary.csv")))
        self.assertFalse(os.path.exists(os.path.join(results, older, "summary.csv")))

    def test_no_results_folder_is_an_error(self):
        for label, outputs in (("empty", "empty_outputs"), ("missing", "missing_outputs")):
            with self.subTest(label):
                path = os.path.join(ROOT, outputs)
                if label == "empty":
                    os.makedirs(os.path.join(path, "results"))
                p = subprocess.run([LATEST, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("epiregion-plot-latest: "))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
