"""Small ensembles on the committed test region (6,000 agents), shared by the
compare and report tests: one results folder per named scenario."""

import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REGION = os.path.join(HERE, "..", "e2e", "region")
NO_INTERVENTIONS = {"pharm": "Pharm_intervention: 0\n", "sd": "SD_intervention: 0\n"}
CASE_ISOLATION = {"pharm": "Pharm_intervention: 0\n",
                  "sd": "SD_intervention: 0\nCI_intervention: 1\nHQ_intervention: 1\nduration_HQ: 7\n"}
SCHOOL_CLOSURE = {"pharm": "Pharm_intervention: 0\n",
                  "sd": "SD_intervention: 0\nSchool_closure: 1\nn_detected_SC_trigger: 20\nduration_SC: 10\n"}


def work_dir():
    # The simulator turns every "." of its output path into "-", so keep dots out.
    base = os.environ.get("TMPDIR", "/tmp")
    if "." in base or not os.path.isdir(base):
        base = "/tmp"
    return tempfile.mkdtemp(prefix="epiregion_scen_", dir=base)


def simulate(epiregion, root, name, files, runs=3, days=60, seeds=None, extra=()):
    """Runs the simulator on a copy of the region; returns the results folder."""
    region = os.path.join(root, name, "in")
    shutil.copytree(REGION, region)
    for folder, key in (("Pharm_intervention_input/pharm_intervention_input.dat", "pharm"),
                        ("SD_intervention_input/SD_intervention_input.dat", "sd")):
        path = os.path.join(region, folder)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(files[key])
    if seeds is not None:
        with open(os.path.join(region, "loaded_seed.dat"), "w") as f:
            f.write("".join("%d\n" % s for s in seeds))
    out = os.path.join(root, name, "out")
    os.makedirs(os.path.join(out, "results"))
    cmd = [epiregion, "-f", region + "/", "-b", out + "/", "-r", str(runs), "-d", str(days),
           "-c", "0.002"] + list(extra)
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr[-2000:]))
    found = os.listdir(os.path.join(out, "results"))
    assert len(found) == 1, found
    return os.path.join(out, "results", found[0])
