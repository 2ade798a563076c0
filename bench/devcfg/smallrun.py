#!/usr/bin/env python3
"""smallrun.py - the wall time of a small devcfg run, `devcfg -q -p 4097` against a running emulator, next to
the floor that only connects and makes the same CeProcessConfig call (devcfg_callfloor, built in every
tree as devcfg is), natively and under Wine, whole processes in turn (bench/compare.py). Portable benchmark
script (Linux host; the win32 tree's programs run under Wine with a persistent, warm wineserver).

Usage: smallrun.py [--native DIR] [--win32 DIR] [--emulator DIR] [--runs 21] [--pause SECONDS]
           [--no-native] [--no-wine]
DIR are bin directories: the native one (default build/native-release/bin) also gives the emulator unless
--emulator names another; the win32 one defaults to build/win32/bin.
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import Emulator  # noqa: E402
from compare import load, report, run_rounds  # noqa: E402

WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")


def wineserver(*args):
    """Runs wineserver with the kit's Wine settings (scripts/wine-env.sh)."""
    subprocess.run(["bash", "-c", '. "%s/scripts/wine-env.sh"; [ -f "$WINEPREFIX/.kit-ready" ] || kit_wine_prefix; '
                    'wineserver "$@"' % ROOT, "wineserver"] + list(args), check=False)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--native", default=os.path.join(ROOT, "build", "native-release", "bin"))
    p.add_argument("--win32", default=os.path.join(ROOT, "build", "win32", "bin"))
    p.add_argument("--emulator")
    p.add_argument("--runs", type=int, default=21)
    p.add_argument("--pause", type=float, default=0.0)
    p.add_argument("--no-native", action="store_true")
    p.add_argument("--no-wine", action="store_true")
    a = p.parse_args()
    groups = []
    if not a.no_native:
        groups.append(("native", ["%s/devcfg -q -p 4097" % a.native, "%s/devcfg_callfloor" % a.native]))
    if not a.no_wine:
        groups.append(("wine", ["%s %s/devcfg.exe -q -p 4097" % (WINE_RUN, a.win32),
                                "%s %s/devcfg_callfloor.exe" % (WINE_RUN, a.win32)]))
    with tempfile.TemporaryDirectory() as tmp, Emulator(a.emulator or a.native, tmp) as emu:
        env = dict(os.environ, DEVEMU_ADDR=emu.address)
        for name, commands in groups:
            if name == "wine":
                # A persistent server, warmed by one boot, as the test runs use it; stopped afterwards.
                wineserver("-p")
                subprocess.run([WINE_RUN, "wineboot"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
            try:
                print("%s: load average before %s" % (name, load()))
                results = run_rounds(commands, a.runs, 2, a.pause, env)
                print("%s: load average after  %s" % (name, load()))
                report(["%s devcfg -q -p 4097" % name, "%s connect and one call" % name], results)
            finally:
                if name == "wine":
                    wineserver("-k")
    return 0


if __name__ == "__main__":
    sys.exit(main())
