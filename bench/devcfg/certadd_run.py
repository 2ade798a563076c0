#!/usr/bin/env python3
"""certadd_run.py - the whole run of `devcfg -c` of a large certificate against the emulator: wall time and
peak resident memory of the devcfg process, next to the limit of 5.5 times the file size plus 16 MiB: the
UTF-16 document (2.7 times the file) and the UTF-16 answer that echoes it, both alive during the call, and
room for the rest. Portable benchmark script (Linux host, native build).

Usage: certadd_run.py [--bin DIR] [--size-mib 64] [--runs 3] [--fault COMMAND] [--log]
The emulator runs without its call log unless --log is given (the log writes the whole document and answer).
With --fault (an emulator control command such as "fail 1 0x80042007 nodoc", applied before each run) the
device answers without repeating the document, which shows devcfg's own share of the memory; the run then
ends with 1 as a rejected document does.
The certificate is a real DER X.509 certificate made by openssl whose signature field is widened to the
size asked for, so that the device accepts it whole.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Emulator  # noqa: E402


def derlength(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def element(data, at):
    """(tag, header length, content length) of the DER element at `at`."""
    tag, first = data[at], data[at + 1]
    if first < 0x80:
        return tag, 2, first
    count = first & 0x7F
    return tag, 2 + count, int.from_bytes(data[at + 2:at + 2 + count], "big")


def bigcertificate(tmp, size):
    key, pem, der = (os.path.join(tmp, n) for n in ("k.pem", "c.pem", "c.der"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                    "-subj", "/CN=devcfg large certificate", "-days", "30"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", pem, "-outform", "der", "-out", der], check=True)
    data = open(der, "rb").read()
    _, outer, _ = element(data, 0)
    at = outer
    parts = []
    for _ in range(2):  # the to-be-signed part and the signature algorithm, kept as they are
        _, h, n = element(data, at)
        parts.append(data[at:at + h + n])
        at += h + n
    kept = sum(len(p) for p in parts)
    # Signature bit string sized so that the whole certificate is `size` bytes (both headers use the
    # four-byte long form at these sizes).
    sig = size - kept - (1 + 5) - (1 + 5) - 1
    body = b"\x00" + os.urandom(sig)
    signature = b"\x03" + derlength(len(body)) + body
    inner = parts[0] + parts[1] + signature
    cert = b"\x30" + derlength(len(inner)) + inner
    path = os.path.join(tmp, "large.cer")
    with open(path, "wb") as f:
        f.write(cert)
    return path, len(cert)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "native-release", "bin"))
    p.add_argument("--size-mib", type=int, default=64)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--fault")
    p.add_argument("--log", action="store_true", help="start the emulator with its call log")
    a = p.parse_args()
    devcfg = os.path.join(a.bin, "devcfg")
    with tempfile.TemporaryDirectory() as tmp:
        cert, size = bigcertificate(tmp, a.size_mib << 20)
        limit = 5.5 * size + (16 << 20)
        worst = 0
        print("emulator %s its call log" % ("with" if a.log else "without"))
        with Emulator(a.bin, tmp, log=a.log) as emu:
            env = dict(os.environ, DEVEMU_ADDR=emu.address)
            for run in range(a.runs):
                if a.fault:
                    emu.inject(a.fault)
                start = time.monotonic()
                proc = subprocess.Popen([devcfg, "-cr", cert], env=env, stdout=subprocess.PIPE)
                out = proc.stdout.read()
                _, status, usage = os.wait4(proc.pid, 0)
                wall = time.monotonic() - start
                code = os.waitstatus_to_exitcode(status)
                rss = usage.ru_maxrss * 1024
                worst = max(worst, rss)
                print("run %d: exit %d, %.2f s, peak RSS %.1f MiB" % (run + 1, code, wall, rss / 2**20))
                if code != (1 if a.fault else 0):
                    print(out.decode("latin-1")[:2000])
                    return 1
        print("certificate %d bytes: peak RSS %.1f MiB, limit 5.5 x size + 16 MiB = %.1f MiB: %s" %
              (size, worst / 2**20, limit / 2**20, "within" if worst <= limit else "OVER"))
        return 0 if worst <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
