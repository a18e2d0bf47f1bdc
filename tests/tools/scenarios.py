"""Small ensembles on the committed test region (6,000 agents), shared by the
compare and report tests: one results folder per named scenario; and results
folders written by hand, whose epidemics are exactly what a case needs."""

import json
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


# Long enough for the region's epidemics to end: about 130 days without measures,
# 240 under case isolation (a run stops once nobody is infected).
DAYS = 300


def simulate(epiregion, root, name, files, runs=3, days=DAYS, seeds=None, extra=()):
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


SETTINGS = {"p_trans": 0.08, "trans_scaler": 2.75, "n_slas_to_infect": 1, "p_agents_to_infect_in_sla": -1.0,
            "p_pop_to_infect": 0.002}
PARAMETERS = {"incubation_period_mu": 1.644, "Detection": 1.0, "SD_intervention": False, "School_closure": False,
              "vac_SLAs": [1, 2], "AV_SLAs": [1, 2]}
PROGRAM = {"name": "epiregion", "version": "1.0.0", "commit": "0123456789ab"}
AGE_POPS = [500, 1500, 1000, 1500, 500]  # 5,000 agents in SLAs 1 and 2


def epidemic(peak_day=20, height=100, days=40, seeded=10):
    """(incidence, prevalence) of a tent-shaped epidemic that has ended by the
    last day when days is long enough."""
    prevalence = [max(0, height - abs(d - peak_day) * height // peak_day) for d in range(1, days + 1)]
    prevalence[0] = max(prevalence[0], seeded)
    incidence = [max(0, prevalence[d] - prevalence[d - 1]) + prevalence[d] // 10 if d else 0
                 for d in range(days)]
    return incidence, prevalence


def fixture(root, name, runs, settings=None, parameters=None, program=PROGRAM, record=True,
            saved_seeds=True, days=None):
    """A results folder written by hand. runs: dicts of seed, incidence and
    prevalence (lists by day), seeded (day 0), imported (by day, in the
    incidence), age (rows of five by day; default all in age 30-64). settings
    and parameters update those of run.json; a value None removes a key."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    days = days or max(len(r["incidence"]) for r in runs)
    with open(os.path.join(folder, "SLA_pop.dat"), "w") as f:
        f.write("1 2500\n2 2500\n")
    with open(os.path.join(folder, "AgeGroup_pop.dat"), "w") as f:
        f.write(" ".join(str(n) for n in AGE_POPS) + "\n")
    with open(os.path.join(folder, "config.dat"), "w") as f:
        f.write("-----general parameters-----\ntransmission probability: 0.08\n"
                "transmission scalar (scales R0): 2.75\npopulation: %d\nnumber of days: %d\n"
                "number of runs: %d\n" % (sum(AGE_POPS), days, len(runs)))
    if saved_seeds:
        with open(os.path.join(folder, "saved_seed.dat"), "w") as f:
            f.write("".join("%d\n" % r["seed"] for r in runs))
    entries = []
    for k, r in enumerate(runs):
        run_name = "R%d_D2027-01-01_00-00-00" % k
        run_dir = os.path.join(folder, run_name)
        os.makedirs(run_dir)
        incidence, prevalence = r["incidence"], r["prevalence"]
        imported = r.get("imported") or [0] * len(incidence)
        age = r.get("age") or [[0, 0, 0, n, 0] for n in incidence]
        with open(os.path.join(run_dir, "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat"), "w") as f:
            f.write("".join("%d,%d,%d,%d,%d,%d,0,0\n" % (i, p, i // 2, p // 2, i // 2, p // 2)
                            for i, p in zip(incidence, prevalence)))
        with open(os.path.join(run_dir, "I_infection_Ag.dat"), "w") as f:
            f.write("".join(" ".join(str(v) for v in row) + " \n" for row in age))
        with open(os.path.join(run_dir, "infections_by_setting.csv"), "w") as f:
            f.write("day,household,household_cluster,neighbourhood,community,workplace,school,grade,class,"
                    "airport,seeded_sla,seeded_population,total\n")
            f.write("0,0,0,0,0,0,0,0,0,0,0,%d,%d\n" % (r.get("seeded", 10), r.get("seeded", 10)))
            for d, (i, m) in enumerate(zip(incidence, imported), 1):
                f.write("%d,%d,0,0,0,0,0,0,0,%d,0,0,%d\n" % (d, i - m, m, i))
        entries.append({"run": k, "seed": r["seed"], "folder": run_name, "days_simulated": len(incidence),
                        "status": "complete"})
    if record:
        rec_settings = dict(SETTINGS, n_runs=len(runs), n_days=days)
        rec_parameters = dict(PARAMETERS)
        for target, changes in ((rec_settings, settings), (rec_parameters, parameters)):
            for key, value in (changes or {}).items():
                if value is None:
                    target.pop(key, None)
                else:
                    target[key] = value
        rec = {"program": program, "settings": rec_settings, "seed_type": "PopulationRandom",
               "parameters": rec_parameters,
               "population": {"agents": sum(AGE_POPS), "agents_by_age_group": AGE_POPS},
               "warnings": [], "runs": entries, "status": "complete"}
        if program is None:
            del rec["program"]
        with open(os.path.join(folder, "run.json"), "w") as f:
            json.dump(rec, f)
    return folder
