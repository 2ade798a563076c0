#!/usr/bin/env python3
"""compare.py - whole commands timed side by side: each command runs once per round, in turn, so that a change
in the machine's load falls on all of them alike; prints each one's median and spread of wall time, its peak
resident memory (from one more run under /usr/bin/time), the load average, and every command's ratio to the
last one (the peer). Portable benchmark script (Linux host).

Usage: compare.py [--runs 11] [--warmup 1] [--pause SECONDS] [--label NAME]... -- 'COMMAND' 'COMMAND' ...
Each command is one shell command line; its output goes to /dev/null and a run that ends with another
status than 0 stops the comparison. With --pause the script waits that long before every run, so that
each run starts on a quiet machine, as a single run of a program does, rather than straight after another.

Other scripts import run_rounds() and report().
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, env=None):
    """(wall seconds, exit status) of one run of a shell command line."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        code = subprocess.call(command, shell=True, stdout=null, env=env)
    return time.monotonic() - start, code


def peak_of(command, env=None):
    """The peak resident bytes of one more run, as /usr/bin/time reports it for the command and what it starts
    (a child of this script would count this script's own memory from before its exec)."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c", command],
                               stdout=null, env=env)
        if code != 0:
            raise RuntimeError("exit %d from: %s" % (code, command))
        return int(report.read().split()[-1]) * 1024


def run_rounds(commands, runs=11, warmup=1, pause=0.0, env=None):
    """Runs every command once per round, in turn, for `warmup` rounds that are not kept and `runs` that are,
    then once more each for its peak memory. Returns (walls, peak) per command; raises RuntimeError on a
    failed run."""
    walls = [[] for _ in commands]
    for round_ in range(warmup + runs):
        for i, command in enumerate(commands):
            if pause:
                time.sleep(pause)
            wall, code = run_once(command, env)
            if code != 0:
                raise RuntimeError("exit %d from: %s" % (code, command))
            if round_ >= warmup:
                walls[i].append(wall)
    return [(w, peak_of(command, env)) for w, command in zip(walls, commands)]


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def report(labels, results, out=sys.stdout):
    """Prints each command's median wall time, its range, its peak memory and its ratio to the last one.
    Returns the medians in seconds."""
    medians = [statistics.median(walls) for walls, _ in results]
    width = max(len(label) for label in labels)
    for label, (walls, peak), median in zip(labels, results, medians):
        out.write("%-*s  median %8.1f ms  (min %7.1f, max %7.1f, %d runs)  peak %7.1f MiB  %.2fx the last's time\n" %
                  (width, label, median * 1e3, min(walls) * 1e3, max(walls) * 1e3, len(walls), peak / 2**20,
                   median / medians[-1]))
    return medians


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--pause", type=float, default=0.0)
    p.add_argument("--label", action="append", default=[])
    p.add_argument("commands", nargs="+")
    a = p.parse_args()
    labels = a.label + a.commands[len(a.label):]
    print("load average before: %s" % load())
    results = run_rounds(a.commands, a.runs, a.warmup, a.pause)
    print("load average after:  %s" % load())
    report(labels, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
