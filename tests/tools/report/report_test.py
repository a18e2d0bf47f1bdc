#!/usr/bin/python3
"""epiregion-report on small ensembles of the committed test region, opened in
headless Chromium through its WebDriver: no console error, every plot drew its
traces, and a screenshot is saved.

usage: report_test.py EPIREGION REPORT_TOOL SCREENSHOT_PNG
Exits 77 (skipped) when numpy, pandas or plotly is missing, or when chromium or
chromedriver cannot be found (on PATH, or named by EPIREGION_CHROMIUM and
EPIREGION_CHROMEDRIVER).
"""

import base64
import html
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import branching  # noqa: E402
import scenarios  # noqa: E402

try:
    import numpy  # noqa: F401
    import pandas  # noqa: F401
    import plotly  # noqa: F401
except ImportError:
    print("numpy, pandas or plotly is not importable by %s: skipped" % sys.executable)
    sys.exit(77)

EPIREGION, TOOL, SCREENSHOT = sys.argv[1:4]
del sys.argv[1:4]
CHROMIUM = os.environ.get("EPIREGION_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = os.environ.get("EPIREGION_CHROMEDRIVER") or shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("chromium or chromedriver not found (install chromium chromium-driver): skipped")
    sys.exit(77)

ROOT = None
REPORT = None
STDOUT = None
BASE = None
RECORDED = None  # the report of a folder whose runs have transmissions.csv


class WebDriver:
    """The few WebDriver commands the test needs, over plain HTTP."""

    def __init__(self, profile):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.proc = subprocess.Popen([DRIVER, "--port=%d" % self.port], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                self.call("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline or self.proc.poll() is not None:
                    self.proc.kill()
                    raise RuntimeError("chromedriver did not start")
                time.sleep(0.1)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1280,2000"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:loggingPrefs": {"browser": "ALL"},
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return json.loads(r.read().decode())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, e.read().decode()[:500])) from None

    def session_call(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self.session_call("POST", "/url", {"url": url})

    def script(self, source):
        return self.session_call("POST", "/execute/sync", {"script": source, "args": []})

    def console(self):
        return self.session_call("POST", "/se/log", {"type": "browser"})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.session_call("GET", "/screenshot")))

    def quit(self):
        try:
            self.call("DELETE", "/session/%s" % self.session)
        finally:
            self.proc.terminate()
            self.proc.wait(timeout=30)


# For every plot: the traces it was given and the traces it drew.
PLOT_STATE = """
return Array.from(document.querySelectorAll('.js-plotly-plot')).map(function (gd) {
  // A heat map is drawn as an image in a g.hm, the other traces in a g.trace each.
  return {given: (gd.data || []).length, drawn: gd.querySelectorAll('g.trace, g.hm').length};
});"""


def setUpModule():
    global ROOT, REPORT, STDOUT, BASE
    ROOT = scenarios.work_dir()
    unittest.addModuleCleanup(shutil.rmtree, ROOT, ignore_errors=True)
    base = BASE = scenarios.simulate(EPIREGION, ROOT, "base", scenarios.NO_INTERVENTIONS)
    closure = scenarios.simulate(EPIREGION, ROOT, "closure", scenarios.SCHOOL_CLOSURE)
    # The simulator's own record, with a version and a warning to find in the page.
    path = os.path.join(closure, "run.json")
    with open(path) as f:
        record = json.load(f)
    record["program"]["version"] = "test-version"
    record["warnings"] = ["a recorded warning"]
    with open(path, "w") as f:
        json.dump(record, f)
    REPORT = os.path.join(ROOT, "report.html")
    STDOUT = subprocess.run([TOOL, base, closure, "--labels", "baseline", "closure", "-o", REPORT],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    global RECORDED
    recorded, _, _ = branching.results_folder(ROOT, "recorded", runs=3, population=20000, seeds=20)
    RECORDED = os.path.join(ROOT, "recorded.html")
    p = subprocess.run([TOOL, recorded, "-o", RECORDED], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode:
        raise RuntimeError(p.stderr)


class Report(unittest.TestCase):
    def test_the_report_is_one_file_that_needs_no_network(self):
        self.assertEqual((STDOUT.returncode, STDOUT.stdout), (0, REPORT + "\n"))
        # The program version edited into the record below is the only difference beyond the scenario.
        self.assertRegex(STDOUT.stderr, r"^epiregion-report: warning: closure \(.*\) differs from baseline "
                         r"\(.*\) in more than the intervention and pharmaceutical files: program epiregion "
                         r"test-version \([\w-]+\) \(baseline: epiregion [\d.]+ \([\w-]+\)\)\n$")
        with open(REPORT, encoding="utf-8") as f:
            text = f.read()
        for absent in ("<script src",):
            self.assertFalse(absent in text, absent)
        for expected in ("Comparison against baseline", "<li>closure: ", " infections (",
                         "<h3>closure against baseline (3 runs paired by seed)</h3>",
                         "<th>measure</th><th>unit</th><th>baseline</th><th>closure</th><th>difference</th>",
                         "<td>infections averted</td><td>agents</td>",
                         "<td>infections averted, age 65+</td><td>agents aged 65+</td>",
                         "<td>peak day shift (+: later)</td><td>days</td>", " %</td>",
                         "Averted new infections per day",
                         "test-version", "a recorded warning", "Parameters that differ from the defaults",
                         "<td>School_closure</td><td>1</td><td>0</td>", "school closure",
                         "<h3>Reproduction and growth</h3>", "<td>growth rate of the exponential phase</td>",
                         "No run has transmissions.csv (run the simulator with --transmissions)"):
            self.assertTrue(expected in text, expected)
        # Not the pairing in every row; SLA lists holding every SLA are the default "all SLAs".
        for absent in ("<th>pairing</th>", "<td>vac_SLAs</td>", "<td>AV_SLAs</td>"):
            self.assertFalse(absent in text, absent)

    def test_warnings_headlines_and_sla_lists_of_hand_made_folders(self):
        runs = [{"seed": s, "incidence": i, "prevalence": p, "seeded": 10}
                for s, (i, p) in zip((1, 2, 3), [scenarios.epidemic(d) for d in (18, 20, 22)])]
        base = scenarios.fixture(ROOT, "hm_base", runs, settings={"name": "unmitigated"})
        alt = scenarios.fixture(ROOT, "hm_alt", [dict(r, seed=r["seed"] + 10) for r in runs],
                                settings={"n_days": 90, "name": "fewer-slas"}, parameters={"vac_SLAs": [1]})
        out = os.path.join(ROOT, "hand_made.html")
        p = subprocess.run([TOOL, base, alt, "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        warnings = [
            "warning: fewer-slas (%s) differs from unmitigated (%s) in more than the intervention and "
            "pharmaceutical files: days (-d) 90 (unmitigated: 40)" % (alt, base),
            "warning: fewer-slas (%s) is compared with unmitigated (%s) unpaired (their seeds differ, 0 of 3 "
            "and 3 in common): its intervals hold the runs' own spread as well as the measures' effect"
            % (alt, base)]
        self.assertEqual(p.stderr.splitlines(), ["epiregion-report: " + w for w in warnings])
        with open(out, encoding="utf-8") as f:
            text = f.read()
        for expected in ["<div class='warning'>" + "".join("<p>%s</p>" % html.escape(w) for w in warnings),
                         "<li>fewer-slas: as many infections (0 %; 5-95 %: ",
                         "<h3>fewer-slas against unmitigated (unpaired, 3/3 runs)</h3>",
                         "<td>vac_SLAs</td><td>all SLAs</td><td>[1]</td>"]:
            self.assertTrue(expected in text, expected)

    def test_every_plot_renders_in_a_real_browser_without_console_errors(self):
        self.assertEqual(STDOUT.returncode, 0, STDOUT.stderr)
        driver = WebDriver(os.path.join(ROOT, "profile"))
        try:
            # The check itself sees a console error.
            broken = os.path.join(ROOT, "broken.html")
            with open(broken, "w") as f:
                f.write("<html><body><script>console.error('seen'); undefined_function();</script></body></html>")
            driver.open("file://" + broken)
            severe = [m for m in driver.console() if m["level"] == "SEVERE"]
            self.assertEqual(len(severe), 2, severe)

            # The comparison, then at least four per folder; the recorded folder's
            # curves, attack rates by age and settings, then R_t, the generation
            # interval and age mixing.
            for report, least in ((RECORDED, 6), (REPORT, 8)):
                driver.open("file://" + report)
                deadline = time.time() + 60
                while True:
                    plots = driver.script(PLOT_STATE)
                    if plots and all(p["drawn"] >= p["given"] > 0 for p in plots):
                        break
                    if time.time() > deadline:
                        self.fail("plots not drawn: %s" % plots)
                    time.sleep(0.2)
                self.assertGreaterEqual(len(plots), least, report)
                fetched = driver.script("return performance.getEntriesByType('resource').map(e => e.name);")
                self.assertEqual([u for u in fetched if not u.startswith(("file:", "data:", "blob:"))], [])
                self.assertEqual([m for m in driver.console() if m["level"] == "SEVERE"], [])
            driver.screenshot(SCREENSHOT)
        finally:
            driver.quit()
        with open(SCREENSHOT, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_bad_inputs_give_one_line_and_status_1(self):
        cases = [([os.path.join(ROOT, "missing")], "no such folder"),
                 ([ROOT], "not a results folder")]
        for folders, message in cases:
            with self.subTest(message=message):
                p = subprocess.run([TOOL] + folders + ["-o", os.path.join(ROOT, "bad.html")],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(os.path.join(ROOT, "bad.html")))


class Output(unittest.TestCase):
    def test_only_a_regular_file_is_replaced(self):
        cases = [
            ("a named pipe", os.mkfifo, "is a named pipe, not a regular file"),
            ("a directory", os.mkdir, "is a directory, not a regular file"),
            ("a link to a device", lambda p: os.symlink("/dev/full", p),
             "is a link to a character device, not to a regular file"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                path = os.path.join(ROOT, name.replace(" ", "_") + ".html")
                make(path)
                before = os.lstat(path)
                p = subprocess.run([TOOL, BASE, "-o", path], capture_output=True, text=True, timeout=120)
                self.assertEqual((p.returncode, p.stdout), (1, ""))
                self.assertEqual(p.stderr, "epiregion-report: %s: %s: refused as an output\n" % (path, reason))
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
        self.assertEqual([n for n in os.listdir(ROOT) if n.endswith(".tmp")], [])

    def test_a_closed_standard_output_loses_no_file(self):
        path = os.path.join(ROOT, "closed.html")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            p = subprocess.run([TOOL, BASE, "-o", path], stdout=write_end, stderr=subprocess.PIPE, text=True)
        finally:
            os.close(write_end)
        self.assertEqual((p.returncode, p.stderr), (141, ""))
        with open(path, encoding="utf-8") as f:
            self.assertTrue(f.read().endswith("</body></html>\n"))


if __name__ == "__main__":
    unittest.main()
