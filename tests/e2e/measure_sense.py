#!/usr/bin/python3
"""Whether the measures do what they say, on a generated region.

- A measure switched on that never acts changes nothing: school closure with
  a trigger no run reaches gives the plain run's files byte for byte, on one
  thread and on several; social distancing and case isolation draw their
  compliance from the stream, so theirs only match in distribution (the 5-95 %
  band of the paired differences holds 0).
- Each measure held for the whole epidemic averts infections against the
  generator's unmitigated.dat and no_vaccination.dat (the 5th percentile of
  the paired difference is above 0), and a 28-day school closure delays the
  peak; home quarantine on top of case isolation averts infections once its
  home factor is 1 (with the default 2 it is reported only).

usage: measure_sense.py BINARY SYNTH_BINARY [--agents N] [--runs R] [--threads T]
                        [--only same|noise|direction] [--keep DIR] [--airports] [--days D]
Larger --agents, --runs and --days give the direction table for a report;
standard output carries it either way.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

NEVER = "100000000"  # detected cases no run on these regions reaches
WHOLE = "100000"     # days: longer than any run

# name, intervention file (synth's file or its changes to unmitigated.dat),
# pharmaceutical file (likewise to no_vaccination.dat)
DIRECTION = [
    ("social distancing", {"SD_intervention": "1", "n_detected_SD_trigger": "10",
                           "duration_SD": WHOLE}, {}),
    ("school closure", {"School_closure": "1", "n_detected_SC_trigger": "10",
                        "duration_SC": WHOLE}, {}),
    ("case isolation", {"CI_intervention": "1"}, {}),
    ("case isolation + home quarantine", "case_isolation.dat", {}),
    ("vaccination", {}, "vaccination.dat"),
    ("antivirals", {}, {"Pharm_intervention": "1", "n_vac_pre_epidemic_1": "0",
                        "n_vac_pre_epidemic_2": "0", "GTAP": "1", "TAP": "0.5"}),
]
# Averted infections that may be zero or below: home quarantine on top of
# case isolation with the defaults, whose home factor of 2 (on both sides of a
# contact) adds about as many infections at home as it saves elsewhere.
NOT_REQUIRED = {"home quarantine, defaults"}
SCHOOL_28 = ("28-day school closure", "school_closure.dat", {})
# Home quarantine on top of case isolation, against the same files with nobody
# complying: the same compliance draws, so the runs stay paired.
CI_HQ = {"CI_intervention": "1", "HQ_intervention": "1"}
QUARANTINE = [
    ("home quarantine, defaults", dict(CI_HQ), {}),
    ("home quarantine, FoI_HQ_home 1", dict(CI_HQ, FoI_HQ_home="1"), {}),
]


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


class Region:
    def __init__(self, args, tmp):
        self.args, self.tmp, self.n = args, tmp, 0
        self.dir = os.path.join(tmp, "region")
        subprocess.run([args.synth, "-n", str(args.agents), "-o", self.dir], check=True,
                       stdout=subprocess.DEVNULL)

    def scenario_file(self, folder, base, changes):
        """The name of a file in FOLDER: BASE itself, or BASE with CHANGES."""
        if isinstance(changes, str):
            return changes
        if not changes:
            return base
        lines, left = [], dict(changes)
        with open(os.path.join(self.dir, folder, base)) as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in left:
                    line = "%s: %s\n" % (key, left.pop(key))
                lines.append(line)
        if left:
            fail("keys not in %s: %s" % (base, ", ".join(left)))
        self.n += 1
        name = "sense_%d.dat" % self.n
        with open(os.path.join(self.dir, folder, name), "w") as f:
            f.writelines(lines)
        return name

    def run(self, sd, pharm, runs, threads, seeding):
        """Runs one execution; returns its results folder."""
        q = self.scenario_file("SD_intervention_input", "unmitigated.dat", sd)
        v = self.scenario_file("Pharm_intervention_input", "no_vaccination.dat", pharm)
        self.n += 1
        out = os.path.join(self.tmp, "out%d" % self.n)
        os.makedirs(os.path.join(out, "results"))
        cmd = [self.args.binary, "--quiet", "-f", self.dir + "/", "-b", out + "/", "-r", str(runs),
               "--threads", str(threads), "-q", q, "-V", v] + seeding
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            fail("%s: exit status %d: %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
        (folder,) = os.listdir(os.path.join(out, "results"))
        return os.path.join(out, "results", folder)


def run_folders(folder):
    return sorted((d for d in os.listdir(folder) if d.startswith("R")),
                  key=lambda d: int(d[1:d.index("_")]))


def courses(folder):
    """Per run: total infections, peak prevalence and its day (the first day of the highest)."""
    out = []
    for d in run_folders(folder):
        with open(os.path.join(folder, d, "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat")) as f:
            rows = [[int(x) for x in line.split(",")[:2]] for line in f]
        prevalence = [r[1] for r in rows]
        peak = max(prevalence)
        out.append((sum(r[0] for r in rows), peak, prevalence.index(peak) + 1))
    return out


def percentile(values, q):
    """Linear interpolation between the closest ranks, as the comparison tool takes it."""
    v = sorted(values)
    x = (len(v) - 1) * q
    lo = int(x)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (x - lo)


def band(values):
    return percentile(values, 0.5), percentile(values, 0.05), percentile(values, 0.95)


def same_files(a, b):
    """The differing files of two results folders, apart from config.dat and run.json."""
    names = lambda f: (set(os.listdir(f)) - {"config.dat", "run.json"})
    ra, rb = run_folders(a), run_folders(b)
    if len(ra) != len(rb):
        return ["run folders %d against %d" % (len(ra), len(rb))]
    differ = []
    pairs = [(a, b, "")] + [(os.path.join(a, x), os.path.join(b, y), x[:x.index("_")] + "/")
                            for x, y in zip(ra, rb)]
    for fa, fb, label in pairs:
        files = {n for n in names(fa) if os.path.isfile(os.path.join(fa, n))}
        if files != {n for n in names(fb) if os.path.isfile(os.path.join(fb, n))}:
            differ.append(label + " (the files listed)")
        for n in sorted(files):
            with open(os.path.join(fa, n), "rb") as x, open(os.path.join(fb, n), "rb") as y:
                if x.read() != y.read():
                    differ.append(label + n)
    return differ


def check_same(region, args):
    # Airport seeding, as the generator's files are meant to be run.
    for threads, runs in ((1, 4), (args.threads, 2)):
        plain = region.run({}, {}, runs, threads, [])
        took_off = sum(1 for c in courses(plain) if c[0] > 1000)
        if took_off == 0:
            fail("no epidemic took off in the plain runs: nothing to compare")
        closed = region.run({"School_closure": "1", "n_detected_SC_trigger": NEVER}, {}, runs,
                            threads, [])
        differ = same_files(plain, closed)
        if differ:
            fail("school closure that never closes, %d runs on %d threads: %d files differ from "
                 "the plain run's: %s" % (runs, threads, len(differ), ", ".join(differ[:6])))
        print("ok school closure that never closes: the plain run's files, %d runs on %d threads"
              % (runs, threads))


def check_noise(region, args, seeding):
    runs = max(args.runs, 16)
    plain = courses(region.run({}, {}, runs, args.threads, seeding))
    for name, sd in (("social distancing that never starts",
                      {"SD_intervention": "1", "n_detected_SD_trigger": NEVER}),
                     ("case isolation and quarantine nobody complies with",
                      {"CI_intervention": "1", "HQ_intervention": "1",
                       "compliance_rate_CI": "0"})):
        on = courses(region.run(sd, {}, runs, args.threads, seeding))
        for i, what in ((0, "infections"), (1, "peak prevalence")):
            med, p5, p95 = band([b[i] - a[i] for a, b in zip(plain, on)])
            verdict = "ok" if p5 <= 0 <= p95 else "FAIL"
            print("%s %s: %s minus the plain run's, median %g (5-95 %%: %g to %g), %d paired runs"
                  % (verdict, name, what, med, p5, p95, runs))
            if verdict != "ok":
                fail("%s changes %s beyond noise" % (name, what))


def check_direction(region, args, seeding):
    bad = []
    for label, base_sd, cases in (("unmitigated.dat with no_vaccination.dat", {},
                                   DIRECTION + [SCHOOL_28]),
                                  ("case isolation, nobody complying with home quarantine",
                                   dict(CI_HQ, compliance_rate_HQ="0"), QUARANTINE)):
        direction_table(region, args, seeding, label, base_sd, cases, bad)
    if bad:
        fail("; ".join(bad))
    print("ok every measure averts infections; the 28-day closure delays the peak")


def direction_table(region, args, seeding, label, base_sd, cases, bad):
    base = courses(region.run(base_sd, {}, args.runs, args.threads, seeding))
    print("%d agents, %d paired runs, seeded %s%s; baseline %s: median %d infections, peak on day %g"
          % (args.agents, args.runs, "with -c 0.001" if "-c" in seeding else "by airports",
             ", -d " + args.days if args.days else "", label,
             percentile([c[0] for c in base], 0.5), percentile([c[2] for c in base], 0.5)))
    print("%-34s %28s %24s" % ("measure", "infections averted (5-95 %)", "peak day shift (5-95 %)"))
    for name, sd, pharm in cases:
        alt = courses(region.run(sd, pharm, args.runs, args.threads, seeding))
        averted = [100.0 * (a[0] - b[0]) / a[0] for a, b in zip(base, alt)]
        shift = [b[2] - a[2] for a, b in zip(base, alt)]
        a, s = band(averted), band(shift)
        print("%-34s %7.1f %% (%5.1f to %5.1f) %8.1f d (%5.1f to %5.1f)" % ((name,) + a + s))
        if name == SCHOOL_28[0]:
            if s[1] <= 0:
                bad.append("%s: the peak comes no later (5th percentile %g days)" % (name, s[1]))
        elif name not in NOT_REQUIRED and a[1] <= 0:
            bad.append("%s: 5th percentile of averted infections %.2f %%, not above 0" % (name, a[1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("synth")
    ap.add_argument("--agents", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=8)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--only", choices=("same", "noise", "direction"))
    ap.add_argument("--keep", help="keep the region and results in this new folder")
    ap.add_argument("--days", help="-d for the noise and direction runs (default the program's)")
    ap.add_argument("--airports", action="store_true",
                    help="seed the noise and direction runs by airports, as the generator's files are")
    args = ap.parse_args()
    # No "." in the path: the results folder's name turns every "." into "-".
    tmp = tempfile.mkdtemp(prefix="epiregion_sense_", dir="/tmp")
    try:
        region = Region(args, tmp)
        # A fixed share of the region infected before day 1: every run takes
        # off, and no airport imports stop when social distancing is on.
        seeding = [] if args.airports else ["-c", "0.001"]
        if args.days:
            seeding += ["-d", args.days]
        if args.only in (None, "same"):
            check_same(region, args)
        if args.only in (None, "noise"):
            check_noise(region, args, seeding)
        if args.only in (None, "direction"):
            check_direction(region, args, seeding)
    finally:
        if args.keep:
            shutil.move(tmp, args.keep)
        else:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
