"""epiregion in-process against the binary: the same folders byte for byte on
the end-to-end scenarios, the region reused, refusals as exceptions with their
lines, warnings as Python warnings, and Ctrl-C at the end of a day."""

import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import warnings

import pytest

import epiregion

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
REGION = os.path.realpath(os.path.join(E2E, "region"))
SCENARIOS = os.path.join(E2E, "scenarios")
BINARY = os.environ["EPIREGION_BINARY"]
STAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}")
FILES = {"general.dat": ("Parameter_input", "Parameter_input.dat", "general"),
         "pharm.dat": ("Pharm_intervention_input", "pharm_intervention_input.dat", "pharmaceutical"),
         "sd.dat": ("SD_intervention_input", "SD_intervention_input.dat", "intervention")}


def scenario_args(name):
    path = os.path.join(SCENARIOS, name, "args")
    return open(path).read().split() if os.path.exists(path) else []


def golden_status(name):
    return int(open(os.path.join(E2E, "golden", name, "exit_status")).read())


ALL = sorted(os.listdir(SCENARIOS))
GOOD = [n for n in ALL if golden_status(n) == 0]
REFUSED = [n for n in ALL if golden_status(n) != 0]


def binary_run(work, name, extra=(), files=None):
    """The binary as tests/e2e/run_scenario.sh starts it: the region's files
    linked into an input folder with the scenario's parameter files."""
    inp, out = os.path.join(work, "in"), os.path.join(work, "out")
    os.makedirs(inp)
    os.makedirs(out)
    for f in os.listdir(REGION):
        os.symlink(os.path.join(REGION, f), os.path.join(inp, f))
    for src, (sub, target, _) in FILES.items():
        path = (files or {}).get(src) or os.path.join(SCENARIOS, name, src)
        if os.path.exists(path):
            os.makedirs(os.path.join(inp, sub), exist_ok=True)
            shutil.copy(path, os.path.join(inp, sub, target))
    proc = subprocess.run([BINARY, "-f", inp + "/", "-b", out + "/"] + scenario_args(name) + list(extra),
                          cwd=work, capture_output=True, text=True)
    folders = os.listdir(os.path.join(out, "results")) if os.path.isdir(os.path.join(out, "results")) else []
    return proc, [os.path.join(out, "results", f) for f in folders]


def scenario_parameters(name):
    files = {kind: os.path.join(SCENARIOS, name, src)
             for src, (_, _, kind) in FILES.items() if os.path.exists(os.path.join(SCENARIOS, name, src))}
    return epiregion.Parameters(**files)


def normalised_record(folder, same_options=True):
    record = json.load(open(os.path.join(folder, "run.json")))
    for key in ("start_time", "end_time", "peak_memory_kib"):
        record.pop(key, None)
    record["command_line"][0] = os.path.basename(record["command_line"][0])
    if not same_options:  # the same settings given otherwise, and on other threads
        record.pop("command_line")
        record["settings"].pop("threads")
    text = json.dumps(record, indent=1)
    # Paths: the input and output folders of each execution.
    text = re.sub(r'"[^"]*/in/', '"<in>/', text)
    text = re.sub(r'"[^"]*/(out|module|m\d+)/', '"<out>/', text)
    return STAMP.sub("<stamp>", text)


def assert_same_folder(a, b, same_options=True):
    """Every file of two results folders equal byte for byte, run.json aside
    its times and paths; run folders matched by name without their stamps."""
    assert STAMP.sub("", os.path.basename(a)) == STAMP.sub("", os.path.basename(b))

    def files(root):
        out = {}
        for dirpath, _, names in os.walk(root):
            for n in names:
                rel = os.path.relpath(os.path.join(dirpath, n), root)
                out[STAMP.sub("<stamp>", rel)] = os.path.join(dirpath, n)
        return out
    fa, fb = files(a), files(b)
    assert sorted(fa) == sorted(fb)
    for rel in fa:
        if rel == "run.json":
            assert normalised_record(a, same_options) == normalised_record(b, same_options)
        else:
            assert open(fa[rel], "rb").read() == open(fb[rel], "rb").read(), rel


@pytest.fixture(scope="module")
def region():
    # One region for every test: each run reuses it with other parameters.
    return epiregion.Region(REGION)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("name", GOOD)
def test_written_folder_is_the_binarys(region, tmp_path, name, threads):
    extra = ["-r", "4", "--threads", str(threads)] if threads > 1 else []
    proc, [expected] = binary_run(str(tmp_path / "binary"), name, extra)
    assert proc.returncode == 0, proc.stderr
    result = region.run(scenario_parameters(name), options=scenario_args(name) + extra)
    written = result.write(str(tmp_path / "module"))
    assert os.path.dirname(written) == str(tmp_path / "module" / "results")
    assert_same_folder(expected, written)
    assert result.record["status"] == "complete"
    series = result.series
    assert list(series.columns) == ["run", "seed", "day", "series", "age_group", "sla", "setting", "value"]
    assert sorted(series["run"].unique()) == list(range(len(result.results.runs)))


def test_dict_updates_equal_files_and_fresh_runs(region, tmp_path):
    # The same scenario three ways: a file on the command line, the dict on the
    # region, and again after other runs on the same region.
    sd = tmp_path / "sd.dat"
    sd.write_text("CI_intervention: 1\ncompliance_rate_CI: 0.5\nHQ_intervention: 1\n")
    proc, [expected] = binary_run(str(tmp_path / "binary"), "defaults", ["-c", "0.002", "-d", "40", "-r", "2"],
                                  files={"sd.dat": str(sd)})
    assert proc.returncode == 0, proc.stderr
    updates = epiregion.Parameters({"CI_intervention": True, "compliance_rate_CI": 0.5, "HQ_intervention": 1})
    first = region.run(updates, runs=2, days=40, seeding={"proportion": 0.002})
    region.run({"School_closure": 1}, runs=2, days=40, p=0.1, t=3.0, threads=2)
    again = region.run(updates, runs=2, days=40, seeding={"proportion": 0.002}, threads=2)
    for i, r in enumerate((first, again)):
        assert_same_folder(expected, r.write(str(tmp_path / ("m%d" % i))), same_options=False)
    assert first.series.equals(again.series)
    assert first.record["parameters"]["compliance_rate_CI"] == 0.5


@pytest.mark.parametrize("name", REFUSED)
def test_refusals_raise_the_binarys_line(region, tmp_path, name):
    proc, _ = binary_run(str(tmp_path / "binary"), name)
    assert proc.returncode == 1
    line = proc.stderr.strip().splitlines()[-1].replace(str(tmp_path / "binary" / "in"), "<in>")
    with pytest.raises(epiregion.InputError) as caught:
        region.run(scenario_parameters(name), options=scenario_args(name))
    # Files are named as the user knows them, not by the links of the input folder.
    assert str(caught.value).replace(REGION, "<in>") == line


def test_bad_region_raises_with_its_line(region, tmp_path):
    bad = tmp_path / "region"
    shutil.copytree(REGION, bad)
    lines = (bad / "population.dat").read_text().splitlines(True)
    lines[2] = "2 2 x 14 1000001\n"
    (bad / "population.dat").write_text("".join(lines))
    proc = subprocess.run([BINARY, "--check", "-f", str(bad) + "/"], capture_output=True, text=True)
    assert proc.returncode == 1
    with pytest.raises(epiregion.InputError) as caught:
        epiregion.Region(str(bad))
    assert "population.dat:3" in str(caught.value)
    assert str(caught.value) == proc.stderr.strip().splitlines()[-1]
    with pytest.raises(epiregion.InputError, match="nowhere/SLA.dat: No such file"):
        epiregion.Region(str(tmp_path / "nowhere"))
    # The interpreter lives on: the region read before still runs, and another reads.
    assert region.run(days=3, options=["-c", "0.002"]).record["status"] == "complete"
    assert epiregion.Region(REGION).agents == 6000


def test_misspelt_key_and_warnings(region, tmp_path):
    with pytest.raises(epiregion.ParameterError, match="did you mean 'compliance_rate_CI'"):
        epiregion.Parameters({"compliance_rate_Cl": 0.5})
    with pytest.raises(epiregion.ParameterError, match="whole number"):
        epiregion.Parameters({"duration_SD": 1.5})
    general = tmp_path / "general.dat"
    general.write_text("Detection: 1\nDetecton: 0.5\n")
    with pytest.warns(epiregion.EpiregionWarning, match=r"^%s:2: unknown key 'Detecton:'; did you mean 'Detection:'\?$" % re.escape(str(general))):
        result = region.run(epiregion.Parameters(general=str(general)), days=3)
    assert any("Detecton" in w for w in result.record["warnings"])
    with pytest.raises(epiregion.InputError, match=r"^%s:2: unknown key" % re.escape(str(general))):
        region.run(epiregion.Parameters(general=str(general)), days=3, strict=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        region.run(days=3)  # no warning left over from the runs before


@pytest.mark.parametrize("threads", [1, 3])
def test_ctrl_c_stops_at_the_end_of_a_day(region, threads):
    handler = signal.getsignal(signal.SIGINT)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt) as caught:
        region.run(runs=400, days=180, seeds="clock", threads=threads)
    timer.join()
    assert time.monotonic() - started < 30
    assert isinstance(caught.value, epiregion.Interrupted)
    result = caught.value.result
    assert result.interrupted
    assert result.record["status"] == "interrupted"
    assert 0 < len(result.results.runs) < 400
    assert signal.getsignal(signal.SIGINT) is handler
    # Every day written is whole, and the next run goes as usual.
    assert result.series.groupby("run")["day"].max().min() >= 1
    assert region.run(days=3).record["status"] == "complete"


def test_named_files_of_the_region(tmp_path):
    # -q names another file of the region's own folder, as on the command line;
    # updates to a file named so would not reach it, and are refused.
    folder = tmp_path / "region"
    shutil.copytree(REGION, folder)
    (folder / "SD_intervention_input").mkdir()
    (folder / "SD_intervention_input" / "closure.dat").write_text("School_closure: 1\nduration_SC: 7\n")
    (folder / "SD_intervention_input" / "SD_intervention_input.dat").write_text("duration_SC: 3\n")
    region = epiregion.Region(str(folder))
    own = region.run(days=3)
    named = region.run(days=3, options=["-q", "closure.dat"])
    assert own.record["parameters"]["duration_SC"] == 3
    assert named.record["parameters"]["School_closure"] is True
    assert named.record["parameters"]["duration_SC"] == 7
    with pytest.raises(epiregion.ParameterError, match="named with -q"):
        region.run({"duration_SC": 5}, days=3, options=["-q", "closure.dat"])
    assert region.run({"Detection": 0.5}, days=3, options=["-q", "closure.dat"]).record["parameters"]["Detection"] == 0.5


@pytest.mark.skipif("--transmissions" not in epiregion._core.usage(),
                    reason="this simulator keeps no transmission record")
def test_transmission_record(region, tmp_path):
    name = "school_closure"
    proc, [expected] = binary_run(str(tmp_path / "binary"), name, ["--transmissions"])
    assert proc.returncode == 0, proc.stderr
    result = region.run(scenario_parameters(name), transmissions=True, options=scenario_args(name))
    assert_same_folder(expected, result.write(str(tmp_path / "module")), same_options=False)
    records = result.transmissions()
    assert list(records) == [0] and len(records[0]) > 0


def test_runs_from_two_python_threads(region):
    # The lock is released while a run goes: another thread's run waits its turn
    # and both give what one thread gives.
    alone = region.run(runs=2, days=30, options=["-c", "0.002"]).series
    got = {}

    def work(k):
        got[k] = region.run(runs=2, days=30, threads=2, options=["-c", "0.002"]).series
    workers = [threading.Thread(target=work, args=(k,)) for k in range(3)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert len(got) == 3 and all(alone.equals(s) for s in got.values())
