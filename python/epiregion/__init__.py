"""epiregion from Python: a region read once, scenarios run on it in-process,
their results as pandas tables, and the results folders the simulator writes.

    import epiregion
    region = epiregion.Region("Velmar_inputs/2016_population_1")
    base = region.run(runs=10, days=120)
    ci = region.run(epiregion.Parameters({"CI_intervention": 1}), runs=10, days=120)
    base.series            # tidy: run, seed, day, series, age_group, sla, setting, value
    ci.write("Velmar_outputs")   # the folder epiregion -b Velmar_outputs would make

epiregion.results reads, compares and exports results folders (the library
the companion tools use); it needs no compiled part."""

import difflib
import importlib
import json
import os
import shutil
import signal
import tempfile
import warnings
import weakref

try:
    _core = importlib.import_module("._core", __name__)
    _CORE_ERROR = None
except ImportError as e:  # the pure-Python part alone: the tools in the source tree
    _core = None
    _CORE_ERROR = e

__all__ = ["Region", "Parameters", "Result", "compare", "InputError", "ParameterError", "Interrupted",
           "EpiregionWarning", "parameter_table"]

if _core is not None:
    InputError = _core.InputError
else:
    class InputError(ValueError):
        """A refused input or request: the simulator's one line."""


class ParameterError(ValueError):
    """An unknown parameter name or a value of the wrong kind."""


class EpiregionWarning(UserWarning):
    """A warning the simulator gave (one line, as on its standard error)."""


class Interrupted(KeyboardInterrupt):
    """The runs stopped at the end of a day on a signal (Ctrl-C); .result holds
    what they had simulated, marked interrupted."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


def _need_core():
    if _core is None:
        if isinstance(_CORE_ERROR, ModuleNotFoundError):
            raise ImportError("epiregion._core is not built: build the project with pybind11 "
                              "(apt-get install pybind11-dev python3-dev) and import it from "
                              "build/python or the installed package")
        raise ImportError("epiregion._core could not be loaded: %s" % _CORE_ERROR)
    return _core


_TABLE = None


def parameter_table():
    """Every run parameter: file, key, name, default (as the files write it),
    kind (float, int, bool, list), range and label."""
    global _TABLE
    if _TABLE is None:
        _TABLE = _need_core().parameter_table()
    return [dict(e) for e in _TABLE]


# Where each parameter file sits under an input folder, as the simulator reads it.
_FILES = {"general": ("Parameter_input", "Parameter_input.dat"),
          "pharmaceutical": ("Pharm_intervention_input", "pharm_intervention_input.dat"),
          "intervention": ("SD_intervention_input", "SD_intervention_input.dat")}


_SUBFOLDERS = dict(_FILES.values())
# The options that name another file of a kind: updates would not reach it.
_FILE_OPTIONS = {"general": ("-P", "--Parameter_input_fname"),
                 "pharmaceutical": ("-V", "--Pharm_intervention_input_fname"),
                 "intervention": ("-q", "--SD_intervention_input_fname")}


def _value_text(entry, value):
    name, kind = entry["name"], entry["kind"]
    if kind == "bool":
        if value in (True, False, 0, 1) and not isinstance(value, float):
            return "1" if value else "0"
        raise ParameterError("parameter %s takes 0 or 1 (or a bool), not %r" % (name, value))
    if kind == "int":
        if isinstance(value, bool) or not isinstance(value, int):
            raise ParameterError("parameter %s takes a whole number, not %r" % (name, value))
        return str(value)
    if kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ParameterError("parameter %s takes a number, not %r" % (name, value))
        return repr(float(value))  # the shortest text that reads back as the same double
    if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__"):
        raise ParameterError("parameter %s takes a list of SLA identifiers, not %r" % (name, value))
    ids = list(value)
    if not all(isinstance(i, int) and not isinstance(i, bool) for i in ids):
        raise ParameterError("parameter %s takes a list of SLA identifiers, not %r" % (name, value))
    return " ".join(str(i) for i in ids)


class Parameters:
    """The run parameters of a scenario: the three parameter files (by default
    the region's own, where it has them; defaults=True starts from the
    compiled-in defaults instead), with updates by the parameter table's names.
    strict=True turns the simulator's warnings about them into errors.

        Parameters({"CI_intervention": 1, "compliance_rate_CI": 0.7})
        Parameters(intervention="scenarios/sd.dat").update(duration_SD=30)"""

    def __init__(self, updates=None, *, general=None, pharmaceutical=None, intervention=None,
                 defaults=False, strict=False):
        self.files = {"general": general, "pharmaceutical": pharmaceutical,
                      "intervention": intervention}
        for kind, path in self.files.items():
            if path is not None and not os.path.isfile(path):
                raise ParameterError("the %s parameter file %s is no file" % (kind, path))
        self.defaults = defaults
        self.strict = strict
        self.updates = {}
        self._set(dict(updates or {}))

    def _set(self, updates):
        by_name = {e["name"]: e for e in parameter_table()}
        for name, value in updates.items():
            entry = by_name.get(name)
            if entry is None:
                close = difflib.get_close_matches(str(name), list(by_name), n=1, cutoff=0.0)
                lowered = {n.lower(): n for n in by_name}
                best = lowered.get(str(name).lower()) or (close[0] if close else None)
                raise ParameterError("unknown parameter '%s'; did you mean '%s'?" % (name, best))
            _value_text(entry, value)
            self.updates[name] = value

    def update(self, updates=None, **more):
        """A copy with these values changed."""
        out = Parameters(None, defaults=self.defaults, strict=self.strict, **self.files)
        out.updates = dict(self.updates)
        out._set(dict(updates or {}, **more))
        return out

    def __repr__(self):
        files = ", ".join("%s=%r" % kv for kv in self.files.items() if kv[1] is not None)
        return "Parameters(%r%s%s)" % (self.updates, ", " + files if files else "",
                                       ", defaults=True" if self.defaults else "")

    def _changes(self, kind):
        return [(e, self.updates[e["name"]]) for e in parameter_table()
                if e["file"] == kind and e["name"] in self.updates]

    def _write(self, region_folder, input_folder):
        """The three files under input_folder, as the simulator will read them."""
        for kind, (sub, name) in _FILES.items():
            given = self.files[kind]
            own = os.path.join(region_folder, sub, name)
            base = given if given is not None else (None if self.defaults or not os.path.exists(own) else own)
            changes = self._changes(kind)
            if base is None and not changes:
                continue
            os.makedirs(os.path.join(input_folder, sub), exist_ok=True)
            target = os.path.join(input_folder, sub, name)
            if not changes:
                os.symlink(os.path.abspath(base), target)
                continue
            keys = {e["key"] for e, _ in changes}
            lines = []
            if base is not None:
                with open(base, encoding="utf-8", errors="surrogateescape") as f:
                    for line in f.read().splitlines():
                        words = line.split()
                        if not words or words[0] not in keys:
                            lines.append(line)
            lines += ["%s %s" % (e["key"], _value_text(e, v)) for e, v in changes]
            with open(target, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write("\n".join(lines) + "\n")


def _seeding_options(seeding):
    if seeding is None or seeding == "airports":
        return []
    if isinstance(seeding, dict):
        options = []
        for key, letter in (("slas", "-s"), ("agents", "-a"), ("proportion", "-c")):
            if key in seeding:
                options += [letter, repr(seeding[key]) if isinstance(seeding[key], float) else str(seeding[key])]
        unknown = set(seeding) - {"slas", "agents", "proportion"}
        if unknown or not options:
            raise ParameterError("seeding takes 'airports' or a dict of slas and agents (-s, -a) "
                                 "or proportion (-c), not %r" % (seeding,))
        return options
    raise ParameterError("seeding takes 'airports' or a dict of slas and agents (-s, -a) "
                         "or proportion (-c), not %r" % (seeding,))


def _number(value):
    return repr(value) if isinstance(value, float) else str(value)


class Region:
    """A region read once (population.dat and its groups) with the simulator's
    reader; a refused input raises InputError with the simulator's one line.
    Every run started from it shares it, read-only; runs go one execution at
    a time, each on as many threads as asked."""

    def __init__(self, path):
        core = _need_core()
        self.path = os.path.abspath(path)
        self._region = core.Region(self.path)
        for line in self._region.warnings:
            warnings.warn(line, EpiregionWarning, stacklevel=2)

    @property
    def agents(self):
        return self._region.agents

    @property
    def slas(self):
        return self._region.slas

    def __repr__(self):
        return "Region(%r: %d agents, %d SLAs)" % (self.path, self.agents, self.slas)

    def run(self, parameters=None, runs=None, days=None, seeds=None, threads=1, p=None, t=None,
            seeding=None, name=None, strict=False, transmissions=False, options=()):
        """Runs the simulator on this region, as `epiregion -f REGION -b OUT`
        with these options would: runs (-r), days (-d: at most days - 1
        simulated; None: the simulator's defaults, 1 and 180), seeds (None: the region's loaded_seed.dat; "clock": -u 0;
        a list: one per run), threads (--threads), p and t (-p, -t), seeding
        ('airports', {"slas": N, "agents": A} or {"proportion": C}), name
        (--name), strict (--strict), options (any other options, as words).
        Returns a Result; a refusal raises InputError, Ctrl-C Interrupted."""
        parameters = parameters if parameters is not None else Parameters()
        if not isinstance(parameters, Parameters):
            parameters = Parameters(parameters)
        work = tempfile.mkdtemp(prefix="epiregion_")
        try:
            return self._run(work, parameters, runs, days, seeds, threads, p, t, seeding, name,
                             strict or parameters.strict, transmissions, list(options))
        except Interrupted:
            raise  # its result keeps the folder
        except BaseException:
            shutil.rmtree(work, ignore_errors=True)
            raise

    def _run(self, work, parameters, runs, days, seeds, threads, p, t, seeding, name, strict,
             transmissions, options):
        input_folder = os.path.join(work, "in")
        output_folder = os.path.join(work, "out")
        os.makedirs(input_folder)
        os.makedirs(output_folder)
        own_seeds = isinstance(seeds, (list, tuple)) or (hasattr(seeds, "__iter__") and not isinstance(seeds, str))
        for entry in sorted(os.listdir(self.path)):
            if entry in _SUBFOLDERS and os.path.isdir(os.path.join(self.path, entry)):
                # The other files there stay within reach of -P, -V and -q.
                os.makedirs(os.path.join(input_folder, entry))
                for f in sorted(os.listdir(os.path.join(self.path, entry))):
                    if f != _SUBFOLDERS[entry]:
                        os.symlink(os.path.join(self.path, entry, f), os.path.join(input_folder, entry, f))
                continue
            if own_seeds and entry == "loaded_seed.dat":
                continue
            os.symlink(os.path.join(self.path, entry), os.path.join(input_folder, entry))
        for kind, names in _FILE_OPTIONS.items():
            if any(o in names or any(o.startswith(n + "=") for n in names if n.startswith("--"))
                   for o in options) and parameters._changes(kind):
                raise ParameterError("the %s parameter file is named with %s: give it as "
                                     "Parameters(%s=PATH) to update it" % (kind, names[0], kind))
        parameters._write(self.path, input_folder)
        args = ["-f", input_folder + "/", "-b", output_folder + "/"]
        if runs is not None:
            args += ["-r", str(runs)]
        if days is not None:
            args += ["-d", str(days)]
        if own_seeds:
            seeds = [int(s) for s in seeds]
            if any(s < 0 or s > 0xFFFFFFFF for s in seeds):
                raise ParameterError("seeds are 32-bit unsigned numbers")
            with open(os.path.join(input_folder, "loaded_seed.dat"), "w") as f:
                f.write("".join("%d\n" % s for s in seeds))
        elif seeds == "clock":
            args += ["-u", "0"]
        elif seeds is not None:
            raise ParameterError("seeds takes None, 'clock' or a list of seeds, not %r" % (seeds,))
        if p is not None:
            args += ["-p", _number(p)]
        if t is not None:
            args += ["-t", _number(t)]
        args += _seeding_options(seeding)
        if threads != 1:
            args += ["--threads", str(threads)]
        if name is not None:
            args += ["--name", str(name)]
        if strict:
            args.append("--strict")
        if transmissions:
            if "--transmissions" not in _core.usage():
                raise ParameterError("this build of the simulator keeps no transmission record")
            args.append("--transmissions")
        args += [str(o) for o in options]
        outcome = self._region.execute(args)
        for line in outcome.warnings:
            if not (outcome.refusal and line == outcome.refusal):
                warnings.warn(_own_paths(line, input_folder), EpiregionWarning, stacklevel=3)
        results = os.path.join(output_folder, "results")
        folders = sorted(os.listdir(results)) if os.path.isdir(results) else []
        if outcome.refusal:
            raise InputError(_own_paths(outcome.refusal, input_folder))
        if outcome.signal:
            result = Result(work, os.path.join(results, folders[0]) if folders else None, outcome,
                            args, interrupted=True)
            raise Interrupted("the runs stopped on %s at the end of a day" %
                              signal.Signals(outcome.signal).name, result)
        if outcome.status != 0 or len(folders) != 1:
            raise InputError("the execution failed (status %d): %s" %
                             (outcome.status, outcome.log.strip().splitlines()[-1:] or ""))
        return Result(work, os.path.join(results, folders[0]), outcome, args)


def compare(baseline, scenarios, baseline_label="baseline"):
    """The averted table, as epiregion-compare writes it: for each scenario
    (a dict of label: Result) and measure, the baseline's and the scenario's
    medians and the difference's median and 5th-95th percentiles, paired by
    seed where the seeds match one to one."""
    import numpy as np
    import pandas as pd
    from . import results as er
    rows = []
    for label, result in scenarios.items():
        rows += er.compare(np, baseline.results, result.results, baseline_label, label)
    return pd.DataFrame(rows, columns=er.COMPARISON_COLUMNS)


def _own_paths(line, input_folder):
    """A message with the private input folder's links named by the files
    they stand for."""
    if input_folder not in line:
        return line
    for dirpath, dirs, names in os.walk(input_folder):
        for n in names + dirs:
            path = os.path.join(dirpath, n)
            if os.path.islink(path) and path in line:
                line = line.replace(path, os.path.realpath(path))
    return line


class Result:
    """The results of one execution: the folder the simulator wrote (in a
    private temporary folder until write() copies it), read with
    epiregion.results."""

    def __init__(self, work, folder, outcome, args, interrupted=False):
        # The private folder goes with the result.
        self._cleanup = weakref.finalize(self, shutil.rmtree, work, True)
        self.folder = folder
        self.name = os.path.basename(folder) if folder else None
        self.status = outcome.status
        self.interrupted = interrupted
        self.log = outcome.log
        self.warnings = list(outcome.warnings)
        self.options = args
        self._results = None
        self._series = None
        self._events = None

    def __repr__(self):
        return "<epiregion.Result %s%s>" % (self.name, " (interrupted)" if self.interrupted else "")

    @property
    def results(self):
        """The folder as epiregion.results.Results (its runs, seeds, record)."""
        if self._results is None:
            from . import results as er
            if self.folder is None:
                raise er.ResultsError("the execution stopped before it made its folder", "")
            self._results = er.Results(self.folder, allow_incomplete=self.interrupted)
        return self._results

    @property
    def record(self):
        """run.json as a dict."""
        path = os.path.join(self.folder, "run.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    @property
    def seeds(self):
        return [run.seed for run in self.results.runs]

    @property
    def series(self):
        """Every daily series of every run, tidy: run, seed, day, series,
        age_group, sla, setting, value. Infections by setting are the series
        infections_by_setting with the setting named."""
        if self._series is None:
            import pandas as pd
            from . import results as er
            table = er.tidy_series(pd, self.results)
            prefix = "infections_"
            settings = {prefix + s: s for s in er.SETTINGS}
            table.insert(6, "setting", table["series"].map(settings).fillna(""))
            table.loc[table["setting"] != "", "series"] = "infections_by_setting"
            self._series = table
        return self._series

    def daily(self, series="infection_incidence"):
        """One of the runs' main series as a table of day by run, in floats:
        NaN past the last day of a run that ended sooner."""
        table = self.series
        chosen = table[(table["series"] == series) & (table["age_group"] == "") & (table["sla"] == "")]
        return chosen.pivot(index="day", columns="run", values="value").astype("float64")

    @property
    def events(self):
        """Every run's events: run, seed, day, event, amount, total."""
        if self._events is None:
            import pandas as pd
            rows = [(run.index, run.seed, day, event, amount, total)
                    for run in self.results.runs for day, event, amount, total in run.events]
            table = pd.DataFrame(rows, columns=["run", "seed", "day", "event", "amount", "total"])
            for column in ("seed", "amount", "total"):
                table[column] = table[column].astype("Int64")
            self._events = table
        return self._events

    def transmissions(self):
        """Each run's transmission record, where the execution kept one:
        {run: DataFrame}."""
        import pandas as pd
        out = {}
        for run in self.results.runs:
            path = os.path.join(run.path, "transmissions.csv")
            if os.path.exists(path):
                out[run.index] = pd.read_csv(path)
        if not out:
            raise ValueError("no transmission record: run with transmissions=True")
        return out

    def write(self, folder):
        """Writes the results folder into folder/results/ under the name the
        simulator gives it, as `epiregion -b folder` would; returns its path.
        run.json names the new place."""
        if self.folder is None:
            raise ValueError("the execution stopped before it made its folder")
        results = os.path.join(folder, "results")
        os.makedirs(results, exist_ok=True)
        target = os.path.join(results, self.name)
        if os.path.exists(target):
            raise FileExistsError("%s exists" % target)
        shutil.copytree(self.folder, target, symlinks=True)
        record = os.path.join(target, "run.json")
        if os.path.exists(record):
            old = os.path.dirname(os.path.dirname(self.folder)) + "/"
            new = os.path.abspath(folder) + "/"
            with open(record, encoding="utf-8") as f:
                text = f.read()
            with open(record, "w", encoding="utf-8") as f:
                f.write(text.replace(json.dumps(old)[1:-1], json.dumps(new)[1:-1]))
        return target
