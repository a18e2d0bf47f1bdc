#!/usr/bin/python3
"""The school records under the shared temporary folder, standard output and
memory, with the real binary:
- a FIFO, a hard link or a symbolic link planted at a record path neither
  blocks nor is written through: the execution finishes and each record is a
  new whole file of mode 0644, whatever the umask;
- two executions started together each leave a whole record, and what a
  killed writer left is removed;
- a long latent period (a curve of millions of lines) costs no more memory;
- /dev/full as standard output fails the execution with one line; a closed
  pipe ends it quietly.
The records are moved into a scratch folder with EPIREGION_RECORD_DIR, so the
real /tmp files other executions use are not touched.

usage: shared_records.py BINARY REGION_DIR"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

BIN, REGION = (os.path.abspath(a) for a in sys.argv[1:3])
RECORDS = ("SchoolGrades.dat", "SchoolStudents.dat")
failures = []


def check(what, ok):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


work = tempfile.mkdtemp(prefix="epiregion_records_")
counter = [0]


def start(records, args=("-d", "3"), stdout=subprocess.DEVNULL, general=None):
    counter[0] += 1
    base = os.path.join(work, "x%d" % counter[0])
    inp, out = base + "/in/", base + "/out/"
    os.makedirs(out + "results")
    shutil.copytree(REGION, inp)
    if general is not None:
        os.makedirs(inp + "Parameter_input")
        with open(inp + "Parameter_input/Parameter_input.dat", "w") as f:
            f.write(general)
    env = dict(os.environ, EPIREGION_RECORD_DIR=records)
    # A strict umask: the records must still be readable by everyone.
    p = subprocess.Popen([BIN, "-f", inp, "-b", out, *args], cwd=base, env=env, stdout=stdout,
                         stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(0o077))
    return p, out


def finish(p, out, timeout=60):
    try:
        err = p.communicate(timeout=timeout)[1].decode()
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, "timed out", None
    (name,) = os.listdir(out + "results")
    record = json.load(open(os.path.join(out, "results", name, "run.json")))
    return p.returncode, err, record


def records_whole(folder, what):
    for name in RECORDS:
        path = os.path.join(folder, name)
        st = os.lstat(path)
        lines = open(path).read().split("\n")
        check("%s: %s is a regular file of mode 0644" % (what, name),
              stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o644)
        check("%s: %s holds one whole line per school" % (what, name),
              lines[-1] == "" and len(lines) == 5 and all(len(l.split()) == 7 for l in lines[:-1]))
    leftovers = [n for n in os.listdir(folder) if ".tmp-" in n]
    check("%s: no temporary file left" % what, not leftovers)


try:
    # Planted files: a FIFO (an open for writing would block), hard links and
    # symbolic links to files that must stay as they are.
    for kind in ("fifo", "hardlink", "symlink"):
        d = os.path.join(work, kind)
        os.makedirs(d)
        targets = []
        for name in RECORDS:
            path, target = os.path.join(d, name), os.path.join(d, name + ".target")
            if kind == "fifo":
                os.mkfifo(path)
                continue
            with open(target, "w") as f:
                f.write("keep\n")
            targets.append(target)
            (os.link if kind == "hardlink" else os.symlink)(target, path)
        status, err, record = finish(*start(d))
        check("%s: the execution finishes (%s)" % (kind, err.strip()), status == 0 and err == "")
        check("%s: record complete" % kind, record is not None and record["status"] == "complete")
        records_whole(d, kind)
        check("%s: link targets untouched" % kind, all(open(t).read() == "keep\n" for t in targets))

    # What a writer killed mid-record left (hidden, its process gone, a while
    # ago) is removed by the next execution.
    d = os.path.join(work, "stale")
    os.makedirs(d)
    gone = subprocess.Popen(["true"])
    gone.wait()
    for name in RECORDS:
        stale = os.path.join(d, ".%s.tmp-%d-AbCdEf" % (name, gone.pid))
        with open(stale, "w") as f:
            f.write("1 2\n")
        os.utime(stale, (os.path.getmtime(stale) - 300,) * 2)
    status, err, record = finish(*start(d))
    check("stale: the execution finishes (%s)" % err.strip(), status == 0 and err == "")
    records_whole(d, "stale")

    # Two executions at once, each writing both records.
    d = os.path.join(work, "together")
    os.makedirs(d)
    both = [start(d), start(d)]
    results = [finish(*pair) for pair in both]
    check("together: both finish", all(r[0] == 0 and r[1] == "" for r in results))
    records_whole(d, "together")

    # The viral-load curve of agent 0 has 4 million lines with this latent
    # period; peak memory (the child's own VmHWM, from its record) stays put.
    d = os.path.join(work, "memory")
    os.makedirs(d)
    status, err, plain = finish(*start(d, args=("-d", "2")))
    status2, err2, long_latent = finish(*start(d, args=("-d", "2"), general="latent_period: 2e6\n"))
    check("memory: both succeed", status == 0 and status2 == 0 and err == "" and err2 == "")
    check("memory: the latent period was used", long_latent["parameters"]["latent_period"] == 2e6)
    a, b = plain["peak_memory_kib"], long_latent["peak_memory_kib"]
    print("peak memory: default %d KiB, latent_period 2e6 %d KiB" % (a, b))
    check("memory: %d KiB against %d KiB" % (b, a), b <= max(a * 1.1, a + 4096))

    # Standard output that cannot be written.
    with open("/dev/full", "w") as full:
        status, err, record = finish(*start(d, stdout=full))
    check("/dev/full: exit status 1, got %s" % status, status == 1)
    check("/dev/full: one line: %r" % err, err == "Could not write standard output: No space left on device\n")
    check("/dev/full: record failed with that reason",
          record["status"] == "failed" and record.get("reason") == err.strip())

    # A closed pipe: ended by SIGPIPE as before, nothing on standard error.
    p, out = start(d, stdout=subprocess.PIPE, args=("-d", "180", "-r", "5"))
    p.stdout.readline()
    p.stdout.close()
    err = p.stderr.read().decode()
    check("closed pipe: ended quietly by SIGPIPE", p.wait() == -13 and err == "")
finally:
    shutil.rmtree(work, ignore_errors=True)

print("ok shared records" if not failures else "%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
