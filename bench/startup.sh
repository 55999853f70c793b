#!/usr/bin/env bash
# Start-up: times whole korvo processes that do next to nothing, headless
# (no display, no terminal, KORVO_VIEW unset), beside peers that do as
# little, and prints the median (min-max) wall time and CPU time (user+sys)
# in milliseconds and the peak memory of each over RUNS runs (default 50),
# the commands taken in turn, after one warm-up run of each.
#
#   bench/startup.sh [runs, default 50]
#
# The rows: korvo with no command text (an empty run), korvo with one
# trivial command (SET, which only stores host data), `korvo --version`
# (no run at all: what loading the program costs), and as yardsticks
# `curl --version` and `lftp -c exit`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}

"$root/scripts/setup.sh" curl lftp
"$root/scripts/build.sh"
korvo="$root/build/korvo"

/usr/bin/python3 - "$runs" "$korvo" <<'PY'
import os, statistics, subprocess, sys, time

runs = int(sys.argv[1])
korvo = sys.argv[2]
commands = [
    ("korvo (empty run)", [korvo]),
    ("korvo SET(...)", [korvo, "SET(ftp.example.org,21,user,secret)"]),
    ("korvo --version", [korvo, "--version"]),
    ("curl --version", ["curl", "--version"]),
    ("lftp -c exit", ["lftp", "-c", "exit"]),
]
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KORVO_VIEW",
                    "KORVO_LOG")}

def once(argv):
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv} ended with {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss

results = {name: [] for name, _ in commands}
for name, argv in commands:
    once(argv)  # warm-up: the files in the page cache
for _ in range(runs):
    for name, argv in commands:
        results[name].append(once(argv))

def spread(values):
    ms = [v * 1000 for v in values]
    return f"{statistics.median(ms):6.1f} ({min(ms):5.1f}-{max(ms):6.1f})"

print(f"start-up, headless, {runs} runs each: median (min-max) in ms")
print(f"{'command':20} {'wall ms':>22} {'cpu ms':>22} {'peak MiB':>9}")
for name, rows in results.items():
    walls = [r[0] for r in rows]
    cpus = [r[1] for r in rows]
    peak = max(r[2] for r in rows) / 1024
    print(f"{name:20} {spread(walls):>22} {spread(cpus):>22} {peak:9.1f}")
PY
