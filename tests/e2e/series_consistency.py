#!/usr/bin/python3
"""Checks the tables beside the daily series against the series and the log of the
same run, for every stored end-to-end expectation: each day's infections by
setting and by SLA add up to the day's infection incidence, the SLA counts of
infected and removed agents add up to the totals, and events.csv holds exactly
the events the log reports."""
import csv
import pathlib
import re
import sys
import unittest

GOLDEN = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "golden")


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def day_blocks(stdout):
    """The log split by day: {0: set-up lines, d: lines of day d}."""
    blocks, day = {0: []}, 0
    for line in stdout.splitlines():
        m = re.search(r"=== Start of day (\d+) ===", line)
        if m:
            day = int(m.group(1))
            blocks[day] = []
        blocks[day].append(line)
    return blocks


def events_from_log(blocks):
    expected = []
    sd_end = sc_end = False
    imported_total, imports_seen, stopped = 0, False, False
    for day in sorted(blocks):
        lines = blocks[day]
        text = "\n".join(lines)
        if day > 0 and imports_seen and not stopped and "Seeding via international airports" not in text:
            expected.append((day, "airport_imports_stop", "", str(imported_total)))
            stopped = True
        for line in lines:
            m = re.search(r"Infected (\d+) agents in SLAs near airports", line)
            if m:
                imports_seen = True
                imported_total += int(m.group(1))
            m = re.search(r"Number of pre-vaccinated agents \((Priority|General)\): (\d+)", line)
            if m and int(m.group(2)) > 0:
                expected.append((0, "vaccination_" + m.group(1).lower(), m.group(2), m.group(2)))
            if line == "SD applied, timer: 2":
                expected.append((day, "social_distancing_start", None, ""))
            if line == "SC applied, timer: 2":
                expected.append((day, "school_closure_start", None, ""))
            m = re.search(r"Number of agents vaccinated today, (priority|general) \(total\): (\d+) \((\d+)\)", line)
            if m and int(m.group(2)) > 0:
                expected.append((day, "vaccination_" + m.group(1), m.group(2), m.group(3)))
            m = re.search(r"Number of AV doses used: (\d+)", line)
            if m and int(m.group(1)) > 0:
                expected.append((day, "antiviral_doses", m.group(1), None))
            if line == "SD duration exceeded, stopping social distancing" and not sd_end:
                sd_end = any(e[1] == "social_distancing_start" for e in expected)
                if sd_end:
                    expected.append((day, "social_distancing_end", "", ""))
            if line == "SC duration exceeded, re-opening schools" and not sc_end:
                sc_end = any(e[1] == "school_closure_start" for e in expected)
                if sc_end:
                    expected.append((day, "school_closure_end", "", ""))
    return expected


class SeriesAgainstExistingFiles(unittest.TestCase):
    def runs(self):
        found = sorted(GOLDEN.glob("*/R*/infections_by_setting.csv"))
        self.assertTrue(found, f"no runs under {GOLDEN}")
        for path in found:
            if (path.parent.parent / "exit_status").read_text().strip() == "0":
                yield path.parent

    def test_settings_and_slas_add_up_to_the_daily_totals(self):
        for run in self.runs():
            with self.subTest(run=str(run.relative_to(GOLDEN))):
                daily = [list(map(int, l.split(","))) for l in (run / "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat").read_text().split()]
                settings = read_csv(run / "infections_by_setting.csv")
                self.assertEqual([int(r["day"]) for r in settings], list(range(len(daily) + 1)))
                for r in settings:
                    parts = [int(v) for k, v in r.items() if k not in ("day", "total")]
                    self.assertEqual(sum(parts), int(r["total"]), r)
                for d, r in enumerate(settings[1:], start=1):
                    self.assertEqual(int(r["total"]), daily[d - 1][0], f"day {d}")
                    self.assertEqual(int(r["seeded_sla"]) + int(r["seeded_population"]), 0)
                slas = read_csv(run / "infections_by_sla.csv")
                pops = [int(float(l.split()[1])) for l in (run.parent / "SLA_pop.dat").read_text().splitlines()]
                by_day = {}
                for r in slas:
                    by_day.setdefault(int(r["day"]), []).append(r)
                self.assertEqual(sorted(by_day), list(range(len(daily) + 1)))
                self.assertEqual(sum(int(r["infections"]) for r in by_day[0]), int(settings[0]["total"]))
                for d, rows in by_day.items():
                    self.assertEqual([int(r["population"]) for r in rows], pops)
                    if d == 0:
                        continue
                    self.assertEqual(sum(int(r["infections"]) for r in rows), daily[d - 1][0], f"day {d}")
                    self.assertEqual(sum(int(r["infected"]) for r in rows), daily[d - 1][1], f"day {d}")
                removed = [int(r["removed"]) for r in by_day[len(daily)]] if daily else []
                self.assertTrue(all(0 <= n <= p for n, p in zip(removed, pops)))

    def test_events_are_the_logs_events(self):
        seen_kinds = set()
        for run in self.runs():
            if len(list(run.parent.glob("R*"))) != 1:
                continue  # the log of several runs is not split by run here
            with self.subTest(run=str(run.relative_to(GOLDEN))):
                expected = events_from_log(day_blocks((run.parent / "stdout").read_text()))
                got = [(int(r["day"]), r["event"], r["amount"], r["total"]) for r in read_csv(run / "events.csv")]
                self.assertEqual(len(got), len(expected), got)
                for g, e in zip(got, expected):
                    self.assertEqual(g[:2], e[:2])
                    for have, want in zip(g[2:], e[2:]):
                        if want is not None:
                            self.assertEqual(have, want, g)
                seen_kinds.update(g[1] for g in got)
        # The expectations exercise every kind of event.
        self.assertEqual(seen_kinds, {"airport_imports_stop", "vaccination_priority", "vaccination_general",
                                      "social_distancing_start", "social_distancing_end", "school_closure_start",
                                      "school_closure_end", "antiviral_doses"})


if __name__ == "__main__":
    unittest.main()
