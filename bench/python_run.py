"""One execution started from Python, for bench/python_bench.sh: reads the
region, runs it with the simulator's options, and (with --again N) runs N
further set-ups on the loaded region, printing the seconds each took to its
first simulated day. usage: python_run.py REGION [--again N] -- OPTIONS..."""
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("EPIREGION_BUILD", os.path.join(here, "..", "build")), "python"))
import epiregion  # noqa: E402

args = sys.argv[1:]
split = args.index("--")
region_path, own, options = args[0], args[1:split], args[split + 1:]
again = int(own[own.index("--again") + 1]) if "--again" in own else 0
started = time.monotonic()
region = epiregion.Region(region_path)
read = time.monotonic() - started
result = region.run(options=options)
if "--log" in own:
    print(result.log, end="")
if again:
    # A further scenario: -d 1 sets a run up (parameters, seeding, the
    # results folder) and simulates no day: the time to its first day.
    times = []
    for _ in range(again):
        t = time.monotonic()
        region.run(options=[o for o in options] + ["-d", "1"])
        times.append(time.monotonic() - t)
    times.sort()
    print("read %.3f s; further run to its first day: min %.3f median %.3f max %.3f s"
          % (read, times[0], times[len(times) // 2], times[-1]))
