#!/usr/bin/python3
"""The defaults documented in docs/guide.md against what the compiled programs write;
the guide's worked example, counts, files and options, and the README's set-up and
builds, against what the programs, the tools and the Makefile do.

usage: guide_test.py EPIREGION EPIREGION_SYNTH GUIDE_MD

Sources of truth: the parameter files epiregion-synth writes (every key with its
default), config.dat of a run without parameter files and without options, `make
run` on the sample region, and the files the simulator and epiregion-plot write.
"""

import csv
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import region  # noqa: E402

EPIREGION, SYNTH, GUIDE = sys.argv[1:4]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(GUIDE)))
README = os.path.join(SOURCE, "README.md")

KEY_ROW = re.compile(r"^\|\s*`([A-Za-z0-9_]+:)`\s*\|\s*([^|]*?)\s*\|")
OPTION_ROW = re.compile(r"^\|\s*`(-[A-Za-z])`\s*\|\s*`--[A-Za-z_]+`\s*\|\s*([^|]*?)\s*\|")
CONFIG_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+)`\s*\|\s*([^|]*?)\s*\|")
FILE_HEADING = re.compile(r"^###.*\(`([^`]+)`\)")

ROOT = None
GENERATED = {}  # parameter file (relative path) -> {key: value}
CONFIG = []  # lines of config.dat written with every default


def setUpModule():
    global ROOT, CONFIG
    ROOT = region.work_dir()
    if not os.environ.get("KEEP_PLOT_TEST"):
        unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    inputs = region.generate(SYNTH, ROOT)
    for rel in region.PARAMETER_FILES:
        GENERATED[rel] = region.read_keys(os.path.join(inputs, rel))
    bare = region.without_parameter_files(inputs, ROOT)
    folder = region.simulate(EPIREGION, bare, os.path.join(ROOT, "out"), [])
    with open(os.path.join(folder, "config.dat")) as f:
        CONFIG = f.read().split("\n")


def guide_tables():
    keys, options, config = {}, {}, []
    section = None
    with open(GUIDE) as f:
        for line in f:
            heading = FILE_HEADING.match(line)
            if heading:
                section = heading.group(1)
            elif line.startswith("#"):
                section = None
            m = KEY_ROW.match(line)
            if m:
                keys.setdefault(m.group(1), []).append((section, m.group(2)))
            m = OPTION_ROW.match(line)
            if m:
                options[m.group(1)] = m.group(2)
            m = CONFIG_ROW.match(line)
            if m:
                config.append((int(m.group(1)), m.group(2), m.group(3)))
    return keys, options, config


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


class ParameterTables(unittest.TestCase):
    def test_every_generated_key_is_documented_once_with_its_default(self):
        keys, _, _ = guide_tables()
        for rel, generated in GENERATED.items():
            for key, value in generated.items():
                with self.subTest(key=key):
                    self.assertTrue(key in keys, "%s of %s is not documented" % (key, rel))
                    self.assertEqual(len(keys[key]), 1, "%s is documented more than once" % key)
                    section, default = keys[key][0]
                    self.assertEqual(section, rel, "%s is documented under another file" % key)
                    self.assertEqual(number(default), float(value),
                                     "%s: guide says %r, the generated file %r" % (key, default, value))

    def test_documented_keys_without_a_generated_default_are_lists(self):
        keys, _, _ = guide_tables()
        generated = set().union(*GENERATED.values())
        for key, rows in keys.items():
            if key not in generated:
                with self.subTest(key=key):
                    self.assertIsNone(number(rows[0][1]), "%s has a number but no generated default" % key)


class OptionTable(unittest.TestCase):
    def test_numeric_option_defaults_are_those_of_help(self):
        # --help takes the defaults of -p and -t from the parameter table.
        _, options, _ = guide_tables()
        helped = {}
        for line in region.run([EPIREGION, "--help"]).stdout.splitlines():
            m = re.match(r"^\s+(-[A-Za-z]), --\S+\s.*\(default ([^)]*)\)$", line)
            if m:
                helped[m.group(1)] = m.group(2)
        self.assertIn("-p", helped)
        for letter, default in options.items():
            if number(default) is None:
                continue
            with self.subTest(option=letter):
                self.assertEqual(number(default), number(helped.get(letter)),
                                 "%s: the guide says %s, --help %s" % (letter, default, helped.get(letter)))


class SettingsRecord(unittest.TestCase):
    def test_config_lines_hold_the_documented_defaults(self):
        keys, options, config = guide_tables()
        self.assertEqual([n for n, _, _ in config], sorted(n for n, _, _ in config))
        documented = {n for n, _, _ in config}
        for n, text in enumerate(CONFIG, 1):
            if text.strip() and n not in documented:
                self.fail("config.dat line %d %r is not documented" % (n, text))
        for n, label, source in config:
            with self.subTest(line=n, label=label):
                self.assertLessEqual(n, len(CONFIG))
                line = CONFIG[n - 1]
                self.assertTrue(line.startswith(label), "line %d is %r" % (n, line))
                value = line[len(label):].strip()
                name = source.strip("`")
                if source.startswith("`") and name in keys:
                    expected = keys[name][0][1]
                elif source.startswith("`") and name in options:
                    expected = options[name]
                else:
                    continue
                self.assertEqual(float(value), number(expected),
                                 "%s: config.dat has %s, the guide says %s" % (label, value, expected))


STAMP = re.compile(r"_D\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d")
TAKEN = re.compile(r"time taken [0-9.]+s")


def read(path):
    with open(path) as f:
        return f.read()


def section(text, heading):
    """The part of text from the heading starting with `heading` to the next of its level."""
    level = heading.split()[0]
    start = text.index("\n" + heading) + 1
    after = re.compile(r"^%s " % level, re.M).search(text, start + len(heading))
    return text[start:after.start() if after else len(text)]


def code_blocks(text):
    return re.findall(r"^```[a-z]*\n(.*?)^```", text, re.M | re.S)


def block_starting(text, first):
    found = [b for b in code_blocks(text) if b.startswith(first)]
    if len(found) != 1:
        raise AssertionError("no single code block starting with %r" % first)
    return found[0]


def table_names(text, after):
    """The backticked names in the first column of the first table from `after` on."""
    lines = text[text.index(after):].splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("|"))
    names = []
    for row in lines[start + 2:]:
        if not row.startswith("|"):
            break
        names += re.findall(r"`([^`]+)`", row.split("|")[1])
    return names


def same_stamps(text):
    return TAKEN.sub("time taken Ts", STAMP.sub("_D<stamp>", text))


def has_modules(*names):
    try:
        for name in names:
            __import__(name)
    except ImportError:
        return False
    return True


def quiet_run_line(stdout):
    lines = [l for l in stdout.splitlines() if l.startswith("Run 0: ")]
    if len(lines) != 1:
        raise AssertionError("no single 'Run 0:' line in:\n" + stdout)
    return TAKEN.sub("", lines[0])


def one_second_later():
    # Results folders are named to the second: two executions in one second collide.
    start = int(time.time())
    while int(time.time()) == start:
        time.sleep(0.05)


def in_sample(cmd, cwd):
    return region.run(shlex.split(cmd), cwd=cwd)


@unittest.skipUnless(has_modules("numpy", "matplotlib"), "matplotlib or numpy missing")
class WorkedExample(unittest.TestCase):
    """Section 1: `make run` on the 100,000-agent sample region, its output, the
    commands it prints run as printed, and the figures and summary of `make plot`."""

    @classmethod
    def setUpClass(cls):
        cls.cwd = cwd = os.path.join(ROOT, "sample")
        os.makedirs(os.path.join(cwd, "Velmar_outputs", "2016_population_1", "results"))
        # Run from a tree laid out as the repository, so the commands print as there.
        os.symlink(os.path.dirname(os.path.abspath(EPIREGION)), os.path.join(cwd, "build"))
        os.symlink(os.path.join(SOURCE, "tools"), os.path.join(cwd, "tools"))
        region.run([SYNTH, "-n", "100000", "-o", "Velmar_inputs/2016_population_1"], cwd=cwd)
        made = region.run(["make", "-n", "run"], cwd=SOURCE).stdout.splitlines()
        cls.recipe = [l for l in made if "run-sample" in l]
        cls.printed = in_sample(cls.recipe[0] if cls.recipe else "false", cwd).stdout
        cls.text = section(read(GUIDE), "## 1 ")
        cls.next = [l.strip() for l in cls.printed.split("\nNext:\n", 1)[1].splitlines()
                    if not re.match(r"\s*\d\. ", l) and l.strip()]
        cls.figures = in_sample(cls.next[0], cwd).stdout
        paths = [l for l in cls.figures.splitlines() if not l.startswith("note: ")]
        cls.folder = os.path.join(cwd, paths[0].rsplit("/", 1)[0])

    def test_make_run_is_the_sample_run(self):
        self.assertEqual(self.recipe, ["tools/run-sample build/epiregion Velmar_inputs/2016_population_1/ "
                                       "Velmar_outputs/2016_population_1/"])

    def test_make_run_prints_what_the_guide_shows(self):
        shown = block_starting(self.text, "Starting simulations")
        self.assertEqual(same_stamps(self.printed), same_stamps(shown))

    def test_the_guides_command_is_the_run_of_make_run(self):
        command = block_starting(self.text, "build/epiregion --quiet --progress").replace("\\\n", " ")
        one_second_later()
        p = in_sample(command, self.cwd)
        self.assertEqual(quiet_run_line(p.stdout), quiet_run_line(self.printed))

    def test_the_figures_and_the_summary_are_the_guides(self):
        listed = block_starting(self.text, ".../results/")
        # The plot's note line (no transmission record) is said in the text, not listed.
        self.assertEqual([l.rsplit("/", 1)[1] for l in listed.splitlines()],
                         [l.rsplit("/", 1)[1] for l in self.figures.splitlines() if not l.startswith("note: ")])
        self.assertEqual(read(os.path.join(self.folder, "summary.csv")),
                         block_starting(self.text, "run,seed,"))

    @unittest.skipUnless(has_modules("pandas", "plotly"), "pandas or plotly missing")
    def test_the_comparison_and_the_report_run_as_printed(self):
        one_second_later()
        alt = in_sample(self.next[1], self.cwd).stdout
        folder = re.search(r"^Finished 1 runs; results in (.*)$", alt, re.M).group(1)
        for cmd in self.next[2:]:
            with self.subTest(cmd=cmd.split()[0]):
                in_sample(cmd.replace("ALTERNATIVE", folder), self.cwd)
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "comparison", "comparison.csv")))
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "report.html")))


class Counts(unittest.TestCase):
    """Counts, files and options the guide names, against a run with every figure
    (case isolation and the default vaccination) and runs that isolate one rule."""

    @classmethod
    def setUpClass(cls):
        cls.inputs = os.path.join(ROOT, "in") + "/"
        cls.guide = read(GUIDE)

    def run_on_region(self, name, options):
        folder = region.simulate(EPIREGION, self.inputs, os.path.join(ROOT, name), options)
        runs = glob.glob(os.path.join(folder, "R0_D*"))
        self.assertEqual(len(runs), 1)
        return folder, runs[0]

    def setting_totals(self, run):
        with open(os.path.join(run, "infections_by_setting.csv")) as f:
            rows = [r for r in csv.DictReader(f) if r["day"] != "0"]
        return {k: sum(int(r[k]) for r in rows) for k in rows[0] if k != "day"}

    @unittest.skipUnless(has_modules("numpy", "matplotlib"), "matplotlib or numpy missing")
    def test_every_figure_summary_column_and_table(self):
        text = section(self.guide, "## 7 ")
        rows = [l for l in text[text.index("| Figure |"):].splitlines()[2:]]
        rows = rows[:next((i for i, l in enumerate(rows) if not l.startswith("|")), len(rows))]
        record_only = {n for l in rows if "with a record only" in l for n in re.findall(r"`([^`]+\.png)`", l)}
        # With the transmission record every figure and table; without it, the others.
        recorded = "--transmissions" in region.run([EPIREGION, "--help"]).stdout
        for with_record in ([False, True] if recorded else [False]):
            with self.subTest(with_record=with_record):
                name = "every_figure" + ("_recorded" if with_record else "")
                folder, run = self.run_on_region(name, ["-q", "case_isolation.dat", "-c", "0.01", "-d", "60"] +
                                                 (["--transmissions"] if with_record else []))
                written = region.run([os.path.join(SOURCE, "tools", "plot", "epiregion-plot"), folder]).stdout.split()
                figures = sorted(os.path.basename(p) for p in written if p.endswith(".png"))
                listed = sorted(n for n in table_names(text, "| Figure |") if n.endswith(".png"))
                self.assertEqual([n for n in listed if with_record or n not in record_only], figures)
                with open(os.path.join(folder, "summary.csv")) as f:
                    header = f.readline().strip().split(",")
                # A row naming `A` ... `B` stands for the header's columns from A to B.
                documented = []
                for row in text[text.index("`summary.csv` has one row per run"):].split("| Column |", 1)[1] \
                        .splitlines()[2:]:
                    if not row.startswith("|"):
                        break
                    names = re.findall(r"`([^`]+)`", row.split("|")[1])
                    if " ... " in row.split("|")[1] and len(names) == 2 and set(names) <= set(header):
                        names = header[header.index(names[0]):header.index(names[1]) + 1]
                    documented += names
                self.assertEqual(documented, header)
                tables = section(self.guide, "### Tables with a header")
                csvs = sorted(f for f in os.listdir(run) if f.endswith(".csv"))
                documented = sorted(table_names(tables, "| File | Columns |"))
                self.assertEqual([n for n in documented if with_record or n != "transmissions.csv"], csvs)
                if not with_record:
                    words = {2: "Two", 3: "Three", 4: "Four", 5: "Five"}
                    self.assertTrue("%s comma-separated tables" % words[len(csvs)] in tables,
                                    "the guide does not say %s tables" % words[len(csvs)])

    def test_p_scales_the_groups_the_guide_names(self):
        # With -p 0 only the groups -p does not scale pass infections on. A school's
        # staff and its pupils outside the school age group, infected there, count under
        # workplace: the region is given none.
        row = [l for l in self.guide.splitlines() if l.startswith("| `-p` |")][0].split("|")[4]
        scaled, fixed = row.split("(not", 1)
        groups = {"workplace": ["workplace"], "household-cluster": ["household_cluster"],
                  "neighbourhood": ["neighbourhood"], "community": ["community"],
                  "household": ["household"], "school": ["school", "grade", "class"]}
        named = lambda text: [c for g, cols in groups.items()
                              if re.search(r"(?<![-\w])%s(?![-\w])" % g, text) for c in cols]
        inputs = os.path.join(ROOT, "no_staff") + "/"
        shutil.copytree(self.inputs, inputs)
        with open(inputs + "population.dat") as f:
            agents = [l.split() for l in f.read().splitlines() if l.strip()]
        with open(inputs + "population.dat", "w") as f:
            for a in agents:
                if int(a[0]) != 1 and int(a[3]) < 0:
                    a[3] = "0"
                f.write(" ".join(a) + "\n")
        folder = region.simulate(EPIREGION, inputs, os.path.join(ROOT, "p0"),
                                 ["-p", "0", "-c", "0.02", "-d", "60", "-q", "unmitigated.dat",
                                  "-V", "no_vaccination.dat"])
        run = glob.glob(os.path.join(folder, "R0_D*"))[0]
        totals = self.setting_totals(run)
        self.assertEqual(sorted(named(scaled) + named(fixed)), sorted(sum(groups.values(), [])))
        for column in named(scaled):
            self.assertEqual(totals[column], 0, column)
        self.assertGreater(totals["household"], 0)
        self.assertGreater(totals["school"] + totals["grade"] + totals["class"], 0)

    def test_seeds_are_ill_and_detected_but_not_infected(self):
        self.assertTrue("leaves the seeds out while its ill and detected totals include them"
                        in " ".join(self.guide.split()), "the guide does not say so")
        out = os.path.join(ROOT, "seeds_out")
        os.makedirs(os.path.join(out, "results"))
        p = region.run([EPIREGION, "--quiet", "-t", "0", "-c", "0.02", "-d", "30", "-f", self.inputs,
                        "-b", out + "/", "-q", "unmitigated.dat"])
        m = re.search(r"infected (\d+), ill (\d+), detected (\d+)", quiet_run_line(p.stdout))
        infected, ill, detected = map(int, m.groups())
        self.assertEqual(infected, 0)
        self.assertGreater(ill, 0)
        self.assertGreater(detected, 0)


class SetUpAndBuilds(unittest.TestCase):
    """The README's package list and the builds of `make test`, against the set-up
    step and the Makefile."""

    def test_the_readme_lists_the_packages_of_the_set_up_step(self):
        listed = region.run([os.path.join(SOURCE, "tools", "setup-deps"), "--list"]).stdout.split()
        text = read(README)
        paragraph = text[text.index("`tools/setup-deps`, which checks"):text.index("When\neverything is there")]
        named = [w for w in re.findall(r"`([^`]+)`", paragraph) if w not in ("tools/setup-deps", "make\nbench-build")]
        self.assertEqual(sorted(named), sorted(listed))

    def test_the_readme_names_every_build_of_make_test(self):
        # Each build of `make test` and the words the README's first lines use for it.
        builds = {"test-release": "optimised build", "test-asan": "AddressSanitizer + UBSan",
                  "test-fuzz": "fuzz targets", "test-float-cast": "float-cast-overflow",
                  "test-tsan": "ThreadSanitizer"}
        makefile = read(os.path.join(SOURCE, "Makefile"))
        self.assertEqual(re.search(r"^test: (.*)$", makefile, re.M).group(1).split(), list(builds))
        usage = " ".join(code_blocks(read(README))[0].split())
        for target, words in builds.items():
            with self.subTest(target=target):
                self.assertIn(words, usage)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
