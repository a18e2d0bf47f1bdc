"""Exit 0 when the merged results folder's run.json reads as the reference
execution's: complete, runs renumbered onto its own folders, the same seeds,
days, settings (but the output folder), parameters and population."""
import json
import os
import sys

got, ref = sys.argv[1:3]
m, r = (json.load(open(os.path.join(d, "run.json"))) for d in (got, ref))
folders = sorted((n for n in os.listdir(got) if n.startswith("R")), key=lambda n: int(n[1:n.index("_D")]))
checks = {
    "status": m["status"] == "complete",
    "runs": [x["run"] for x in m["runs"]] == list(range(len(r["runs"]))),
    "folders": [x["folder"] for x in m["runs"]] == folders,
    "seeds": [x["seed"] for x in m["runs"]] == [x["seed"] for x in r["runs"]],
    "days": [x["days_simulated"] for x in m["runs"]] == [x["days_simulated"] for x in r["runs"]],
    "settings": {**m["settings"], "database_output": ""} == {**r["settings"], "database_output": ""},
    "parameters": m["parameters"] == r["parameters"],
    "population": m["population"] == r["population"],
}
bad = [k for k, ok in checks.items() if not ok]
if bad:
    print("run.json differs in: " + " ".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
