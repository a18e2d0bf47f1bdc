"""Reading epiregion results folders for the compare and report tools (and the
plot tool's export): the record of how a folder was made, its runs' daily series
as pandas tables, and the intervention windows from events.csv; and the one way
every tool replaces an output file; the command-line handling and one-line
failures the compare and report tools share.

Every failure is a ResultsError carrying a one-line reason and the path it
concerns; the tools print it and exit with status 1."""

import argparse
import csv
import io
import json
import math
import os
import re
import stat
import sys
import tempfile
import warnings

AGE_GROUPS = ["0-4", "5-18", "19-29", "30-64", "65+"]
MAIN_SERIES = "Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat"
MAIN_COLUMNS = ["infection_incidence", "infection_prevalence", "illness_incidence",
                "illness_prevalence", "detection_incidence", "detection_prevalence",
                "cd_incidence", "cd_prevalence"]
SETTINGS = ["household", "household_cluster", "neighbourhood", "community", "workplace",
            "school", "grade", "class", "airport", "seeded_sla", "seeded_population"]
WINDOW_KINDS = {"social_distancing": "social distancing", "school_closure": "school closure"}
PLURAL = {"infection": "infections", "illness": "illnesses", "detection": "detections"}
RUN_DIR = re.compile(r"^R(\d+)_D(.+)$")
# An epidemic took off when the infections caught in the population are at
# least this many times those brought in; it has not ended when the median
# run's last-day prevalence is above this share of its peak.
TAKE_OFF_FACTOR = 10
NOT_ENDED_SHARE = 0.01
DIGITS = re.compile(r"[0-9]{1,30}\Z")
# A run record lists every run and warning; far beyond this it is not one (and
# reading a link to /dev/zero must stop somewhere).
MAX_RECORD_BYTES = 64 << 20
# Counts, days and seeds: whole numbers a double holds exactly.
MAX_COUNT = 2 ** 53
# SLA identifiers: unsigned 64-bit.
MAX_ID = 2 ** 64 - 1
SLA_TABLE = ["day", "sla", "infections", "infected", "removed", "population"]
# What the shell reports for a process whose standard output was closed.
CLOSED_PIPE_STATUS = 128 + 13


class ResultsError(Exception):
    def __init__(self, reason, path):
        super().__init__("%s: %s" % (reason, path))
        self.reason = reason
        self.path = path


class OneLineParser(argparse.ArgumentParser):
    """Command-line misuse as one line and status 2, not the usage block."""

    def error(self, message):
        sys.stderr.write("%s: %s (see --help)\n" % (self.prog, message))
        sys.exit(2)


class _GuardedStdout:
    """Standard output whose reader may go away: the first write that finds the
    pipe closed sends the rest to /dev/null, so the tool still writes its files
    whole; closed tells it happened."""

    def __init__(self, stream):
        self.stream = stream
        self.closed_pipe = False

    def _closed(self):
        self.closed_pipe = True
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, self.stream.fileno())
        os.close(devnull)

    def write(self, text):
        try:
            return self.stream.write(text)
        except BrokenPipeError:
            self._closed()
            return len(text)
        except OSError as e:
            raise OSError(e.errno, e.strerror, "standard output") from None

    def flush(self):
        try:
            self.stream.flush()
        except BrokenPipeError:
            self._closed()
            self.stream.flush()
        except OSError as e:
            raise OSError(e.errno, e.strerror, "standard output") from None

    def __getattr__(self, name):
        return getattr(self.stream, name)


def guard_stdout():
    """Makes sys.stdout survive a closed pipe (see _GuardedStdout); returns it."""
    if sys.stdout is not None and not isinstance(sys.stdout, _GuardedStdout):  # None: closed at the start
        sys.stdout = _GuardedStdout(sys.stdout)
    return sys.stdout


def finish_stdout(status):
    """status, or that of a closed pipe when standard output was lost on the way
    (the files are whole all the same)."""
    out = sys.stdout
    if isinstance(out, _GuardedStdout):
        out.flush()
        if out.closed_pipe and status == 0:
            return CLOSED_PIPE_STATUS
    return status


def run_tool(prog, body, packages):
    """body() as a tool's exit status: every failure is one line on standard
    error and status 1, never a traceback; packages is what to install when a
    module is missing. A closed standard output loses only what was printed."""
    guard_stdout()
    try:
        return finish_stdout(body())
    except ResultsError as e:
        sys.stderr.write("%s: %s: %s\n" % (prog, e.path, e.reason))
    except ImportError as e:
        sys.stderr.write("%s: %s for /usr/bin/python3 (apt-get install %s)\n" % (prog, e, packages))
    except OSError as e:
        sys.stderr.write("%s: %s: %s\n" % (prog, e.filename or "", e.strerror or e))
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % prog)
    except Exception as e:
        sys.stderr.write("%s: unexpected error (%s: %s)\n" % (prog, type(e).__name__, str(e).replace("\n", " ")))
    return 1


def default_labels(folders, all_results, fallback):
    """Each folder's --name, else its folder name; fallback(k) for every
    folder when two would share one."""
    labels = [r.name or os.path.basename(os.path.normpath(f)) for f, r in zip(folders, all_results)]
    if len(set(labels)) != len(labels):
        return [fallback(k) for k in range(len(folders))]
    return labels


def given_labels(prog, labels, folders):
    """--labels as one list (separate words or comma-separated), checked
    against the folders; None when not given."""
    if labels is None:
        return None
    labels = [l for item in labels for l in item.split(",") if l]
    if len(labels) != len(folders):
        raise SystemExit("%s: --labels: %d labels for %d folders" % (prog, len(labels), len(folders)))
    if len(set(labels)) != len(labels):
        raise SystemExit("%s: --labels: the labels must differ" % prog)
    return labels


def named(label, folder):
    """A folder as warnings name it: its label, and its path when the label is
    not the folder's name."""
    base = os.path.basename(os.path.normpath(folder))
    return label if label == base else "%s (%s)" % (label, folder)


def all_warnings(np, folders, all_results, labels):
    """([lines for every folder], {alternative index: [lines of its comparison]}):
    the epidemics not ended, then per alternative what differs and unpaired runs."""
    names = [named(l, f) for l, f in zip(labels, folders)]
    ended = [not_ended_warning(np, r, n) for r, n in zip(all_results, names)]
    by_alt = {}
    for k in range(1, len(all_results)):
        by_alt[k] = [w for w in (ended[0], ended[k]) if w] + \
            comparison_warnings(np, all_results[0], all_results[k], names[0], names[k], labels[0])
    lines = [w for w in ended if w] + [w for k in by_alt for w in by_alt[k] if w not in ended]
    return lines, by_alt


def check_same_population(folders, all_results):
    """Refuses a folder that does not simulate the population of the first."""
    for folder, results in zip(folders[1:], all_results[1:]):
        if not results.same_population(all_results[0]):
            raise ResultsError("not the population of %s (agents, SLAs or age groups differ)"
                               % folders[0], folder)


def _kind(mode):
    """What a file of this mode is, for a message."""
    for test, name in ((stat.S_ISREG, "a file"), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"


def _in_proc(path):
    folder = os.path.realpath(os.path.dirname(path))
    return folder == "/proc" or folder.startswith("/proc/")


def check_output(path):
    """Refuses an output path that holds anything but a regular file or a link
    (to a regular file or to nothing): renaming over a device, a named pipe or a
    directory, or over a link into /proc such as /dev/stdout, would replace
    what is not the tool's to replace."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    except OSError as e:
        raise ResultsError("cannot be written (%s)" % e.strerror, path) from None
    if stat.S_ISREG(mode):
        return
    if not stat.S_ISLNK(mode):
        raise ResultsError("is %s, not a regular file: refused as an output" % _kind(mode), path)
    hop = os.path.abspath(path)
    for _ in range(40):  # as many links as the system follows
        if _in_proc(hop):
            raise ResultsError("is a link to an open file of a process (%s), not a regular file: refused "
                               "as an output" % os.path.normpath(hop), path)
        if not os.path.islink(hop):
            break
        hop = os.path.join(os.path.dirname(hop), os.readlink(hop))
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # a link to nothing: the link is replaced
    if not stat.S_ISREG(mode):
        raise ResultsError("is a link to %s, not to a regular file: refused as an output" % _kind(mode), path)


def make_output_folder(path, names):
    """Makes the output folder path (an existing folder is used as it is) and
    refuses at once an output name in it that could not be replaced."""
    try:
        os.makedirs(path, exist_ok=True)
    except FileExistsError:
        kind = _kind(os.stat(path).st_mode) if os.path.exists(path) else "a link to nothing"
        raise ResultsError("is %s, not a folder: refused as the output folder" % kind, path) from None
    except OSError as e:
        raise ResultsError("cannot be made (%s)" % e.strerror, path) from None
    for name in names:
        check_output(os.path.join(path, name))


def replace_atomically(path, write):
    """Writes through write(binary file) into a new file beside path and renames
    it over path: a link planted at path is replaced, never written through, and
    an interrupted write leaves no half file. Only a regular file (or a link) is
    replaced (check_output)."""
    check_output(path)
    try:
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path) or ".",
                                   prefix="." + os.path.basename(path) + ".", suffix=".tmp")
    except OSError as e:  # name the output in the message, not a random temporary name
        raise OSError(e.errno, e.strerror, path) from None
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as f:
            write(f)
        check_output(path)  # again: the write may have taken long
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def present(path, required):
    """Whether the input file path is there: a regular file, or a link to one.
    Anything else at its path (a directory, a device, a named pipe, a link to
    nothing) is refused, not taken for a missing file."""
    if not os.path.lexists(path):
        if required:
            raise ResultsError("missing file", path)
        return False
    try:
        mode = os.stat(path).st_mode
    except OSError as e:
        raise ResultsError("cannot be read (%s)" % e.strerror, path) from None
    if not stat.S_ISREG(mode):
        raise ResultsError("is %s, not a regular file" % _kind(mode), path)
    return True


def read_record(folder):
    """The run record run.json of folder as a dict, or None when there is none.
    Only a regular file of bounded size is read, and it must be an object with
    a status."""
    path = os.path.join(folder, "run.json")
    if not present(path, required=False):
        return None
    # Not blocked by a named pipe put there since: the file opened is checked again.
    with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC), "rb") as f:
        mode = os.fstat(f.fileno()).st_mode
        if not stat.S_ISREG(mode):
            raise ResultsError("is %s, not a regular file" % _kind(mode), path)
        if os.fstat(f.fileno()).st_size > MAX_RECORD_BYTES:
            raise ResultsError("larger than %d MiB: not a run record" % (MAX_RECORD_BYTES >> 20), path)
        data = f.read(MAX_RECORD_BYTES + 1)
    if len(data) > MAX_RECORD_BYTES:
        raise ResultsError("larger than %d MiB: not a run record" % (MAX_RECORD_BYTES >> 20), path)
    try:
        record = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError) as e:
        reason = str(e) if not isinstance(e, RecursionError) else "nested too deeply"
        raise ResultsError("not valid JSON (%s)" % reason, path) from None
    if not isinstance(record, dict):
        raise ResultsError("expected a JSON object", path)
    if not isinstance(record.get("status"), str):
        raise ResultsError("not a run record (no status)", path)
    runs = record.get("runs", [])
    if not isinstance(runs, list) or not all(
            isinstance(r, dict) and type(r.get("run")) is int and r["run"] >= 0 for r in runs):
        raise ResultsError("not a run record (runs is not a list of runs numbered from 0)", path)
    return record


def _count(word, number, path):
    """A count, day or seed of a series file as a float (as the tables hold
    them): a whole number from 0 to MAX_COUNT."""
    try:
        value = float(word)
    except ValueError:
        raise ResultsError("line %d: not a list of numbers" % number, path) from None
    if not (0 <= value <= MAX_COUNT and value.is_integer()):
        raise ResultsError("line %d: %s is not a count (a whole number from 0 to 2^53)" % (number, word), path)
    return value


def _numbers(path, sep=None, columns=None, required=True, partial_ok=False):
    """Rows of a headerless file of counts as floats (None when absent and
    optional). partial_ok: a last line without its end, which an interrupted
    execution leaves, is left out."""
    if not present(path, required):
        return None
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if partial_ok and not line.endswith("\n"):
                break
            text = line.strip()
            if not text:
                continue
            row = [_count(w, number, path) for w in text.split(sep)]
            if columns is not None and len(row) != columns:
                raise ResultsError("line %d: %d columns, expected %d" % (number, len(row), columns), path)
            if rows and len(row) != len(rows[0]):
                raise ResultsError("line %d: %d columns, the first line has %d"
                                   % (number, len(row), len(rows[0])), path)
            rows.append(row)
    return rows


def _table(path, header, required=False, partial_ok=False):
    """A csv table with a header row as a list of dicts of text; partial_ok as
    for _numbers. Each row carries its line number as .line."""
    if not present(path, required):
        return None
    with open(path, newline="") as f:
        lines = f.readlines()
        if partial_ok and lines and not lines[-1].endswith("\n"):
            lines.pop()
        reader = csv.reader(lines)
        first = next(reader, None)
        if first != header:
            raise ResultsError("line 1: expected the header %s" % ",".join(header), path)
        rows = []
        for number, row in enumerate(reader, 2):
            if len(row) != len(header):
                raise ResultsError("line %d: %d fields, expected %d" % (number, len(row), len(header)), path)
            rows.append(_Row(zip(header, row)))
            rows[-1].line = number
    return rows


class _Row(dict):
    """A table row: its fields by name, and its line number."""
    line = None


def _int(text, path, what, line=None, most=MAX_COUNT):
    """A field as a whole number from 0 to most; line: where it stands."""
    value = int(text) if DIGITS.match(text) else None
    if value is None or not 0 <= value <= most:
        raise ResultsError("%s%s %r is not a whole number from 0 to %s"
                           % ("" if line is None else "line %d: " % line, what, text,
                              "2^53" if most == MAX_COUNT else most), path)
    return value


def read_config(path):
    """config.dat as {"section / label": value text}; the section tells apart
    labels that repeat (the two trigger thresholds)."""
    values, section = {}, ""
    with open(path) as f:
        for line in f:
            text = line.strip()
            if not text:
                continue
            if text.startswith("-") and text.endswith("-"):
                section = text.strip("-").strip()
                continue
            label, sep, value = text.rpartition(": ")
            if sep:
                values["%s / %s" % (section, label)] = value.strip()
    return values


def config_population(path):
    """The population line of config.dat as a number of agents (at least 1),
    or None when there is none."""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            label, sep, value = line.strip().rpartition(": ")
            if sep and label == "population":
                value = value.strip()
                try:
                    agents = float(value)
                except ValueError:
                    agents = None
                if agents is None or not (1 <= agents <= MAX_COUNT and agents.is_integer()):
                    raise ResultsError("line %d: population %r is not a number of agents from 1 to 2^53"
                                       % (number, value), path)
                return int(agents)
    return None


def read_slas(path):
    """SLA_pop.dat as [(SLA identifier, members)]: one line per SLA, its
    identifier and its member count."""
    rows = []
    present(path, required=True)
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words:
                continue
            if len(words) != 2:
                raise ResultsError("line %d: %d columns, expected 2 (SLA identifier, member count)"
                                   % (number, len(words)), path)
            sla = int(words[0]) if DIGITS.match(words[0]) else None
            if sla is None or not 0 <= sla <= MAX_ID:
                raise ResultsError("line %d: SLA identifier %r is not a whole number from 0 to 2^64-1"
                                   % (number, words[0]), path)
            rows.append((sla, int(_count(words[1], number, path))))
    if not rows:
        # Else every run's SLA series would be blamed for its columns.
        raise ResultsError("no SLA listed", path)
    return rows


# The daily files of a run folder: one line per simulated day each. CI_HQ.dat
# stays empty when neither case isolation nor home quarantine is on.
DAILY_FILES = [MAIN_SERIES, "IP.dat", "IinfGE_IinfPR_IdetGE_IdetPR.dat", "Vaccinations_priority_Ag.dat",
               "Vaccinations_general_Ag.dat", "I_SLA.dat", "P_SLA.dat"] + \
              ["%s_SLA-%d.dat" % (k, g) for k in "IP" for g in range(5)] + \
              ["%s_%s_Ag.dat" % (k, w) for k in "IP" for w in ("infection", "illness", "detection")] + \
              ["I_detection_VACge_Ag.dat", "I_detection_VACpr_Ag.dat", "I_infection_VACge_Ag.dat",
               "I_infection_VACpr_Ag.dat", "CI_HQ.dat"]
MAY_BE_EMPTY = {"CI_HQ.dat"}


def daily_lines(run_dir):
    """[(file, lines, partial)] of the daily files run_dir holds, in the order of
    DAILY_FILES; partial: the last line has no end (the execution stopped while
    writing it). A file that may be empty is left out when it is."""
    out = []
    for name in DAILY_FILES:
        path = os.path.join(run_dir, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                text = f.read()
            if text or name not in MAY_BE_EMPTY:
                out.append((name, text.count(b"\n"), bool(text) and not text.endswith(b"\n")))
    return out


def run_folders(folder):
    """[(index, name)] of the run folders R<k>_D<timestamp>, by index."""
    found = []
    for name in os.listdir(folder):
        m = RUN_DIR.match(name)
        if m and os.path.isdir(os.path.join(folder, name)):
            found.append((int(m.group(1)), name))
    return sorted(found)


class Run:
    """One run folder: its seed, its daily series (a pandas DataFrame indexed by
    day from 1), infections by setting and by SLA, and its events."""

    def __init__(self, pd, np, index, path, seed, partial_ok=False):
        self.index, self.path, self.seed = index, path, seed
        self.partial_ok = partial_ok
        self._measures = None
        rows = _numbers(os.path.join(path, MAIN_SERIES), ",", 8, partial_ok=partial_ok)
        days = list(range(1, len(rows) + 1))
        self.daily = pd.DataFrame(rows, columns=MAIN_COLUMNS, index=pd.Index(days, name="day"))
        self.days = len(rows)
        self.age = {}
        for kind in ("infection", "illness", "detection"):
            age_rows = _numbers(os.path.join(path, "I_%s_Ag.dat" % kind), None, 5, False, partial_ok)
            if age_rows is not None:
                self.age[kind] = pd.DataFrame(age_rows[:self.days], columns=AGE_GROUPS,
                                              index=pd.Index(days[:len(age_rows)], name="day"))
        self.vaccinations = {}
        for vaccine in ("priority", "general"):
            vac = _numbers(os.path.join(path, "Vaccinations_%s_Ag.dat" % vaccine), ",", 4, False, partial_ok)
            if vac is not None:
                self.vaccinations[vaccine] = np.array(vac).reshape(-1, 4)
        settings_path = os.path.join(path, "infections_by_setting.csv")
        rows = _table(settings_path, ["day"] + SETTINGS + ["total"], partial_ok=partial_ok)
        self.by_setting = None
        if rows is not None:
            self.by_setting = pd.DataFrame([[_int(r[k], settings_path, k, r.line) for k in ["day"] + SETTINGS]
                                            for r in rows], columns=["day"] + SETTINGS).set_index("day")
        sla_path = os.path.join(path, "infections_by_sla.csv")
        rows = _table(sla_path, SLA_TABLE, partial_ok=partial_ok)
        self.by_sla = None
        if rows is not None:
            self.by_sla = pd.DataFrame([[_int(r[k], sla_path, k, r.line, MAX_ID if k == "sla" else MAX_COUNT)
                                         for k in SLA_TABLE] for r in rows],
                                       columns=["day", "sla", "infections", "infected", "removed",
                                                "population"])
        events_path = os.path.join(path, "events.csv")
        rows = _table(events_path, ["day", "event", "amount", "total"], partial_ok=partial_ok)
        self.has_events = rows is not None
        self.events = []
        for r in rows or []:
            self.events.append((_int(r["day"], events_path, "day", r.line), r["event"],
                                _int(r["amount"], events_path, "amount", r.line) if r["amount"] else None,
                                _int(r["total"], events_path, "total", r.line) if r["total"] else None))

    def record(self, np, population):
        """The run's Record (transmissions.csv), checked against
        infections_by_setting.csv; None without the file. Read anew each
        time: a large record is not kept, its measures are."""
        import pandas as pd
        path = os.path.join(self.path, TRANSMISSIONS)
        record = read_transmissions(np, pd, path, population, self.partial_ok)
        if record is not None and self.by_setting is not None:
            check_record_settings(np, record, self.by_setting, path,
                                  os.path.join(self.path, "infections_by_setting.csv"), self.partial_ok)
        return record

    def has_record(self):
        return os.path.isfile(os.path.join(self.path, TRANSMISSIONS))

    def measures(self, np, population):
        """run_measures() of this run, computed once."""
        if self._measures is None:
            self._measures = run_measures(np, self, population)
        return self._measures

    def brought_in(self):
        """(seeded, imported): the infections of day 0 and the airport imports
        after it, from infections_by_setting.csv; without it the agents infected
        on day 1 but not newly, and no imports known."""
        if self.by_setting is not None and 0 in self.by_setting.index:
            later = self.by_setting.drop(index=0)
            return float(self.by_setting.loc[0].sum()), float(later["airport"].sum())
        if not self.days:
            return 0.0, 0.0
        first = self.daily.iloc[0]
        return max(float(first["infection_prevalence"] - first["infection_incidence"]), 0.0), 0.0

    def took_off(self):
        """Whether the epidemic took off: the infections caught inside the
        population number at least TAKE_OFF_FACTOR times those brought in from
        outside (taken as at least one). Below that a peak day says where the
        seeds happened to be, not when an epidemic peaked."""
        seeded, imported = self.brought_in()
        caught = float(self.daily["infection_incidence"].sum()) - imported
        return caught >= TAKE_OFF_FACTOR * max(seeded + imported, 1.0)

    def totals(self):
        d = self.daily
        prevalence = d["infection_prevalence"]
        out = {
            "infections": float(d["infection_incidence"].sum()),
            "illnesses": float(d["illness_incidence"].sum()),
            "detections": float(d["detection_incidence"].sum()),
            "peak_infection_prevalence": float(prevalence.max()) if self.days else 0.0,
            "peak_day": float(prevalence.idxmax()) if self.days else float("nan"),
            "took_off": self.took_off(),
        }
        if "infection" in self.age:
            for group, value in zip(AGE_GROUPS, self.age["infection"].to_numpy().sum(axis=0)):
                out["infections_age_" + group] = float(value)
        return out

    def end_share(self, horizon):
        """Infection prevalence on the folder's last day over the run's peak; 0
        for a run that stopped before it (nobody was infected any more)."""
        if self.days < horizon or not self.days:
            return 0.0
        prevalence = self.daily["infection_prevalence"]
        peak = float(prevalence.max())
        return float(prevalence.iloc[-1]) / peak if peak > 0 else 0.0

    def windows(self):
        """[(kind, first day, last day)] of the measures in force; one still in
        force at the end of the run lasts to its last day."""
        out, open_at = [], {}
        for day, event, _, _ in self.events:
            for kind in WINDOW_KINDS:
                if event == kind + "_start":
                    open_at[kind] = day
                elif event == kind + "_end" and kind in open_at:
                    out.append((kind, open_at.pop(kind), day))
        for kind, start in open_at.items():
            out.append((kind, start, max(self.days, start)))
        return out

    def vaccinated_during_epidemic(self):
        return any(e[1].startswith("vaccination_") and e[0] > 0 for e in self.events)


class Results:
    """A results folder: its record (run.json, or config.dat and saved_seed.dat),
    population summaries and runs."""

    def __init__(self, folder, allow_incomplete=False):
        import numpy as np
        import pandas as pd
        self.folder = folder
        self.allow_incomplete = allow_incomplete
        if not os.path.isdir(folder):
            raise ResultsError("no such folder" if not os.path.exists(folder) else "not a folder", folder)
        self.record = read_record(folder)
        if self.record is not None and self.record["status"] != "complete" and not allow_incomplete:
            raise ResultsError("the execution is not complete (status %s)" % self.record["status"],
                               os.path.join(folder, "run.json"))
        config_path = os.path.join(folder, "config.dat")
        has_config = present(config_path, required=False)
        if self.record is None and not has_config:
            raise ResultsError("not a results folder (no run.json or config.dat)", folder)
        self.config = read_config(config_path) if has_config else {}
        self.slas = read_slas(os.path.join(folder, "SLA_pop.dat"))
        age = _numbers(os.path.join(folder, "AgeGroup_pop.dat"), None, 5, required=False)
        self.age_pops = [int(v) for v in age[0]] if age else None
        self.population = self._population(config_path)
        seeds = self._seeds()
        self.runs = []
        for index, name in self._run_folders():
            if allow_incomplete and not os.path.isfile(os.path.join(folder, name, MAIN_SERIES)):
                continue  # stopped after making the run's folder, before its first file
            seed = seeds.get(index)
            self.runs.append(Run(pd, np, index, os.path.join(folder, name), seed, allow_incomplete))
        if not self.runs:
            raise ResultsError("no run folder R<k>_D<timestamp>", folder)

    def _population(self, config_path):
        if self.config:
            population = config_population(config_path)
            if population is not None:
                return population
        if self.age_pops is not None:
            if not sum(self.age_pops):
                raise ResultsError("no agents in any age group", os.path.join(self.folder, "AgeGroup_pop.dat"))
            return sum(self.age_pops)
        if not sum(n for _, n in self.slas):
            raise ResultsError("no SLA has members", os.path.join(self.folder, "SLA_pop.dat"))
        return sum(n for _, n in self.slas)

    def _seeds(self):
        if self.record is not None and isinstance(self.record.get("runs"), list):
            return {r["run"]: r.get("seed") for r in self.record["runs"]
                    if isinstance(r, dict) and "run" in r}
        path = os.path.join(self.folder, "saved_seed.dat")
        rows = _numbers(path, None, 1, required=False) or []
        return {k: int(r[0]) for k, r in enumerate(rows)}

    def _run_folders(self):
        if self.record is not None and isinstance(self.record.get("runs"), list):
            found = []
            for r in self.record["runs"]:
                if isinstance(r, dict) and "folder" in r and "run" in r:
                    name = os.path.basename(str(r["folder"]).rstrip("/"))
                    if not os.path.isdir(os.path.join(self.folder, name)):
                        if self.allow_incomplete:
                            continue  # killed before the run made its folder
                        raise ResultsError("run.json names a run folder that is missing",
                                           os.path.join(self.folder, name))
                    found.append((int(r["run"]), name))
            if found:
                return sorted(found)
        return run_folders(self.folder)

    @property
    def seeds(self):
        return [r.seed for r in self.runs]

    def parameters(self, from_record=None):
        """Every setting and parameter that says what was simulated, by name;
        paths and clock-dependent entries are left out. From run.json where
        there is one (or as asked), else from config.dat."""
        if from_record is None:
            from_record = self.has_recorded_parameters()
        if from_record:
            out = dict(self.record.get("parameters") or {})
            settings = self.record.get("settings") or {}
            for key in ("p_trans", "trans_scaler", "n_days", "n_slas_to_infect",
                        "p_agents_to_infect_in_sla", "p_pop_to_infect"):
                if key in settings:
                    out[key] = settings[key]
            if "seed_type" in self.record:
                out["seed_type"] = self.record["seed_type"]
            return out
        return {k: v for k, v in self.config.items() if not k.endswith("/ number of runs")}

    def has_recorded_parameters(self):
        return self.record is not None and isinstance(self.record.get("parameters"), dict)

    def population_key(self):
        """What must agree for two folders to be the same population (the run
        record's counts are compared separately, where both folders have one)."""
        return (self.population, tuple(self.slas), tuple(self.age_pops or ()))

    def same_population(self, other):
        if self.population_key() != other.population_key():
            return False
        mine = (self.record or {}).get("population")
        theirs = (other.record or {}).get("population")
        return mine is None or theirs is None or mine == theirs

    def program(self):
        if self.record is not None and isinstance(self.record.get("program"), dict):
            p = self.record["program"]
            return "%s %s (%s)" % (p.get("name", "epiregion"), p.get("version", "?"), p.get("commit", "?"))
        return None

    def warnings(self):
        if self.record is not None and isinstance(self.record.get("warnings"), list):
            return [str(w) for w in self.record["warnings"]]
        return []

    @property
    def name(self):
        """The execution's --name, or None (not given, or a record without it)."""
        settings = (self.record or {}).get("settings")
        name = settings.get("name") if isinstance(settings, dict) else None
        return name if isinstance(name, str) and name else None

    def weekend_rule(self):
        """weekend_daytime_contributions as 0 or 1; absent (a record made before
        it, or none) is the rule of 0."""
        value = ((self.record or {}).get("parameters") or {}).get(WEEKEND_RULE, 0)
        try:
            return 1 if float(value) else 0
        except (TypeError, ValueError):
            return value

    def horizon(self):
        """The last day of the folder: that of its longest run."""
        return max(r.days for r in self.runs)

    def has_record(self):
        """Whether any run has transmissions.csv."""
        return any(r.has_record() for r in self.runs)

    def estimates(self, np):
        """See estimates(): the measures of every run and their median, p5
        and p95."""
        runs = []
        for run in self.runs:
            m = dict(run.measures(np, self.population), run=run.index, seed=run.seed)
            runs.append(m)
        out = summarise_estimates(np, runs)
        out["runs"] = runs
        out["has_record"] = any(m["has_record"] for m in runs)
        return out

    def not_ended(self, np):
        """(last day, share) when the median run's infection prevalence on the
        last day is above NOT_ENDED_SHARE of its peak, else None."""
        horizon = self.horizon()
        share = float(np.median([r.end_share(horizon) for r in self.runs]))
        return (horizon, share) if share > NOT_ENDED_SHARE else None


def stack(np, series, cumulative=False):
    """Runs x days of series of unequal length: a run that stopped early had
    nobody infected left, so incidence and prevalence go on as 0 and cumulative
    counts keep their last value."""
    length = max((len(s) for s in series), default=0)
    out = np.zeros((len(series), length))
    for i, s in enumerate(series):
        s = np.asarray(s, dtype=float)
        out[i, :len(s)] = s
        if cumulative and 0 < len(s) < length:
            out[i, len(s):] = s[-1]
    return out


def quantiles(np, values, axis=0):
    """Median, 5th and 95th percentiles."""
    return (np.median(values, axis=axis), np.percentile(values, 5, axis=axis),
            np.percentile(values, 95, axis=axis))


def curves(np, results, kind="infection"):
    """{"incidence"|"prevalence"|"cumulative": runs x days} of infections,
    illnesses or detections (kind "infection", "illness" or "detection")."""
    runs = results.runs
    incidence, prevalence = kind + "_incidence", kind + "_prevalence"
    return {
        "incidence": stack(np, [r.daily[incidence].to_numpy() for r in runs]),
        "prevalence": stack(np, [r.daily[prevalence].to_numpy() for r in runs]),
        "cumulative": stack(np, [r.daily[incidence].cumsum().to_numpy() for r in runs], cumulative=True),
    }


def median_windows(np, results):
    """[(kind, first, last)]: for each kind of measure, the median first and last
    day over the runs in which it was in force."""
    by_kind = {}
    for run in results.runs:
        for kind, first, last in run.windows():
            by_kind.setdefault(kind, []).append((first, last))
    out = []
    for kind, spans in sorted(by_kind.items()):
        out.append((kind, float(np.median([s[0] for s in spans])), float(np.median([s[1] for s in spans]))))
    return out


def sla_attack_rates(np, results):
    """(SLA identifiers, runs x SLAs) of the infections of each SLA's residents
    over the run, seeds included, per resident, for the SLAs with residents;
    None when no run has infections by SLA."""
    runs = [r for r in results.runs if r.by_sla is not None and len(r.by_sla)]
    if not runs:
        return None
    tables = [r.by_sla.groupby("sla", sort=True).agg(infections=("infections", "sum"),
                                                     population=("population", "first"))
              for r in runs]
    slas = tables[0].index
    population = tables[0]["population"].to_numpy(dtype=float)
    keep = population > 0
    if not keep.any():
        return None
    rates = np.array([t.reindex(slas)["infections"].to_numpy(dtype=float) for t in tables])[:, keep]
    return np.asarray(slas)[keep], rates / population[keep]


DAILY_SETTINGS = SETTINGS[:9]  # the seeds of day 0 are not a daily series


def setting_means(np, results):
    """(runs, days x DAILY_SETTINGS) of the mean over runs of each day's
    infections by setting (means, unlike medians, add up); None when no run
    has infections by setting."""
    runs = [r for r in results.runs if r.by_setting is not None and len(r.by_setting) > 1]
    if not runs:
        return None
    stacked = np.stack([stack(np, [r.by_setting[s].to_numpy()[1:] for r in runs]) for s in DAILY_SETTINGS],
                       axis=2)
    return len(runs), stacked.mean(axis=0)

def tidy_series(pd, results):
    """One long table of every run's daily series: run, seed, day, series, age
    group, SLA, value."""
    frames = []
    for run in results.runs:
        def add(day, series, values, age="", sla=""):
            frames.append(pd.DataFrame({"run": run.index, "seed": run.seed, "day": day,
                                        "series": series, "age_group": age, "sla": sla,
                                        "value": values}))
        for column in MAIN_COLUMNS:
            add(run.daily.index, column, run.daily[column].to_numpy())
        for kind, table in run.age.items():
            for group in AGE_GROUPS:
                add(table.index, kind + "_incidence", table[group].to_numpy(), age=group)
        if run.by_setting is not None:
            for setting in SETTINGS:
                add(run.by_setting.index, "infections_" + setting, run.by_setting[setting].to_numpy())
        if run.by_sla is not None:
            for column in ("infections", "infected", "removed"):
                add(run.by_sla["day"].to_numpy(), "sla_" + column, run.by_sla[column].to_numpy(),
                    sla=run.by_sla["sla"].astype(str).to_numpy())
    if not frames:
        return pd.DataFrame(columns=["run", "seed", "day", "series", "age_group", "sla", "value"])
    table = pd.concat(frames, ignore_index=True)
    table["seed"] = table["seed"].astype("Int64")
    values = table["value"].astype(float)
    if (values.dropna() % 1 == 0).all():  # every series is a count
        table["value"] = values.astype("Int64")
    return table


COMPARISON_COLUMNS = ["scenario", "baseline", "pairing", "runs", "measure", "baseline_median",
                      "scenario_median", "difference_median", "difference_p5", "difference_p95",
                      "relative_median", "relative_p5", "relative_p95", "runs_used",
                      "baseline_per_100k", "scenario_per_100k", "difference_per_100k_median",
                      "difference_per_100k_p5", "difference_per_100k_p95", "warnings"]
# Measure name, run total it is taken from, sign of the difference (+1: baseline
# minus scenario, what the scenario averts; -1: scenario minus baseline).
MEASURES = [("infections_averted", "infections", 1), ("illnesses_averted", "illnesses", 1),
            ("detections_averted", "detections", 1),
            ("peak_prevalence_reduction", "peak_infection_prevalence", 1),
            ("peak_day_shift", "peak_day", -1)] + \
           [("infections_averted_age_" + g, "infections_age_" + g, 1) for g in AGE_GROUPS] + \
           [("growth_rate_reduction", "growth_rate", 1), ("r0_generation_reduction", "r0_generation", 1),
            ("r0_growth_reduction", "r0_growth", 1), ("peak_rt_reduction", "peak_rt", 1)]
PEAK_DAY = "peak_day"
# The measures of run_measures(): a row only where some run defines them, over
# the pairs that define them in both.
RUN_ESTIMATES = {"growth_rate", "r0_generation", "r0_growth", "peak_rt"}

# The keys of the intervention and pharmaceutical parameter files (as run.json
# names them, with what the simulator derives from them): what a scenario
# changes. Every other parameter and setting must agree for the differences to
# be the measures' own. A new key of those files belongs here.
SCENARIO_KEYS = {
    "pharm_intervention", "n_vac_pre_epidemic_1", "n_vac_per_week_1", "n_vac_pre_epidemic_2",
    "n_vac_per_week_2", "p_vac_65_and_over", "p_vac_18_to_64", "p_vac_children", "VEs_1", "VEi_1",
    "VEd_1", "VEs_2", "VEi_2", "VEd_2", "AVEs", "AVEi", "AVEd", "GTAP", "TAP", "Response_delay",
    "vac_SLA_bool", "vac_SLAs", "AV_SLAs",
    "SD_intervention", "n_detected_SD_trigger", "compliance_rate_SD", "duration_SD", "FoI_SD_community",
    "FoI_SD_work", "FoI_SD_home", "School_closure", "n_detected_SC_trigger", "duration_SC",
    "FoI_SC_community", "FoI_SC_work", "FoI_SC_home", "p_parent_stays_home", "CI_intervention",
    "compliance_rate_CI", "FoI_CI_community", "FoI_CI_work", "FoI_CI_home", "HQ_intervention",
    "compliance_rate_HQ", "duration_HQ", "FoI_HQ_community", "FoI_HQ_work", "FoI_HQ_home",
}
# In the intervention file, but it changes every schedule, not one measure.
WEEKEND_RULE = "weekend_daytime_contributions"
# The sections of config.dat (a folder without run.json) a scenario leaves alone.
SHARED_SECTIONS = ("general parameters", "disease parameters")
SETTING_NAMES = {"n_days": "days (-d)", "p_trans": "-p", "trans_scaler": "-t",
                 "general parameters / number of days": "days (-d)",
                 "general parameters / transmission probability": "-p",
                 "general parameters / transmission scalar (scales R0)": "-t"}


def pairing(base, alt):
    """Runs paired by seed, or None when the folders' seeds do not match one to
    one (then they are compared unpaired)."""
    if unpaired_reason(base, alt) is not None:
        return None
    by_seed = {r.seed: r for r in alt.runs}
    return [(r, by_seed[r.seed]) for r in base.runs]


def unpaired_reason(base, alt, base_label="the baseline", alt_label="the scenario"):
    """Why the runs cannot be paired by seed, or None when they can."""
    for results, label in ((base, base_label), (alt, alt_label)):
        if None in results.seeds:
            return "no seeds recorded for %s" % label
        if len(set(results.seeds)) != len(results.seeds):
            return "a seed repeats in %s" % label
    if sorted(base.seeds) != sorted(alt.seeds):
        return "their seeds differ, %d of %d and %d in common" % (
            len(set(base.seeds) & set(alt.seeds)), len(base.seeds), len(alt.seeds))
    return None


def compare(np, base, alt, base_label, alt_label, warnings=()):
    """Rows of comparison.csv for one alternative against the baseline. The
    peak day shift is over the pairs whose epidemic took off in both."""
    pairs = pairing(base, alt)

    def totals(results, run):
        t = run.totals()
        m = run.measures(np, results.population)
        t.update({k: m[k] for k in RUN_ESTIMATES if k in m})
        return t
    base_totals = [totals(base, r) for r in base.runs]
    alt_totals = [totals(alt, r) for r in alt.runs]
    if pairs is not None:
        mode, n = "paired by seed", len(pairs)
        by_run = {id(r): t for r, t in zip(base.runs + alt.runs, base_totals + alt_totals)}
        paired = [(by_run[id(b)], by_run[id(a)]) for b, a in pairs]
    else:
        # Without shared seeds every baseline run is set against every alternative run.
        mode, n = "unpaired", "%d/%d" % (len(base.runs), len(alt.runs))
        paired = [(b, a) for b in base_totals for a in alt_totals]
    population = float(base.population)
    rows = []
    for measure, key, sign in MEASURES:
        if key in RUN_ESTIMATES:
            if not any(t.get(key, float("nan")) == t.get(key, float("nan")) for t in base_totals + alt_totals):
                continue  # defined in no run (no record, no growth)
        elif not all(key in t for t in base_totals + alt_totals):
            continue  # a run without infections by age group
        used, b_used, a_used = paired, base_totals, alt_totals
        if key in RUN_ESTIMATES:
            def defined(t):
                return t.get(key, float("nan")) == t.get(key, float("nan"))
            used = [(b, a) for b, a in paired if defined(b) and defined(a)]
            if pairs is not None:
                b_used, a_used = [b for b, _ in used], [a for _, a in used]
            else:
                b_used = [t for t in base_totals if defined(t)]
                a_used = [t for t in alt_totals if defined(t)]
        if key == PEAK_DAY:
            used = [(b, a) for b, a in paired if b["took_off"] and a["took_off"]]
            if pairs is not None:
                b_used, a_used = [b for b, _ in used], [a for _, a in used]
            elif used:
                b_used = [t for t in base_totals if t["took_off"]]
                a_used = [t for t in alt_totals if t["took_off"]]
            else:
                b_used = a_used = []
        diffs = np.array([sign * (b[key] - a[key]) for b, a in used], dtype=float)
        rel = np.array([(b[key] - a[key]) / b[key] if b[key] else np.nan for b, a in used], dtype=float)
        med, lo, hi = quantiles(np, diffs) if len(diffs) else (np.nan,) * 3
        row = {"scenario": alt_label, "baseline": base_label, "pairing": mode, "runs": n,
               "measure": measure,
               "baseline_median": float(np.median([t[key] for t in b_used])) if b_used else np.nan,
               "scenario_median": float(np.median([t[key] for t in a_used])) if a_used else np.nan,
               "difference_median": float(med), "difference_p5": float(lo), "difference_p95": float(hi),
               "relative_median": None, "relative_p5": None, "relative_p95": None,
               "runs_used": len(used), "warnings": " | ".join(warnings)}
        if sign > 0 and len(rel) and not np.isnan(rel).all():
            r_med, r_lo, r_hi = quantiles(np, rel[~np.isnan(rel)])
            row.update(relative_median=float(r_med), relative_p5=float(r_lo), relative_p95=float(r_hi))
        denominator = None
        if key.startswith("infections_age_"):
            if base.age_pops is not None:
                denominator = float(base.age_pops[AGE_GROUPS.index(key[len("infections_age_"):])])
        elif key != PEAK_DAY and key not in RUN_ESTIMATES:
            denominator = population
        for column, value in (("baseline_per_100k", "baseline_median"), ("scenario_per_100k", "scenario_median"),
                              ("difference_per_100k_median", "difference_median"),
                              ("difference_per_100k_p5", "difference_p5"),
                              ("difference_per_100k_p95", "difference_p95")):
            row[column] = 1e5 * row[value] / denominator if denominator else None
        rows.append(row)
    return rows


def averted_incidence(np, base, alt):
    """Pairs x days of the baseline's minus the scenario's new infections:
    paired by seed, or every baseline run against every alternative run."""
    pairs = pairing(base, alt)
    if pairs is None:
        pairs = [(b, a) for b in base.runs for a in alt.runs]
    series = stack(np, [r.daily["infection_incidence"].to_numpy() for pair in pairs for r in pair])
    return series[0::2] - series[1::2]


def comparison_warnings(np, base, alt, base_label, alt_label, base_short=None):
    """The warning lines of one comparison: what differs beyond the scenario's
    files, and runs that cannot be paired. base_short names the baseline's
    values (its label without its folder)."""
    out = []
    differing = ["%s %s (%s: %s)" % (SETTING_NAMES.get(name, name), value_text(a), base_short or base_label,
                                     value_text(b))
                 for name, a, b in setup_differences(base, alt)]
    if differing:
        out.append("warning: %s differs from %s in more than the intervention and pharmaceutical files: %s"
                   % (alt_label, base_label, ", ".join(differing)))
    reason = unpaired_reason(base, alt, base_label, alt_label)
    if reason is not None:
        out.append("warning: %s is compared with %s unpaired (%s): its intervals hold the runs' own "
                   "spread as well as the measures' effect" % (alt_label, base_label, reason))
    return out


def not_ended_warning(np, results, label):
    found = results.not_ended(np)
    if found is None:
        return None
    return ("warning: %s: the epidemic has not ended by its last day, day %d (median run: infection "
            "prevalence %s %% of its peak); the averted figures depend on the horizon (-d)"
            % (label, found[0], count_text(100 * found[1])))


def setup_differences(base, alt):
    """[(name, scenario value, baseline value)] of what differs beyond the
    intervention and pharmaceutical files: the general parameters, the
    command-line settings, the weekend rule and the program."""
    from_record = base.has_recorded_parameters() and alt.has_recorded_parameters()
    pb, pa = base.parameters(from_record), alt.parameters(from_record)
    if from_record:
        shared = [k for k in sorted(set(pb) | set(pa)) if k not in SCENARIO_KEYS and k != WEEKEND_RULE]
    else:
        shared = [k for k in sorted(set(pb) | set(pa)) if k.split(" / ")[0] in SHARED_SECTIONS]
    out = [(k, pa.get(k, "(absent)"), pb.get(k, "(absent)")) for k in shared if pa.get(k) != pb.get(k)]
    if base.weekend_rule() != alt.weekend_rule():
        out.append(("weekend rule (%s)" % WEEKEND_RULE, alt.weekend_rule(), base.weekend_rule()))
    programs = [r.program() or "not recorded" for r in (alt, base)]
    if programs[0] != programs[1]:
        out.append(("program", programs[0], programs[1]))
    return out


def parameter_differences(results_list):
    """{name: [value per folder]} of the parameters that are not the same in all."""
    # Like with like: the run records' names only when every folder has one.
    from_record = all(r.has_recorded_parameters() for r in results_list)
    params = [r.parameters(from_record) for r in results_list]
    names = sorted(set().union(*[p.keys() for p in params]))
    missing = object()
    out = {}
    for name in names:
        values = [p.get(name, missing) for p in params]
        if any(v != values[0] for v in values[1:]):
            out[name] = ["(absent)" if v is missing else v for v in values]
    return out


def count_text(value, digits=1):
    """A count for people: thousands separated, a fraction only where there is one."""
    if value is None or value != value:
        return ""
    rounded = round(float(value), digits)
    return "{:,.0f}".format(rounded) if rounded.is_integer() else "{:,.{}f}".format(rounded, digits)


def headline(rows):
    """One line for one alternative's rows: infections averted with its
    interval and share, and the peak's shift where some pair took off in both."""
    by = {r["measure"]: r for r in rows}
    inf = by["infections_averted"]
    med, lo, hi = inf["difference_median"], inf["difference_p5"], inf["difference_p95"]
    more = med < 0
    sign = -1 if more else 1
    lo, hi = sorted((sign * lo, sign * hi))
    text = "%s: %s infections" % (inf["scenario"], "as many" if med == 0 else "%s %s" % (
        count_text(sign * med), "more" if more else "fewer"))
    if inf["relative_median"] is not None:
        text += " (%s %%; 5-95 %%: %s to %s)" % (count_text(100 * abs(inf["relative_median"])),
                                                 count_text(lo), count_text(hi))
    else:
        text += " (5-95 %%: %s to %s)" % (count_text(lo), count_text(hi))
    peak = by.get("peak_day_shift")
    if peak is not None and peak["runs_used"]:
        shift = peak["difference_median"]
        days = count_text(abs(shift))
        text += ", peak %s" % ("on the same day" if shift == 0 else
                               "%s day%s %s" % (days, "" if days == "1" else "s",
                                                "later" if shift > 0 else "earlier"))
        total = inf["runs_used"]
        if peak["runs_used"] < total:
            text += " (%d of %d %s took off in both)" % (peak["runs_used"], total,
                                                         "pairs" if inf["pairing"] != "unpaired" else "pairings")
    return text


def estimates_line(np, results):
    """One line of a folder's R0, growth and peak R_t (medians and 5-95 %
    over runs), or of its growth alone with the note when it has no record."""
    e = results.estimates(np)

    def text(key, digits=2):
        med = e["median"][key]
        if med != med:
            return "not defined"
        return "%.*f (5-95 %%: %.*f to %.*f)" % (digits, med, digits, e["p5"][key], digits, e["p95"][key])
    growth = "growth rate %s a day, doubling time %s days" % (text("growth_rate", 3), text("doubling_time", 1))
    if not e["has_record"]:
        return growth + "; " + NO_RECORD_NOTE
    return "R0 %s from the first generation, %s from the growth rate; %s; peak R_t %s; generation " \
           "interval %s days" % (text("r0_generation"), text("r0_growth"), growth, text("peak_rt"),
                                 text("generation_interval_mean", 1))


def value_text(value):
    """A parameter as the settings record writes it: switches as 0 or 1, lists as they are."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (list, dict)):
        return str(value)
    return number_text(value)


def number_text(value):
    if value is None or value != value:  # absent, or not defined (nan)
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, int) or float(value).is_integer():
        return str(int(value))
    return "%.6g" % value


# ------------------------------------------------ the record of transmissions

TRANSMISSIONS = "transmissions.csv"
TRANSMISSION_COLUMNS = ["day", "half_day", "infectee", "infectee_age_group", "infectee_sla", "setting",
                        "infector", "infector_age_group", "infector_days_since_infection", "infector_state"]
HALF_DAYS = ["day", "night", "seed"]
SEED_SETTINGS = {"airport", "seeded_sla", "seeded_population"}
INFECTOR_STATES = ["symptomatic", "asymptomatic", "latent"]
NO_RECORD_NOTE = ("note: no run has transmissions.csv (run the simulator with --transmissions): R0 from "
                  "the record, R_t, the generation interval and age mixing are left out")
# The first generation counts while the infections caught in the population
# are below this share of it: later ones (offspring of imports arriving in a
# depleted population) would say less about a susceptible population.
EARLY_SHARE = 0.02
# The exponential phase: from the first day whose 7-day sum of infections
# caught in the population reaches GROWTH_START a day, to the last day before
# that sum first reaches GROWTH_END_SHARE of its highest; at least
# GROWTH_MIN_DAYS days.
GROWTH_START = 10
GROWTH_END_SHARE = 0.25
GROWTH_MIN_DAYS = 7
# R_t is over the 7 days ending on each day, where the infections expected
# from those infectious then (the renewal sum) number at least RT_MIN_EXPECTED:
# below that its noise, not the epidemic, would make its peak.
RT_WINDOW = 7
RT_MIN_EXPECTED = 50
# The case reproduction number is given for days with at least this many infections.
CASE_R_MIN = 10


class Record:
    """A run's transmissions.csv as numpy arrays, one entry per infection in
    the record's order: day, half (index of HALF_DAYS), infectee, infectee_age,
    sla, setting (index of SETTINGS), infector (-1 without), infector_age (-1),
    since (infector_days_since_infection, nan without), state (index of
    INFECTOR_STATES, -1); and derived: source (row of the infector's own
    infection, -1 for those brought in), generation (0 for those brought in)
    and offspring (infections each caused)."""

    def __init__(self, **arrays):
        self.__dict__.update(arrays)

    def __len__(self):
        return len(self.day)


def _record_error(path, row, what):
    return ResultsError("line %d: %s" % (row + 2, what), path)


def read_transmissions(np, pd, path, population=None, partial_ok=False):
    """The Record of transmissions.csv, None when the file is absent. Every
    fault is one ResultsError naming the line. partial_ok: a last line without
    its end is left out."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    header = ",".join(TRANSMISSION_COLUMNS).encode()
    first_end = data.find(b"\n")
    if first_end < 0 or data[:first_end].rstrip(b"\r") != header:
        raise ResultsError("line 1: expected the header %s" % header.decode(), path)
    body = data[first_end + 1:]
    if body and not body.endswith(b"\n"):
        if not partial_ok:
            raise ResultsError("line %d: no line end (a partial line)" % (body.count(b"\n") + 2), path)
        body = body[:body.rfind(b"\n") + 1]
    raw = np.frombuffer(body, dtype=np.uint8)
    ends = np.flatnonzero(raw == ord("\n"))
    fields = np.bincount(np.searchsorted(ends, np.flatnonzero(raw == ord(","))), minlength=len(ends)) + 1
    bad = np.flatnonzero(fields != len(TRANSMISSION_COLUMNS))
    if len(bad):
        raise _record_error(path, int(bad[0]), "%d fields, expected %d" % (fields[bad[0]], len(TRANSMISSION_COLUMNS)))
    n = len(ends)
    if n:
        table = pd.read_csv(io.BytesIO(body), header=None, names=TRANSMISSION_COLUMNS, dtype=str,
                            keep_default_na=False, na_filter=False)
    else:
        table = pd.DataFrame({c: pd.Series([], dtype=str) for c in TRANSMISSION_COLUMNS})

    def check(column, ok, allow_empty, expected):
        """Refuses the first row whose column is not as expected (or, for an
        infection brought in, not empty)."""
        text = table[column]
        if allow_empty is not None:
            ok = np.where(allow_empty, (text == "").to_numpy(), ok)
        wrong = np.flatnonzero(~ok)
        if len(wrong):
            k = int(wrong[0])
            raise _record_error(path, k, "%s %r is not %s" % (
                column, text.iloc[k], "empty for an infection brought in" if allow_empty is not None
                and allow_empty[k] else expected))

    def whole(column, low, high, allow_empty=None):
        values = pd.to_numeric(table[column], errors="coerce").to_numpy(dtype=float)
        ok = np.isfinite(values) & (values == np.floor(values)) & (values >= low)
        if high is not None:
            ok &= values <= high
        check(column, ok, allow_empty,
              "a whole number from %d%s" % (low, "" if high is None else " to %d" % high))
        return np.where(np.isnan(values), -1, values).astype(np.int64)

    def named(column, names, allow_empty=None):
        codes = pd.Categorical(table[column], categories=names).codes.astype(np.int64)
        check(column, codes >= 0, allow_empty, "one of " + ", ".join(names))
        return codes

    half = named("half_day", HALF_DAYS)
    brought_in = half == HALF_DAYS.index("seed")
    day = whole("day", 0, None)
    infectee = whole("infectee", 0, None if population is None else population - 1)
    infectee_age = whole("infectee_age_group", 0, 4)
    sla = whole("infectee_sla", 0, None)
    setting = named("setting", SETTINGS)
    seed_setting = np.isin(setting, [SETTINGS.index(s) for s in SEED_SETTINGS])
    wrong = np.flatnonzero(seed_setting != brought_in)
    if len(wrong):
        k = int(wrong[0])
        raise _record_error(path, k, "setting %s with half_day %s (seed goes with airport, seeded_sla and "
                                     "seeded_population only)" % (table["setting"].iloc[k], table["half_day"].iloc[k]))
    infector = whole("infector", 0, None if population is None else population - 1, brought_in)
    infector_age = whole("infector_age_group", 0, 4, brought_in)
    state = named("infector_state", INFECTOR_STATES, brought_in)
    since_text = table["infector_days_since_infection"]
    since = pd.to_numeric(since_text, errors="coerce").to_numpy(dtype=float)
    ok = np.where(brought_in, (since_text == "").to_numpy(), np.isfinite(since) & (since > 0) & (since * 2 % 1 == 0))
    wrong = np.flatnonzero(~ok)
    if len(wrong):
        k = int(wrong[0])
        raise _record_error(path, k, "infector_days_since_infection %r is not %s" % (
            since_text.iloc[k],
            "empty for an infection brought in" if brought_in[k] else "a positive number of half days"))
    since[brought_in] = np.nan
    if n > 1:
        wrong = np.flatnonzero(np.diff(day) < 0)
        if len(wrong):
            raise _record_error(path, int(wrong[0]) + 1, "day %d after day %d (the record goes in time order)"
                                % (day[wrong[0] + 1], day[wrong[0]]))
    source = _sources(np, path, infectee, infector, brought_in)
    has = source >= 0
    wrong = np.flatnonzero(has & (infector_age != np.where(has, infectee_age[source], -1)))
    if len(wrong):
        k = int(wrong[0])
        raise _record_error(path, k, "infector %d has age group %d here, %d at its own infection (line %d)"
                            % (infector[k], infector_age[k], infectee_age[source[k]], source[k] + 2))
    generation = np.where(brought_in, 0, -1)
    level = 0
    while True:
        nxt = has & (generation < 0) & (generation[np.maximum(source, 0)] == level)
        if not nxt.any():
            break
        level += 1
        generation[nxt] = level
    offspring = np.bincount(source[has], minlength=n) if n else np.zeros(0, dtype=np.int64)
    return Record(day=day, half=half, infectee=infectee, infectee_age=infectee_age, sla=sla, setting=setting,
                  infector=infector, infector_age=infector_age, since=since, state=state, source=source,
                  generation=generation, offspring=offspring, brought_in=brought_in)


def _sources(np, path, infectee, infector, brought_in):
    """The row of each infector's latest infection before the row (an
    airport import may befall an agent infected before); a fault when an
    infector was not infected before."""
    n = len(infectee)
    if not n:
        return np.zeros(0, dtype=np.int64)
    rows = np.arange(n, dtype=np.int64)
    keys = np.sort(infectee.astype(np.int64) * n + rows)  # by agent, then row
    wanted = np.maximum(infector, 0).astype(np.int64) * n + rows
    at = np.searchsorted(keys, wanted) - 1
    found = np.where(at >= 0, keys[np.maximum(at, 0)], -1)
    ok = brought_in | ((at >= 0) & (found // n == infector))
    wrong = np.flatnonzero(~ok)
    if len(wrong):
        k = int(wrong[0])
        raise _record_error(path, k, "infector %d was not infected before" % infector[k])
    return np.where(brought_in, -1, found % n)


def check_record_settings(np, record, by_setting, record_path, settings_path, partial_ok=False):
    """Raises one line naming the day and setting when the record's
    infections by (day, setting) differ from infections_by_setting.csv's
    cells. partial_ok: the last day of either file may be cut short."""
    days = by_setting.index.to_numpy()
    last = int(days.max()) if len(days) else -1
    counts = np.zeros((last + 2, len(SETTINGS)), dtype=np.int64)
    beyond = record.day > last
    if beyond.any() and not partial_ok:
        raise ResultsError("day %d: infections in %s, but %s ends on day %d"
                           % (record.day[beyond][0], TRANSMISSIONS, os.path.basename(settings_path), last),
                           record_path)
    inside = ~beyond
    np.add.at(counts, (record.day[inside], record.setting[inside]), 1)
    table = by_setting[SETTINGS].to_numpy()
    check_days = days
    if partial_ok:
        cut = min(last, int(record.day.max()) if len(record) else last)
        check_days = days[days < cut]
    for i, d in enumerate(days):
        if d not in check_days:
            continue
        diff = np.flatnonzero(counts[d] != table[i])
        if len(diff):
            s = int(diff[0])
            raise ResultsError("day %d: %d %s infections in %s, %d in %s"
                               % (d, counts[d, s], SETTINGS[s], TRANSMISSIONS, table[i, s],
                                  os.path.basename(settings_path)), record_path)


def folder_population(folder):
    """The number of agents of a results folder: run.json's, else
    config.dat's, else the sum of AgeGroup_pop.dat or SLA_pop.dat."""
    try:
        with open(os.path.join(folder, "run.json")) as f:
            agents = json.load(f)["population"]["agents"]
        if isinstance(agents, int):
            return agents
    except (OSError, ValueError, KeyError, TypeError):
        pass
    config = os.path.join(folder, "config.dat")
    if os.path.isfile(config):
        for key, value in read_config(config).items():
            if key.endswith("/ population"):
                return int(float(value))
    for name, column in (("AgeGroup_pop.dat", None), ("SLA_pop.dat", 1)):
        rows = _numbers(os.path.join(folder, name), None, required=False)
        if rows:
            return int(sum(rows[0]) if column is None else sum(r[column] for r in rows))
    raise ResultsError("no population recorded (run.json, config.dat, AgeGroup_pop.dat)", folder)


# ------------------------------------------------------------- estimators

def growth(np, caught):
    """(r, first day, last day) of the exponential phase of the daily
    infections caught in the population (caught[0] is day 1): the slope of
    the least-squares line through the log of their 7-day sums over the
    window described at GROWTH_START; (nan, None, None) when no window of
    GROWTH_MIN_DAYS days is found."""
    caught = np.asarray(caught, dtype=float)
    if len(caught) < RT_WINDOW:
        return float("nan"), None, None
    sums = np.convolve(caught, np.ones(RT_WINDOW))[RT_WINDOW - 1:len(caught)]  # day RT_WINDOW on
    above = np.flatnonzero(sums >= GROWTH_START * RT_WINDOW)
    if not len(above):
        return float("nan"), None, None
    start = int(above[0])
    high = np.flatnonzero(sums[start:] >= GROWTH_END_SHARE * sums.max())
    end = start + int(high[0]) - 1 if len(high) else len(sums) - 1
    if end - start + 1 < GROWTH_MIN_DAYS:
        return float("nan"), None, None
    x = np.arange(start, end + 1, dtype=float)
    slope = np.polyfit(x, np.log(sums[start:end + 1]), 1)[0]
    return float(slope), start + RT_WINDOW, end + RT_WINDOW


def doubling_time(r):
    """ln 2 / r in days; nan when the infections do not grow."""
    return math.log(2) / r if r == r and r > 0 else float("nan")


def wallinga_lipsitch(np, r, intervals):
    """R = 1 / M(-r), M the moment generating function of the empirical
    distribution of the generation intervals (days)."""
    intervals = np.asarray(intervals, dtype=float)
    if not len(intervals) or r != r:
        return float("nan")
    return float(1.0 / np.mean(np.exp(-r * intervals)))


def renewal_rt(np, caught, everyone, weights):
    """R_t by the renewal equation, over RT_WINDOW days ending on each day:
    sum of caught[t] / sum of (sum_s weights[s] everyone[t - s]). caught and
    everyone are indexed by day from 0 (everyone holds those brought in too,
    who infect as well; caught excludes them); weights[s] is the share of
    generation intervals of s days, those of 0 days counted as 1. nan where
    the expected infections are fewer than RT_MIN_EXPECTED."""
    caught = np.asarray(caught, dtype=float)
    everyone = np.asarray(everyone, dtype=float)
    w = np.asarray(weights, dtype=float).copy()
    if not len(w) or w.sum() <= 0:
        return np.full(len(caught), np.nan)
    if len(w) > 1:
        w[1] += w[0]
    w[0] = 0.0
    w = w / w.sum()
    expected = np.convolve(everyone, w)[:len(caught)]
    ones = np.ones(RT_WINDOW)
    num = np.convolve(caught, ones)[:len(caught)]
    den = np.convolve(expected, ones)[:len(caught)]
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(den >= RT_MIN_EXPECTED, num / den, np.nan)


def record_measures(np, record, population):
    """What the record of one run gives (see estimates()); keys with a
    record: r0_generation, r0_generation_infections, early_gi (the cohort's
    intervals, days), early_lags (their day differences), gi_counts (every
    interval counted by its half days: entry k holds those of k / 2 days),
    case_r (mean offspring by infection day from 0, nan on days with fewer
    than CASE_R_MIN infections), mixing (5 x 5, infector's age group by
    row), by_setting."""
    caught = ~record.brought_in
    before = np.concatenate([[0], np.cumsum(caught)[:-1]]) if len(record) else np.zeros(0)
    cohort = (record.generation == 1) & (before < EARLY_SHARE * population)
    pairs = np.flatnonzero(record.source >= 0)
    in_cohort = pairs[cohort[record.source[pairs]]]
    days = int(record.day.max()) + 1 if len(record) else 1
    per_day = np.bincount(record.day, minlength=days)
    offspring_by_day = np.bincount(record.day, weights=record.offspring, minlength=days)
    with np.errstate(divide="ignore", invalid="ignore"):
        case_r = np.where(per_day >= CASE_R_MIN, offspring_by_day / per_day, np.nan)
    mixing = np.zeros((5, 5), dtype=np.int64)
    np.add.at(mixing, (record.infector_age[pairs], record.infectee_age[pairs]), 1)
    return {
        "r0_generation": float(record.offspring[cohort].mean()) if cohort.any() else float("nan"),
        "r0_generation_infections": int(cohort.sum()),
        "early_gi": record.since[in_cohort],
        "early_lags": record.day[in_cohort] - record.day[record.source[in_cohort]],
        "gi_counts": np.bincount((2 * record.since[pairs]).astype(np.int64)) if len(pairs) else np.zeros(1),
        "case_r": case_r,
        "mixing": mixing,
        "by_setting": np.bincount(record.setting, minlength=len(SETTINGS)),
    }


def run_measures(np, run, population):
    """The measures of one Run as a dict: growth_rate, doubling_time,
    growth_first_day, growth_last_day from its series; with a record also
    r0_generation, r0_growth, generation_interval_mean/_sd,
    early_generation_interval_mean, rt (by day from 1), peak_rt,
    peak_rt_day and those of record_measures(). has_record says which."""
    incidence = run.daily["infection_incidence"].to_numpy(dtype=float)
    imported = np.zeros(len(incidence))
    brought = 0.0
    if run.by_setting is not None:
        table = run.by_setting.reindex(range(0, len(incidence) + 1), fill_value=0)
        imported = table["airport"].to_numpy(dtype=float)[1:]
        brought = float(table.loc[0].sum())
    caught = np.maximum(incidence - imported, 0)
    r, first, last = growth(np, caught)
    out = {"growth_rate": r, "doubling_time": doubling_time(r), "growth_first_day": first,
           "growth_last_day": last, "has_record": False}
    record = run.record(np, population)
    if record is None:
        return out
    measures = record_measures(np, record, population)
    out.update(measures, has_record=True)
    mean, sd = interval_moments(np, measures["gi_counts"])
    out["generation_interval_mean"], out["generation_interval_sd"] = mean, sd
    early = measures["early_gi"]
    out["early_generation_interval_mean"] = float(early.mean()) if len(early) else float("nan")
    out["r0_growth"] = wallinga_lipsitch(np, r, early)
    lags = measures["early_lags"]
    weights = np.bincount(lags) if len(lags) else np.zeros(0)
    everyone = np.concatenate([[brought], incidence])  # day 0: those brought in before day 1
    rt = renewal_rt(np, np.concatenate([[0.0], caught]), everyone, weights)[1:]
    out["rt"] = rt
    defined = np.flatnonzero(~np.isnan(rt))
    out["peak_rt"] = float(rt[defined].max()) if len(defined) else float("nan")
    out["peak_rt_day"] = int(defined[np.argmax(rt[defined])] + 1) if len(defined) else None
    return out


def interval_moments(np, counts):
    """(mean, sd) in days of intervals counted by half days (entry k: k / 2
    days); nan where there are too few."""
    n = float(counts.sum())
    days = np.arange(len(counts)) / 2.0
    mean = float((counts * days).sum() / n) if n else float("nan")
    sd = float(math.sqrt((counts * (days - mean) ** 2).sum() / (n - 1))) if n > 1 else float("nan")
    return mean, sd


def pooled_counts(np, runs, key="gi_counts"):
    """The runs' interval counts summed, entry by entry."""
    longest = max(len(m[key]) for m in runs)
    return np.sum([np.pad(m[key], (0, longest - len(m[key]))) for m in runs], axis=0)


def r0_from_record(run_folder, population=None):
    """R0 of one run folder (R<k>_D...) from its transmissions.csv: the mean
    number of infections caused by the first generation (those infected by a
    seed or an import while the infections caught in the population were
    below EARLY_SHARE of it). population defaults to that of the results
    folder holding the run folder. nan without such infections; a
    ResultsError when the folder has no record, a faulty one, or one whose
    infections by day and setting differ from infections_by_setting.csv."""
    import numpy as np
    import pandas as pd
    if population is None:
        population = folder_population(os.path.dirname(os.path.normpath(run_folder)) or ".")
    path = os.path.join(run_folder, TRANSMISSIONS)
    if not os.path.isfile(path):
        raise ResultsError("missing file (run the simulator with --transmissions)", path)
    record = Run(pd, np, None, run_folder, None).record(np, population)  # checked against its settings table
    return record_measures(np, record, population)["r0_generation"]


ESTIMATE_KEYS = ["growth_rate", "doubling_time", "r0_generation", "r0_growth", "generation_interval_mean",
                 "generation_interval_sd", "early_generation_interval_mean", "peak_rt"]


def estimates(results_folder, allow_incomplete=False):
    """The measures of a results folder: {"runs": [run_measures() of each
    run, with "run" and "seed"], "median"|"p5"|"p95": {key: value over the
    runs where defined} for ESTIMATE_KEYS, "has_record": whether any run has
    transmissions.csv}. For example estimates(folder)["median"]["r0_generation"]."""
    import numpy as np
    results = Results(results_folder, allow_incomplete=allow_incomplete)
    return results.estimates(np)


def r0_estimates(np, results):
    """Each run's R0 from its record (the first generation's mean offspring),
    in run order: the R0 target of epiregion-calibrate."""
    return [run["r0_generation"] for run in results.estimates(np)["runs"]]


def summarise_estimates(np, runs):
    """{"median"|"p5"|"p95": {key: value}} over the runs where each of
    ESTIMATE_KEYS is defined (nan where none is)."""
    out = {"median": {}, "p5": {}, "p95": {}}
    for key in ESTIMATE_KEYS:
        values = np.array([m[key] for m in runs if m.get(key) is not None and m[key] == m[key]], dtype=float)
        for name, q in (("median", 50), ("p5", 5), ("p95", 95)):
            out[name][key] = float(np.percentile(values, q)) if len(values) else float("nan")
    return out


def daily_bands(np, runs, key):
    """(median, p5, p95) by day from 1 of a daily measure (rt or case_r) over
    the runs where it is defined that day; None without any."""
    series = [m[key] for m in runs if key in m]
    if key == "case_r":
        series = [s[1:] for s in series]  # by infection day from 1, as the other series
    if not series:
        return None
    length = max(len(s) for s in series)
    table = np.full((len(series), length), np.nan)
    for i, s in enumerate(series):
        table[i, :len(s)] = s
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a day no run defines stays nan
        return (np.nanmedian(table, axis=0), np.nanpercentile(table, 5, axis=0),
                np.nanpercentile(table, 95, axis=0))


# The measures' columns of summary.csv, after the columns of the series.
MIXING_COLUMNS = ["mixing_%s_to_%s" % (a, b) for a in AGE_GROUPS for b in AGE_GROUPS]
RUN_COLUMNS = ["growth_rate", "doubling_time", "growth_first_day", "growth_last_day", "r0_generation",
               "r0_generation_infections", "r0_growth", "generation_interval_mean", "generation_interval_sd",
               "early_generation_interval_mean", "peak_rt", "peak_rt_day"]
MEASURE_COLUMNS = RUN_COLUMNS + ["infections_" + s for s in SETTINGS] + MIXING_COLUMNS


def measure_row(np, run, population):
    """{MEASURE_COLUMNS: value, None where not defined} of one Run."""
    m = run.measures(np, population)
    row = {}
    for key in RUN_COLUMNS:
        value = m.get(key)
        row[key] = None if value is None or value != value else value
    for s in SETTINGS:
        row["infections_" + s] = int(run.by_setting[s].sum()) if run.by_setting is not None else None
    mixing = m.get("mixing")
    for i, a in enumerate(AGE_GROUPS):
        for j, b in enumerate(AGE_GROUPS):
            row["mixing_%s_to_%s" % (a, b)] = int(mixing[i, j]) if mixing is not None else None
    return row
