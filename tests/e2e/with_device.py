#!/usr/bin/env python3
"""with_device.py - runs one test program against a fresh device emulator: starts the emulator on a free
loopback port with a data directory of its own, points DEVEMU_ADDR at it, runs the program (under Wine with
--wine), stops the emulator and ends with the program's exit code. Portable test code (Linux host).

Usage: with_device.py --emulator-bin DIR --bin DIR [--wine] PROGRAM [ARG...]
(PROGRAM is a name in the --bin directory; .exe is added under Wine.)
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Emulator, program, run_tool, test_options  # noqa: E402


def main():
    opts, rest = test_options()
    if not rest:
        sys.exit("with_device.py: no program given")
    exe = program(opts.bin, rest[0], opts.wine)
    with tempfile.TemporaryDirectory() as tmp:
        with Emulator(opts.emulator_bin, tmp) as emu:
            # The program's output goes straight to ctest's log; only its exit code is needed here.
            code, out = run_tool(exe, rest[1:], emu, wine=opts.wine, timeout=300)
            sys.stdout.write(out.decode("latin-1"))
    return code


if __name__ == "__main__":
    sys.exit(main())
