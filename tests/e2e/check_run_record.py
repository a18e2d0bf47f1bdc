#!/usr/bin/python3
"""Checks a results folder's run.json against what the execution did: the
settings and parameters equal config.dat's and the command line's, the runs
equal the run folders and saved_seed.dat, and the status matches the exit status
and standard error.

usage: check_run_record.py RESULTS_FOLDER EXIT_STATUS STDERR_FILE INPUT_DIR ARG..."""

import json
import os
import re
import sys

# The value lines of config.dat in order, by the name each value has in run.json.
CONFIG_VALUES = [
    "settings.p_trans", "settings.trans_scaler", "population.agents", "settings.n_days",
    "settings.n_runs", "Detection", "Detection_asymp",
    "incubation_period_mu", "incubation_period_sig", "recovery_period_hi", "recovery_period_low",
    "adult_symptomatic_fraction", "child_symptomatic_fraction", "asymptomatic_infectivity",
    "pharm_intervention", "GTAP", "TAP", "AVEs", "AVEi", "AVEd", "Response_delay",
    "pharm_intervention", "n_vac_pre_epidemic_1", "n_vac_per_week_1", "n_vac_pre_epidemic_2",
    "n_vac_per_week_2", "p_vac_65_and_over", "p_vac_18_to_64", "p_vac_children",
    "VEs_1", "VEi_1", "VEd_1", "VEs_2", "VEi_2", "VEd_2",
    "SD_intervention", "n_detected_SD_trigger", "compliance_rate_SD", "duration_SD",
    "FoI_SD_community", "FoI_SD_work", "FoI_SD_home",
    "School_closure", "n_detected_SC_trigger", "duration_SC", "FoI_SC_community", "FoI_SC_work",
    "FoI_SC_home",
    "CI_intervention", "compliance_rate_CI", "FoI_CI_community", "FoI_CI_work", "FoI_CI_home",
    "HQ_intervention", "compliance_rate_HQ", "duration_HQ", "FoI_HQ_community", "FoI_HQ_work",
    "FoI_HQ_home",
]
OPTIONS = {"-p": "p_trans", "-t": "trans_scaler", "-r": "n_runs", "-d": "n_days", "-s": "n_slas_to_infect",
           "-a": "p_agents_to_infect_in_sla", "-c": "p_pop_to_infect"}


def as_config_text(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, float):
        return "%g" % v
    return str(v)


def lookup(record, name):
    if "." in name:
        part, key = name.split(".")
        return record[part][key]
    return record["parameters"][name]


def check(folder, status, stderr_path, input_dir, args):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: run.json has %r, expected %r" % (what, got, want))

    with open(os.path.join(folder, "run.json")) as f:
        r = json.load(f)
    for key in ("program", "command_line", "settings", "seed_type", "parameters", "population",
                "warnings", "runs", "status", "start_time", "end_time", "peak_memory_kib"):
        if key not in r:
            problems.append("no key %s" % key)
    if problems:
        return problems
    expect("program name", r["program"]["name"], "epiregion")
    expect("command line", r["command_line"][1:], ["-f", input_dir, "-b", r["settings"]["database_output"]] + args)
    expect("database_input", r["settings"]["database_input"], input_dir)
    for opt, key in OPTIONS.items():
        if opt in args:
            expect(key, as_config_text(r["settings"][key]), args[args.index(opt) + 1])
    for kind, folder_name, name in (("general", "Parameter_input", "Parameter_input.dat"),
                                    ("pharmaceutical", "Pharm_intervention_input", "pharm_intervention_input.dat"),
                                    ("intervention", "SD_intervention_input", "SD_intervention_input.dat")):
        path = os.path.join(input_dir, folder_name, name)
        expect(kind + " file", r["settings"]["parameter_files"][kind], {"path": path, "found": os.path.isfile(path)})

    stderr_lines = open(stderr_path).read().splitlines()
    if status == 0:
        expect("status", r["status"], "complete")
    else:
        expect("status", r["status"], "failed")
        expect("reason", r.get("reason"), stderr_lines[-1] if stderr_lines else None)
    if r["end_time"] is None:
        problems.append("no end_time")
    if not isinstance(r["peak_memory_kib"], int) or r["peak_memory_kib"] <= 0:
        problems.append("peak_memory_kib is %r" % r["peak_memory_kib"])

    config = os.path.join(folder, "config.dat")
    if os.path.isfile(config):
        values = [line.split(": ", 1)[1] for line in open(config).read().splitlines() if ": " in line]
        expect("config.dat values", len(values), len(CONFIG_VALUES))
        for name, text in zip(CONFIG_VALUES, values):
            expect(name + " (config.dat)", as_config_text(lookup(r, name)), text)
        ages = open(os.path.join(folder, "AgeGroup_pop.dat")).read().split()
        expect("agents by age group", [str(n) for n in r["population"]["agents_by_age_group"]], ages)

    seeds = open(os.path.join(folder, "saved_seed.dat")).read().split()
    expect("seeds", [str(run["seed"]) for run in r["runs"]], seeds)
    folders = sorted((int(m.group(1)), name) for name in os.listdir(folder)
                     for m in [re.match(r"^R(\d+)_D", name)] if m)
    expect("run folders", [run["folder"] for run in r["runs"]], [name for _, name in folders])
    for run in r["runs"]:
        ip = os.path.join(folder, run["folder"], "IP.dat")
        expect("run %d days" % run["run"], run["days_simulated"], len(open(ip).read().splitlines()))
        last = run is r["runs"][-1]
        expect("run %d status" % run["run"], run["status"], r["status"] if last else "complete")
    if status == 0:
        expect("number of runs", len(r["runs"]), r["settings"]["n_runs"])
    return problems


def main(argv):
    folder, status, stderr_path, input_dir = argv[:4]
    problems = check(folder, int(status), stderr_path, input_dir, argv[4:])
    for p in problems:
        print("run.json of %s: %s" % (folder, p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
