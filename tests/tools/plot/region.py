"""A small generated region and simulator runs on it, shared by the plot and guide tests;
the work folders and runs of the compare and report tests too."""

import os
import shutil
import subprocess
import tempfile

PARAMETER_FILES = [
    "Parameter_input/Parameter_input.dat",
    "Pharm_intervention_input/pharm_intervention_input.dat",
    "SD_intervention_input/SD_intervention_input.dat",
]


def work_dir(prefix="epiregion_plot_"):
    # The simulator turns every "." of its output path into "-", so keep dots out.
    base = os.environ.get("TMPDIR", "/tmp")
    if "." in base or not os.path.isdir(base):
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(cmd), p.returncode, p.stderr[-2000:]))
    return p


def generate(synth, root, agents=3000, slas=3):
    region = os.path.join(root, "in") + "/"
    run([synth, "-n", str(agents), "-s", str(slas), "-o", region])
    return region


def set_key(path, key, value):
    with open(path) as f:
        lines = f.read().splitlines()
    lines = [("%s %s" % (key, value)) if l.split()[:1] == [key] else l for l in lines]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def simulate(epiregion, region, out, options):
    """Runs the simulator into out/results and returns the one results folder."""
    os.makedirs(os.path.join(out, "results"))
    run([epiregion] + options + ["-f", region, "-b", out.rstrip("/") + "/"])
    found = os.listdir(os.path.join(out, "results"))
    if len(found) != 1:
        raise RuntimeError("expected one results folder in %s, found %s" % (out, found))
    return os.path.join(out, "results", found[0])


def without_parameter_files(region, root):
    """A copy of the region whose three parameter files are missing."""
    bare = os.path.join(root, "bare") + "/"
    shutil.copytree(region, bare)
    for rel in PARAMETER_FILES:
        shutil.rmtree(os.path.join(bare, os.path.dirname(rel)))
    return bare


def read_keys(path):
    """'key: value' lines of a parameter file, comments skipped."""
    keys = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2 and not words[0].startswith("#") and words[0].endswith(":"):
                keys[words[0]] = words[1]
    return keys
