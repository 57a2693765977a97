"""Runs a benchmark row's commands in turns (A, B, A, B, ...) and gives the
median of each, with the machine's load (the one-minute figure of
/proc/loadavg) before and after. A row first waits (45 s at most) for the
load the rows before it left to fall to 1.5; a row measured at a load above
1.5 is measured once more; where the load is still high, the row says so.
Commands that need no shell are run without one."""

import shlex
import statistics
import subprocess
import sys
import time

HIGH_LOAD = 1.5
# How long a row waits for the load its predecessor left to fall.
QUIET_WAIT = 45


def sh(command, cwd=None):
    subprocess.run(command, shell=True, check=True, cwd=cwd)


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def uptime():
    return subprocess.run("uptime", capture_output=True, text=True).stdout.strip()


def timed(command, cwd, prepare):
    sh(prepare, cwd)
    # A command that needs no shell runs without one, whose start would be
    # timed with it (about a millisecond: much beside a small run).
    plain = not any(c in command for c in "$|&;<>*'\"")
    start = time.perf_counter()
    done = subprocess.run(shlex.split(command) if plain else command, shell=not plain, cwd=cwd)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {command}")
    return took


def wait_for_quiet():
    """Waits, a while at most, for the load of the rows before to fall."""
    waited = 0
    while load() > HIGH_LOAD and waited < QUIET_WAIT:
        time.sleep(1)
        waited += 1


def alternate(commands, cwd, prepare, runs):
    """Medians of each command, run in turns; the load before and after."""
    wait_for_quiet()
    before = load()
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, (_, command) in enumerate(commands):
            times[i].append(timed(command, cwd, prepare))
    return [statistics.median(t) for t in times], before, load()


def row(name, commands, cwd, prepare, runs):
    """Prints a line a command: its median, its ratio to the last command's
    and the load; gives the medians."""
    medians, before, after = alternate(commands, cwd, prepare, runs)
    note = ""
    if max(before, after) > HIGH_LOAD:
        medians, before, after = alternate(commands, cwd, prepare, runs)
        note = " (measured again; load still high)" if max(before, after) > HIGH_LOAD else (
            " (measured again)")
    reference = medians[-1]
    for (label, _), median in zip(commands, medians):
        print(f"| {name} | {label} | {median * 1000:.1f} ms | {median / reference:.2f} "
              f"| {before:.2f} → {after:.2f}{note} |", flush=True)
    return medians


def peak_kib(command, cwd, prepare):
    """The command's peak resident memory, by /usr/bin/time."""
    sh(prepare, cwd)
    done = subprocess.run(f"/usr/bin/time -f %M {command}", shell=True, cwd=cwd,
                          stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.strip().splitlines()[-1])
