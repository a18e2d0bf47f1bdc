"""Results folders of a known epidemic for the record's estimators: each run is
a branching process in a randomly mixing population of fixed size, whose
infections each make a Poisson(R0) number of contacts, at generation intervals
drawn from a given distribution over half-days, with agents drawn at random;
a contact with an agent not yet infected infects it. Its R0, generation
interval and growth rate (the root of the Euler-Lotka equation) are therefore
known. The folder has what the simulator writes with --transmissions and the
tools read: transmissions.csv, infections_by_setting.csv, the main series and
I_infection_Ag.dat, SLA_pop.dat, AgeGroup_pop.dat, config.dat, run.json."""

import json
import math
import os

import numpy as np

SETTINGS = ["household", "household_cluster", "neighbourhood", "community", "workplace", "school", "grade",
            "class", "airport", "seeded_sla", "seeded_population"]
CAUGHT_SETTINGS = ["household", "community", "workplace", "school"]
STATES = ["symptomatic", "asymptomatic", "latent"]
HEADER = ("day,half_day,infectee,infectee_age_group,infectee_sla,setting,infector,infector_age_group,"
          "infector_days_since_infection,infector_state\n")
INFECTIOUS_DAYS = 10  # for the prevalence series only


def gamma_weights(mean, sd, longest=80):
    """The generation interval over half-days 1..longest: a gamma density of
    that mean and sd (days) at each half-day, normalised."""
    shape = (mean / sd) ** 2
    scale = sd * sd / mean
    g = np.arange(1, longest + 1) / 2.0
    w = np.exp((shape - 1) * np.log(g) - g / scale)
    return w / w.sum()


def euler_lotka_r(r0, weights):
    """The growth rate per day r with r0 * sum w_g exp(-r g/2) = 1."""
    g = np.arange(1, len(weights) + 1) / 2.0
    lo, hi = -1.0, 3.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if r0 * np.sum(weights * np.exp(-mid * g)) > 1:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def simulate(rng, population, seeds, r0, weights, days, imports_per_day=0.0):
    """The infections of one run as rows (time in half-days, infectee,
    setting, infector or -1, half-days since the infector's infection) in the
    record's order. Seeds infect at half-day 1 (day 0), imports at the start
    of their day; day d's daytime pass is half-day 2d, its night 2d + 1."""
    horizon = 2 * days + 2
    infected = np.zeros(population, dtype=bool)
    pending = [[] for _ in range(horizon)]  # per half-day: arrays (target, infector, lag)
    rows = []

    def infect(t, who, setting, infector, lag):
        for k in range(len(who)):
            rows.append((t, int(who[k]), setting[k], int(infector[k]), int(lag[k])))
        infected[who] = True
        contacts = rng.poisson(r0, len(who))
        total = int(contacts.sum())
        if not total:
            return
        source = np.repeat(who, contacts)
        lags = rng.choice(np.arange(1, len(weights) + 1), size=total, p=weights)
        targets = rng.integers(0, population, total)
        for when in np.unique(t + lags):
            if when < horizon:
                pick = t + lags == when
                pending[when].append((targets[pick], source[pick], lags[pick]))

    first = rng.choice(population, seeds, replace=False)
    first.sort()
    infect(1, first, ["seeded_population"] * seeds, np.full(seeds, -1), np.zeros(seeds))
    for t in range(2, horizon):
        if t % 2 == 0 and imports_per_day:
            arrivals = np.unique(rng.integers(0, population, rng.poisson(imports_per_day)))
            arrivals = arrivals[~infected[arrivals]]
            infect(t, arrivals, ["airport"] * len(arrivals), np.full(len(arrivals), -1), np.zeros(len(arrivals)))
        if not pending[t]:
            continue
        target = np.concatenate([p[0] for p in pending[t]])
        source = np.concatenate([p[1] for p in pending[t]])
        lag = np.concatenate([p[2] for p in pending[t]])
        pending[t] = None
        # Each agent is infected at most once a pass, by the first contact drawn.
        order = rng.permutation(len(target))
        target, source, lag = target[order], source[order], lag[order]
        target, first_at = np.unique(target, return_index=True)
        source, lag = source[first_at], lag[first_at]
        fresh = ~infected[target]
        if fresh.any():
            setting = rng.choice(CAUGHT_SETTINGS, int(fresh.sum()))
            infect(t, target[fresh], list(setting), source[fresh], lag[fresh])
    return rows


def write_run(folder, name, rows, ages, days, rng):
    run_dir = os.path.join(folder, name)
    os.makedirs(run_dir)
    state = {}
    by_day_setting = np.zeros((days + 1, len(SETTINGS)), dtype=int)
    by_day_age = np.zeros((days + 1, 5), dtype=int)
    lines = [HEADER]
    for t, who, setting, infector, lag in rows:
        day = t // 2
        if day > days:
            continue
        seeded = infector < 0
        half = "seed" if seeded else ("day" if t % 2 == 0 else "night")
        if seeded:
            tail = ",,,"
        else:
            tail = "%d,%d,%s,%s" % (infector, ages[infector], "%g" % (lag / 2.0), state[infector])
        lines.append("%d,%s,%d,%d,%d,%s,%s\n" % (day, half, who, ages[who], 1 + who % 2, setting, tail))
        state[who] = STATES[rng.integers(0, 3)]
        by_day_setting[day, SETTINGS.index(setting)] += 1
        by_day_age[day, ages[who]] += 1
    with open(os.path.join(run_dir, "transmissions.csv"), "w") as f:
        f.writelines(lines)
    incidence = by_day_setting.sum(axis=1)
    prevalence = [int(incidence[max(0, d - INFECTIOUS_DAYS + 1):d + 1].sum()) for d in range(days + 1)]
    with open(os.path.join(run_dir, "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat"), "w") as f:
        f.write("".join("%d,%d,%d,%d,0,0,0,0\n" % (incidence[d], prevalence[d], incidence[d] // 2,
                                                   prevalence[d] // 2) for d in range(1, days + 1)))
    with open(os.path.join(run_dir, "I_infection_Ag.dat"), "w") as f:
        f.write("".join(" ".join(str(v) for v in by_day_age[d]) + " \n" for d in range(1, days + 1)))
    with open(os.path.join(run_dir, "infections_by_setting.csv"), "w") as f:
        f.write("day," + ",".join(SETTINGS) + ",total\n")
        for d in range(days + 1):
            f.write("%d,%s,%d\n" % (d, ",".join(str(v) for v in by_day_setting[d]), by_day_setting[d].sum()))


def write_folder(root, name, runs, population, days, ages, seed=1):
    """A results folder root/name of the runs given as rows of simulate();
    returns its path."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    rng = np.random.default_rng(seed)
    age_pops = np.bincount(ages, minlength=5)
    with open(os.path.join(folder, "SLA_pop.dat"), "w") as f:
        f.write("1 %d\n2 %d\n" % ((population + 1) // 2, population // 2))
    with open(os.path.join(folder, "AgeGroup_pop.dat"), "w") as f:
        f.write(" ".join(str(n) for n in age_pops) + "\n")
    with open(os.path.join(folder, "config.dat"), "w") as f:
        f.write("-----general parameters-----\npopulation: %d\nnumber of days: %d\nnumber of runs: %d\n"
                % (population, days, len(runs)))
    entries = []
    for k, rows in enumerate(runs):
        run_name = "R%d_D2027-01-01_00-00-00" % k
        write_run(folder, run_name, rows, ages, days, rng)
        entries.append({"run": k, "seed": 1000 + k, "folder": run_name, "status": "complete"})
    record = {"settings": {"n_runs": len(runs), "n_days": days}, "parameters": {},
              "population": {"agents": population, "agents_by_age_group": [int(n) for n in age_pops]},
              "warnings": [], "runs": entries, "status": "complete"}
    with open(os.path.join(folder, "run.json"), "w") as f:
        json.dump(record, f)
    return folder


def results_folder(root, name, runs=8, population=50000, seeds=50, r0=2.0, gi_mean=6.0, gi_sd=3.0,
                   days=150, imports_per_day=0.0, seed=1):
    """Writes the folder root/name of a branching epidemic and returns (its
    path, the GI weights over half-days 1.., the growth rate per day)."""
    weights = gamma_weights(gi_mean, gi_sd)
    ages = np.random.default_rng(population).integers(0, 5, population)  # the same region for every seed
    rng = np.random.default_rng(seed)
    rows = [simulate(rng, population, seeds, r0, weights, days, imports_per_day) for _ in range(runs)]
    folder = write_folder(root, name, rows, population, days, ages, seed)
    return folder, weights, euler_lotka_r(r0, weights)


def gi_mean(weights):
    return float(np.sum(weights * np.arange(1, len(weights) + 1) / 2.0))


def gi_sd(weights):
    g = np.arange(1, len(weights) + 1) / 2.0
    m = np.sum(weights * g)
    return float(math.sqrt(np.sum(weights * (g - m) ** 2)))
