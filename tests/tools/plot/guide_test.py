#!/usr/bin/python3
"""The defaults documented in docs/guide.md against what the compiled programs write.

usage: guide_test.py EPIREGION EPIREGION_SYNTH GUIDE_MD

Sources of truth: the parameter files epiregion-synth writes (every key with its
default) and config.dat of a run without parameter files and without options.
"""

import os
import re
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import region  # noqa: E402

EPIREGION, SYNTH, GUIDE = sys.argv[1:4]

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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
