#!/usr/bin/env python3
"""certadd_compare.py - whole runs of `devcfg -cr F` of a large certificate against one emulator, natively and
devcfg.exe under Wine, side by side with the peer `sh -c 'sha1sum F && base64 -w0 F >/dev/null'` (the same
work on the file without a device), whole processes in turn (bench/compare.py): medians, peaks, ratios to the
peer and the peak limit of 5.5 times the file plus 16 MiB. Portable benchmark script (Linux host; the win32
tree's programs run under Wine with a persistent, warm wineserver).

Usage: certadd_compare.py [--native DIR] [--win32 DIR] [--emulator DIR] [--size-mib 64] [--runs 5]
           [--pause SECONDS] [--no-native] [--no-wine] [--log]
DIR are bin directories as for smallrun.py; --emulator names another tree's emulator. The certificate is
certadd_run.py's. The emulator runs without its call log unless --log is given.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, HERE)
from harness import Emulator  # noqa: E402
from compare import load, report, run_rounds  # noqa: E402
from certadd_run import bigcertificate  # noqa: E402
from smallrun import WINE_RUN, wineserver  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--native", default=os.path.join(ROOT, "build", "native-release", "bin"))
    p.add_argument("--win32", default=os.path.join(ROOT, "build", "win32", "bin"))
    p.add_argument("--emulator")
    p.add_argument("--size-mib", type=int, default=64)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--pause", type=float, default=0.0)
    p.add_argument("--no-native", action="store_true")
    p.add_argument("--no-wine", action="store_true")
    p.add_argument("--log", action="store_true", help="start the emulator with its call log")
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        cert, size = bigcertificate(tmp, a.size_mib << 20)
        labels, commands = [], []
        if not a.no_native:
            labels.append("native devcfg -cr")
            commands.append("%s/devcfg -cr %s" % (a.native, cert))
        if not a.no_wine:
            labels.append("wine devcfg.exe -cr")
            commands.append("%s %s/devcfg.exe -cr %s" % (WINE_RUN, a.win32, cert))
        labels.append("peer sha1sum, base64")
        commands.append("sh -c 'sha1sum %s && base64 -w0 %s >/dev/null'" % (cert, cert))
        emulator = a.emulator or a.native
        print("emulator %s/devemu %s its call log" % (emulator, "with" if a.log else "without"))
        with Emulator(emulator, tmp, log=a.log) as emu:
            env = dict(os.environ, DEVEMU_ADDR=emu.address)
            if not a.no_wine:
                wineserver("-p")
                subprocess.run([WINE_RUN, "wineboot"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
            try:
                print("load average before %s" % load())
                results = run_rounds(commands, a.runs, 1, a.pause, env)
                print("load average after  %s" % load())
            finally:
                if not a.no_wine:
                    wineserver("-k")
        report(labels, results)
        limit = 5.5 * size + (16 << 20)
        over = [label for label, (_, peak) in zip(labels, results) if peak > limit]
        print("certificate %d bytes: peak limit 5.5 x size + 16 MiB = %.1f MiB: %s" %
              (size, limit / 2**20, "over: " + ", ".join(over) if over else "all within"))
        return 0


if __name__ == "__main__":
    sys.exit(main())
