#!/usr/bin/python3
"""A signal mid-run leaves a folder that says so: the real binary is stopped in
its second run (its standard output is read slowly, so it cannot finish first),
and every file it wrote must be a whole-line byte prefix of an uninterrupted
execution's, its record "interrupted" and its exit status 128 + the signal. A
SIGKILL leaves the record "running", which the figure tool refuses unless told
to mark the folder incomplete.

usage: interruptions.py BINARY REGION_DIR PLOT_TOOL"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BIN, REGION, PLOT = (os.path.abspath(a) for a in sys.argv[1:4])
ARGS = ["-d", "180", "-r", "5"]
failures = []


def check(what, ok):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def results_folder(out):
    (name,) = os.listdir(os.path.join(out, "results"))
    return os.path.join(out, "results", name)


def execute(work, name, stop=None, extra=()):
    """Runs the simulator into work/name; with stop, sends that signal once the
    second run has begun (on threads: written). Returns (exit status, stderr,
    results folder)."""
    inp, out = os.path.join(work, name, "in") + "/", os.path.join(work, name, "out") + "/"
    os.makedirs(os.path.join(out, "results"))
    shutil.copytree(REGION, inp, dirs_exist_ok=True)
    p = subprocess.Popen([BIN, "-f", inp, "-b", out] + ARGS + list(extra), cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    if stop is not None:
        for line in p.stdout:
            if line.startswith(b"Initiating run 1."):
                break
        # The pipe is full again long before run 1 ends: the signal lands mid-run.
        p.send_signal(stop)
    p.stdout.read()
    err = p.stderr.read().decode()
    return p.wait(), err, results_folder(out)


def tree(folder):
    """Relative path -> bytes, with run folders named by their run only."""
    files = {}
    for root, _, names in os.walk(folder):
        for n in names:
            rel = os.path.relpath(os.path.join(root, n), folder)
            parts = rel.split(os.sep)
            if parts[0].startswith("R") and "_D" in parts[0]:
                parts[0] = parts[0].split("_D")[0]
            with open(os.path.join(root, n), "rb") as f:
                files[os.sep.join(parts)] = f.read()
    return files


def plot(folder, *extra):
    p = subprocess.run([PLOT, *extra, folder], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


work = tempfile.mkdtemp(prefix="epiregion_signals_")
try:
    status, err, ref = execute(work, "reference")
    check("reference run succeeds", status == 0 and err == "")
    reference = tree(ref)

    # On threads the runs then under way stop at their next safe point.
    status, err, folder = execute(work, "threads", stop=signal.SIGTERM, extra=["--threads", "4"])
    check("threads: exit status 143, got %d" % status, status == 128 + signal.SIGTERM)
    check("threads: nothing on standard error: %r" % err, err == "")
    record = json.load(open(os.path.join(folder, "run.json")))
    check("threads: record says interrupted", record["status"] == "interrupted")
    for rel, data in sorted(tree(folder).items()):
        if rel != "run.json":
            check("threads: %s is a whole-line prefix of the uninterrupted file" % rel,
                  rel in reference and reference[rel].startswith(data) and (data == b"" or data.endswith(b"\n")))

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = sig.name
        status, err, folder = execute(work, name, stop=sig)
        check("%s: exit status %d, got %d" % (name, 128 + sig, status), status == 128 + sig)
        check("%s: nothing on standard error" % name, err == "")
        record = json.load(open(os.path.join(folder, "run.json")))
        check("%s: record says interrupted by %s" % (name, name),
              (record["status"], record.get("signal"), record.get("signal_name")) ==
              ("interrupted", int(sig), name))
        runs = record["runs"]
        check("%s: run 0 complete, run 1 interrupted" % name,
              [r["status"] for r in runs] == ["complete", "interrupted"])
        got = tree(folder)
        days = got["R1/IP.dat"].count(b"\n")
        check("%s: run 1 stopped mid-run after %d days" % (name, days),
              0 < days < reference["R1/IP.dat"].count(b"\n") and runs[1]["days_simulated"] == days)
        for rel, data in sorted(got.items()):
            if rel == "run.json":
                continue
            whole = data == b"" or data.endswith(b"\n")
            check("%s: %s is a whole-line prefix of the uninterrupted file" % (name, rel),
                  rel in reference and reference[rel].startswith(data) and whole)
        check("%s: no file of runs 2-4" % name, not any(k.startswith(("R2", "R3", "R4")) for k in got))

        if sig == signal.SIGTERM:
            # The figure tool refuses what is not complete, and marks it when allowed.
            code, _, perr = plot(folder)
            check("plot refuses the interrupted folder in one line naming it",
                  code == 1 and perr.count("\n") == 1 and "interrupted" in perr and folder in perr)

    # A course of two thousand million steps: a signal just after the run
    # starts is acted on within seconds, not after agent 0's curve is written.
    name = "long_course"
    inp, out = os.path.join(work, name, "in") + "/", os.path.join(work, name, "out") + "/"
    os.makedirs(os.path.join(out, "results"))
    shutil.copytree(REGION, inp, dirs_exist_ok=True)
    os.makedirs(inp + "Parameter_input", exist_ok=True)
    with open(inp + "Parameter_input/Parameter_input.dat", "w") as f:
        f.write("recovery_period_low: 1000000000\nrecovery_period_hi: 1000000000\n")
    p = subprocess.Popen([BIN, "-f", inp, "-b", out, "-d", "180", "-r", "2"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for line in p.stdout:
        if line.startswith(b"Initiating run 0."):
            break
    p.send_signal(signal.SIGTERM)
    # The rest of standard output is read and dropped: a curve of that many
    # lines would be gigabytes.
    drain = threading.Thread(target=lambda: [None for _ in iter(lambda: p.stdout.read(1 << 16), b"")])
    drain.start()
    try:
        status = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        status = None
    drain.join()
    err = p.stderr.read()
    check("%s: stopped by SIGTERM within 30 s (status %s, stderr %r)" % (name, status, err),
          status == 128 + signal.SIGTERM and err == b"")
    if status is not None:
        record = json.load(open(os.path.join(results_folder(out), "run.json")))
        check("%s: record says interrupted" % name, record["status"] == "interrupted")

    # A named pipe in place of an input: read when its writer comes, and a
    # signal still stops the program while it waits for one.
    # A parameter file without its writer too. (With a writer it is not read
    # reliably: the run record's probe of it opens and closes it first.)
    general = "Parameter_input/Parameter_input.dat"
    for pipe, writer in (("SLA.dat", True), ("SLA.dat", False), (general, False)):
        name = ("fifo_writer" if writer else "fifo_no_writer") + ("" if pipe == "SLA.dat" else "_parameters")
        inp, out = os.path.join(work, name, "in") + "/", os.path.join(work, name, "out") + "/"
        os.makedirs(os.path.join(out, "results"))
        shutil.copytree(REGION, inp, dirs_exist_ok=True)
        source = inp + pipe + ".source"
        if os.path.exists(inp + pipe):
            os.rename(inp + pipe, source)
        else:
            os.makedirs(os.path.dirname(inp + pipe), exist_ok=True)
            with open(source, "w") as f:
                f.write("Detection: 0\n")
        os.mkfifo(inp + pipe)
        p = subprocess.Popen([BIN, "-f", inp, "-b", out, "-d", "3"], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if writer:
            with open(inp + pipe, "wb") as f:
                f.write(open(source, "rb").read())
        else:
            # The handler goes in just after the record is first written; the
            # wait on the pipe lasts, so a little longer is safe.
            while not (os.listdir(os.path.join(out, "results"))
                       and os.path.exists(os.path.join(results_folder(out), "run.json"))):
                time.sleep(0.01)
            time.sleep(0.5)
            p.send_signal(signal.SIGTERM)
        try:
            status = p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            status = None
        err = p.stderr.read().decode()
        want = 0 if writer else 128 + signal.SIGTERM
        check("%s: exit status %s (want %d), stderr %r" % (name, status, want, err),
              status == want and err == "")
        if not writer:
            record = json.load(open(os.path.join(results_folder(out), "run.json")))
            check("%s: record says interrupted" % name, record["status"] == "interrupted")

    status, err, folder = execute(work, "SIGKILL", stop=signal.SIGKILL)
    check("SIGKILL: killed", status == -signal.SIGKILL)
    record = json.load(open(os.path.join(folder, "run.json")))
    check("SIGKILL: the record still says running", record["status"] == "running")
    code, _, perr = plot(folder)
    check("plot refuses a folder whose record says running",
          code == 1 and perr.count("\n") == 1 and "running" in perr)
    code, pout, perr = plot(folder, "--allow-incomplete")
    check("plot --allow-incomplete succeeds: %s" % perr.strip(), code == 0)
    summary = open(os.path.join(folder, "summary.csv")).read().splitlines()
    header = summary[0].split(",")
    check("summary.csv marks the folder incomplete",
          "incomplete" in header and all(line.split(",")[header.index("incomplete")] == "1"
                                         for line in summary[1:]))
    # Killed after the last run made its folder, before its first file: that
    # run has nothing to plot, as one killed before making its folder.
    early = os.path.join(work, "killed_early")
    shutil.copytree(ref, early)
    last = max(n for n in os.listdir(early) if n.startswith("R") and "_D" in n)
    for n in os.listdir(os.path.join(early, last)):
        os.unlink(os.path.join(early, last, n))
    record = json.load(open(os.path.join(early, "run.json")))
    record["status"] = "running"
    json.dump(record, open(os.path.join(early, "run.json"), "w"))
    code, _, perr = plot(early, "--allow-incomplete")
    path = os.path.join(early, "summary.csv")
    summary = open(path).read().splitlines() if os.path.exists(path) else []
    check("plot --allow-incomplete leaves out a run folder with no file yet: %s" % perr.strip(),
          code == 0 and [line.split(",")[0] for line in summary[1:5]] == ["0", "1", "2", "3"])
    code, _, perr = plot(early)
    check("plot refuses that folder without --allow-incomplete", code == 1 and "running" in perr)
    code, _, perr = plot(ref)
    check("plot accepts the complete folder: %s" % perr.strip(), code == 0)
    summary = open(os.path.join(ref, "summary.csv")).read().splitlines()
    check("summary.csv of a complete folder says 0",
          all(line.split(",")[summary[0].split(",").index("incomplete")] == "0" for line in summary[1:]))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("ok interruptions" if not failures else "%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
