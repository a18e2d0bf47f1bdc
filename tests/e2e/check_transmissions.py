#!/usr/bin/env python3
"""Checks a run folder's transmissions.csv against the run's other files and
itself: its infections by day and setting equal infections_by_setting.csv's
cells, by day and age group I_infection_Ag.dat's, by day and SLA
infections_by_sla.csv's; lines in the order the infections happen (day, then
seeds, the daytime pass, the nighttime pass, each in agent order), every agent
infected once but by imports; an infector exactly for the infections in groups, itself
infected earlier, with its own age group and the half days between the two
infections.

usage: check_transmissions.py RUN_DIR
"""
import csv
import os
import sys
from collections import Counter

HEADER = ("day,half_day,infectee,infectee_age_group,infectee_sla,setting,infector,"
          "infector_age_group,infector_days_since_infection,infector_state")
GROUPS = ("household", "household_cluster", "neighbourhood", "community", "workplace", "school",
          "grade", "class")
WITHOUT_INFECTOR = ("airport", "seeded_sla", "seeded_population")
PASSES = {"seed": 0, "day": 1, "night": 2}


def position(day, half_day):
    """The half day of an infection, counted in steps: seeds come before the
    day's first step (those of day 0 before day 1's)."""
    if half_day == "seed":
        return 2 * max(day, 1) - 1
    return 2 * day + (1 if half_day == "night" else 0)


def main(run_dir):
    problems = []
    with open(os.path.join(run_dir, "transmissions.csv"), newline="") as f:
        text = f.read()
    lines = text.split("\n")
    if lines[0] != HEADER:
        problems.append(f"header {lines[0]!r}")
    if lines[-1] != "":
        problems.append("the last line has no line end")
    rows = [line.split(",") for line in lines[1:-1]]
    infected = {}  # infectee: (position, age group)
    by_setting, by_age, by_sla = Counter(), Counter(), Counter()
    last = None
    for n, row in enumerate(rows, start=2):
        if len(row) != 10:
            problems.append(f"line {n}: {len(row)} fields")
            continue
        day, half, infectee, age, sla, setting, infector, infector_age, since, state = row
        day, infectee = int(day), int(infectee)
        order = (day, PASSES[half], infectee)
        if half != "seed" and last is not None and order <= last:
            problems.append(f"line {n}: out of order after {last}")
        if half == "seed" and last is not None and order[:2] < last[:2]:
            problems.append(f"line {n}: a seed after the day's passes")
        last = order
        # An import may infect an agent that has recovered, as the model does.
        if infectee in infected and setting != "airport":
            problems.append(f"line {n}: agent {infectee} infected again")
        here = position(day, half)
        infected[infectee] = (here, age)
        by_setting[day, setting] += 1
        by_age[day, int(age)] += 1
        by_sla[day, sla] += 1
        if setting in WITHOUT_INFECTOR:
            if (half, infector, infector_age, since, state) != ("seed", "", "", "", ""):
                problems.append(f"line {n}: {setting} with an infector or not a seed")
            continue
        if setting not in GROUPS or half == "seed":
            problems.append(f"line {n}: setting {setting} in half day {half}")
            continue
        if infector == "":
            problems.append(f"line {n}: an infection in a {setting} without infector")
            continue
        source = infected.get(int(infector))
        if source is None or source[0] >= here:
            problems.append(f"line {n}: infector {infector} not infected before")
            continue
        if infector_age != source[1]:
            problems.append(f"line {n}: infector age group {infector_age}, infected as {source[1]}")
        if float(since) != (here - source[0]) / 2:
            problems.append(f"line {n}: {since} days since infection, {(here - source[0]) / 2} expected")
        if state not in ("symptomatic", "asymptomatic", "latent"):
            problems.append(f"line {n}: state {state!r}")

    with open(os.path.join(run_dir, "infections_by_setting.csv"), newline="") as f:
        for r in csv.DictReader(f):
            day = int(r["day"])
            for setting in GROUPS + WITHOUT_INFECTOR:
                if int(r[setting]) != by_setting.pop((day, setting), 0):
                    problems.append(f"day {day}: {r[setting]} {setting} infections in "
                                    f"infections_by_setting.csv, not the record's")
    if by_setting:
        problems.append(f"infections on days infections_by_setting.csv lacks: {dict(by_setting)}")
    with open(os.path.join(run_dir, "I_infection_Ag.dat")) as f:
        for day, line in enumerate(f, start=1):
            for age, count in enumerate(line.split()):
                if int(count) != by_age[day, age]:
                    problems.append(f"day {day}: {count} infections of age group {age} in "
                                    f"I_infection_Ag.dat, {by_age[day, age]} recorded")
    with open(os.path.join(run_dir, "infections_by_sla.csv"), newline="") as f:
        for r in csv.DictReader(f):
            key = (int(r["day"]), r["sla"])
            if int(r["infections"]) != by_sla[key]:
                problems.append(f"day {key[0]}, SLA {key[1]}: {r['infections']} infections in "
                                f"infections_by_sla.csv, {by_sla[key]} recorded")
    for p in problems[:20]:
        print(f"{run_dir}: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
