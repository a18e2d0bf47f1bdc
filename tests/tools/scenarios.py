"""Small ensembles on the committed test region (6,000 agents), shared by the
compare and report tests: one results folder per named scenario."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "plot"))
import region  # noqa: E402

REGION = os.path.join(HERE, "..", "e2e", "region")
NO_INTERVENTIONS = {"pharm": "Pharm_intervention: 0\n", "sd": "SD_intervention: 0\n"}
CASE_ISOLATION = {"pharm": "Pharm_intervention: 0\n",
                  "sd": "SD_intervention: 0\nCI_intervention: 1\nHQ_intervention: 1\nduration_HQ: 7\n"}
SCHOOL_CLOSURE = {"pharm": "Pharm_intervention: 0\n",
                  "sd": "SD_intervention: 0\nSchool_closure: 1\nn_detected_SC_trigger: 20\nduration_SC: 10\n"}


def work_dir():
    return region.work_dir("epiregion_scen_")


def simulate(epiregion, root, name, files, runs=3, days=60, seeds=None, extra=()):
    """Runs the simulator on a copy of the region; returns the results folder."""
    inputs = os.path.join(root, name, "in")
    shutil.copytree(REGION, inputs)
    for folder, key in (("Pharm_intervention_input/pharm_intervention_input.dat", "pharm"),
                        ("SD_intervention_input/SD_intervention_input.dat", "sd")):
        path = os.path.join(inputs, folder)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(files[key])
    if seeds is not None:
        with open(os.path.join(inputs, "loaded_seed.dat"), "w") as f:
            f.write("".join("%d\n" % s for s in seeds))
    return region.simulate(epiregion, inputs + "/", os.path.join(root, name, "out"),
                           ["-r", str(runs), "-d", str(days), "-c", "0.002"] + list(extra))
