"""soak.py - long and short reliability runs of devcfg against one device emulator: sequential and concurrent
streams of changes checked against a model, kill -9 of the emulator during a stream, connections cut at every
stage of a call, and a full disk in the device's data directory. Portable test code (Linux host).

    python3 tests/soak/soak.py --emulator-bin build/native/bin --bin build/native/bin            # short
    python3 tests/soak/soak.py --emulator-bin build/native/bin --bin build/native/bin --long     # long
    python3 tests/soak/soak.py --emulator-bin build/native/bin --bin build/win32/bin --wine      # devcfg.exe

The short form is what ctest runs; --long gives the long counts (scripts/soak.sh, or KIT_LONG=1
scripts/test.sh). Each case prints one "figures:" line with what it ran and what it verified. The model of
a client's expected state is model.py; the proxy that cuts connections, proxy.py.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Emulator, make_certificate, program, run_tool, text  # noqa: E402
from model import STORES, Model, parse  # noqa: E402
from proxy import Cutter  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--emulator-bin", required=True)
parser.add_argument("--bin", required=True)
parser.add_argument("--wine", action="store_true")
parser.add_argument("--long", action="store_true")
parser.add_argument("--seed", type=int, default=None)
OPTS, REST = parser.parse_known_args()
LONG = OPTS.long
SEED = OPTS.seed if OPTS.seed is not None else random.randrange(1 << 30)
DEVCFG = program(OPTS.bin, "devcfg", OPTS.wine)

# Counts: (long, short).
SEQUENTIAL = 200 if OPTS.wine and LONG else 30 if OPTS.wine else 2000 if LONG else 50
CLIENTS = 16 if LONG else 4
PER_CLIENT = 125 if LONG else 15
KILLS = 100 if LONG else 5
RUN_TIMEOUT = 90 if OPTS.wine else 30   # a run that takes longer counts as hung
# The emulator's resident memory may grow by at most this much over a soak, measured from the end of a
# warm-up; the state the soak leaves behind is a few hundred values and certificates (tens of KiB).
RSS_BOUND_KIB = 8 * 1024
# An emulator built with AddressSanitizer holds freed memory in quarantine (hundreds of MiB), so its resident
# size says nothing about leaks: the bound is checked only on an uninstrumented emulator.
with open(os.path.join(OPTS.emulator_bin, "devemu"), "rb") as _exe:
    SANITIZED = b"__asan_init" in _exe.read()

def figures(name, **values):
    print("figures: %s %s" % (name, " ".join("%s=%s" % kv for kv in values.items())), flush=True)


def soak_certificate(directory, name):
    """A self-signed DER certificate made by openssl; returns (path, upper-case SHA-1)."""
    import hashlib
    der = make_certificate(directory, name, "soak " + name)
    with open(der, "rb") as f:
        return der, hashlib.sha1(f.read()).hexdigest().upper()


def devcfg(address, args, wine=False):
    """Runs devcfg against the emulator at address; returns (code or None when hung, stdout text)."""
    try:
        code, out = run_tool(DEVCFG, list(args), address, wine=wine, timeout=RUN_TIMEOUT)
        return code, text(out)
    except subprocess.TimeoutExpired:
        return None, ""


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.certs = [soak_certificate(cls.tmp.name, "c%d" % n) for n in range(3)]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name)
        self.emu = Emulator(OPTS.emulator_bin, self.dir)

    def tearDown(self):
        self.emu.stop()

    def check_memory(self, before, after):
        if not SANITIZED:
            self.assertLessEqual(after - before, RSS_BOUND_KIB, "the emulator's memory grew")

    def pairs(self, n):
        """The (store letter, path, thumbprint) of client n: its own store and certificate."""
        letters = sorted(STORES)
        path, thumb = self.certs[(n // len(letters)) % len(self.certs)]
        return [(letters[n % len(letters)], path, thumb)]


class Soak(Base):
    def test_sequential_runs_keep_every_change(self):
        rng = random.Random(SEED)
        model = Model("Seq", [20000 + n for n in range(6)],
                      [(l, p, t) for l, (p, t) in zip("pur", self.certs)], rng, devcfg)
        warm = min(20, SEQUENTIAL // 4)
        _, hung0, fail0 = model.run(self.emu.address, warm, OPTS.wine)
        before = rss_kib(self.emu.proc.pid)
        runs, hung, failures = model.run(self.emu.address, SEQUENTIAL - warm, OPTS.wine)
        after = rss_kib(self.emu.proc.pid)
        verified, vfail = model.verify(self.emu.address, OPTS.wine)
        failures = fail0 + failures + vfail
        figures("sequential", wine=int(OPTS.wine), seed=SEED, runs=runs + warm, acknowledged=model.changes,
                answers_checked=model.answers, verified=verified, hung=hung + hung0, failures=len(failures), rss_before_kib=before,
                rss_after_kib=after, rss_bound_kib="unchecked" if SANITIZED else RSS_BOUND_KIB)
        self.assertEqual(failures, [])
        self.assertEqual(hung + hung0, 0)
        self.check_memory(before, after)

    @unittest.skipIf(OPTS.wine, "concurrent clients run natively")
    def test_concurrent_clients_keep_every_change(self):
        models = [Model("C%d" % n, [21000 + 4 * n + k for k in range(3)], self.pairs(n),
                        random.Random(SEED * 31 + n), devcfg) for n in range(CLIENTS)]
        # One warm-up pass so that the memory figure starts from a served device.
        for m in models:
            m.run(self.emu.address, 2)
        before = rss_kib(self.emu.proc.pid)
        results = [None] * CLIENTS

        def client(n):
            results[n] = models[n].run(self.emu.address, PER_CLIENT)
        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        after = rss_kib(self.emu.proc.pid)
        failures, verified = [], 0
        for m, (_, _, f) in zip(models, results):
            v, vf = m.verify(self.emu.address)
            failures += f + vf
            verified += v
        hung = sum(r[1] for r in results)
        figures("concurrent", clients=CLIENTS, seed=SEED, runs=sum(r[0] for r in results) + 2 * CLIENTS,
                acknowledged=sum(m.changes for m in models), answers_checked=sum(m.answers for m in models),
                verified=verified, hung=hung,
                failures=len(failures), rss_before_kib=before, rss_after_kib=after,
                rss_bound_kib="unchecked" if SANITIZED else RSS_BOUND_KIB)
        self.assertEqual(failures, [])
        self.assertEqual(hung, 0)
        self.check_memory(before, after)


INIT_REQUEST = 4 + 21 + 12   # frame length, operation, sequence number and four numbers, three empty strings
INIT_ANSWER = 4 + 22         # frame length, operation, sequence number, status, last error, value, flag, data


class Faults(Base):
    @unittest.skipIf(OPTS.wine, "the kill -9 stream runs natively")
    def test_kill9_during_a_stream_keeps_acknowledged_and_whole_documents(self):
        rng = random.Random(SEED)
        cert, thumb = self.certs[0]
        present = {}          # value name -> True when the device has it (as far as runs have shown)
        kills, runs, acknowledged, inflight_landed, checked = 0, 0, 0, 0, 0
        failures = []
        serial = 0
        baseline = {"policy": None, "cert": None}   # what the device had after the previous round
        for round_ in range(KILLS):
            key = "HKLM\\Kill"
            attempts = []     # (kind, payload, acknowledged)
            stop = threading.Event()
            hung = []

            def stream():
                nonlocal serial, runs
                while not stop.is_set():
                    serial += 1
                    acked = [n for n, (ok, there) in present.items() if there and ok]
                    if len(acked) >= 3 and rng.random() < 0.3:
                        names = rng.sample(acked, 3)
                        args, kind, payload = ["-d", key] + names, "delete", names
                    elif rng.random() < 0.15:
                        role = serial
                        args, kind, payload = ["-cr", "-r", str(role), cert], "cert", role
                    elif rng.random() < 0.15:
                        args, kind, payload = ["-p", "30000", str(serial)], "policy", serial
                    else:
                        name = "v%d" % serial
                        args, kind, payload = ["-s", key, name, "integer", str(serial)], "set", name
                    code, out = devcfg(self.emu.address, args)
                    runs += 1
                    if code is None:
                        hung.append(args)
                        return
                    attempts.append((kind, payload, code == 0))
                    if kind == "set":
                        present[payload] = (code == 0, code == 0)
                    if kind == "delete" and code == 0:
                        for n in payload:
                            present[n] = (True, False)
                    if code != 0:
                        return
            t = threading.Thread(target=stream)
            t.start()
            time.sleep(rng.uniform(0.01, 0.4))
            self.emu.kill9()
            kills += 1
            stop.set()
            t.join()
            failures += ["hung: %r" % a for a in hung]
            self.emu.restart()
            acknowledged += sum(1 for a in attempts if a[2])
            code, out = devcfg(self.emu.address, ["-q", key])
            values = {}
            if code == 0:
                values = {p.get("name"): p.get("value") for p in parse(out).iter("parm")}
            # An unacknowledged delete of three values: all three gone or all three kept.
            for kind, payload, ok in attempts:
                if kind == "delete" and not ok:
                    there = [n in values for n in payload]
                    if any(there) and not all(there):
                        failures.append("round %d: delete of %r half applied" % (round_, payload))
                    for n in payload:
                        present[n] = (True, n in values)
            # Every acknowledged set is there unless an acknowledged delete followed; an unacknowledged one
            # is either there with its whole value or absent.
            for name, (ok, there) in list(present.items()):
                checked += 1
                if ok and there and values.get(name) != name[1:]:
                    failures.append("round %d: acknowledged %s missing (%r)" % (round_, name, values.get(name)))
                if ok and not there and name in values:
                    failures.append("round %d: deleted %s is back" % (round_, name))
                if not ok:
                    if name in values and values[name] != name[1:]:
                        failures.append("round %d: %s half there: %r" % (round_, name, values[name]))
                    if name in values:
                        inflight_landed += 1
                    present[name] = (True, name in values)
            # The last policy and role: the last acknowledged one or a later attempt.
            for kind, query, path in (("policy", ["-q", "-p", "30000"], ".//parm"),
                                      ("cert", ["-q", "-cr"],
                                       ".//characteristic[@type='%s']/parm[@name='Role']" % thumb)):
                code, out = devcfg(self.emu.address, query)
                found = parse(out).find(path) if code == 0 else None
                got = found.get("value") if found is not None else None
                tried = [a for a in attempts if a[0] == kind]
                last_ok = max((i for i, a in enumerate(tried) if a[2]), default=None)
                allowed = {str(a[1]) for i, a in enumerate(tried) if last_ok is None or i >= last_ok}
                if last_ok is None:
                    allowed.add(baseline[kind])
                checked += 1
                if got not in allowed:
                    failures.append("round %d: %s is %r, expected one of %r" % (round_, kind, got, sorted(allowed)))
                baseline[kind] = got
        figures("kill9", seed=SEED, kills=kills, runs=runs, acknowledged=acknowledged, checked=checked,
                unacknowledged_landed=inflight_landed, lost=len(failures), hung=0)
        self.assertEqual(failures, [])

    def cut_run(self, direction, limit, args):
        cutter = Cutter(self.emu.address, direction, limit)
        try:
            return devcfg(cutter.address, args, OPTS.wine)
        finally:
            cutter.close()

    def test_connection_cut_at_every_stage_fails_with_a_report(self):
        set_args = ["-s", "HKLM\\Cut", "v", "string", "x" * 40]
        query_args = ["-q", "-p", "4097"]
        # The sizes of the exchange, measured through a proxy that cuts nothing.
        self.assertEqual(devcfg(self.emu.address, set_args, OPTS.wine)[0], 0)
        request = INIT_REQUEST + len(self.emu.configs()[-1]["document"].encode())
        stages = [("up", 0, "before the connection"), ("up", 10, "during init"),
                  ("up", INIT_REQUEST, "after init, before the request"),
                  ("up", INIT_REQUEST + 3, "in the request's length"),
                  ("up", INIT_REQUEST + 60, "during the request"),
                  ("down", 0, "before init's answer"), ("down", INIT_ANSWER, "after init, before the answer"),
                  ("down", INIT_ANSWER + 10, "during the answer's header"),
                  ("down", INIT_ANSWER + 30, "during the answer's document")]
        if LONG:
            stages += [("up", n, "request byte %d" % n) for n in range(INIT_REQUEST + 1, request, 7)]
            stages += [("down", n, "answer byte %d" % n) for n in range(1, INIT_ANSWER + 60)]
        failures, hung = [], 0
        for direction, limit, stage in stages:
            args = query_args if direction == "down" else set_args
            code, out = self.cut_run(direction, limit, args)
            if code is None:
                hung += 1
            if code != 1 or "ERROR" not in out:
                failures.append("%s (%s %d): exit %s, %r" % (stage, direction, limit, code, out[-300:]))
        # The emulator's own faults: the call's connection closed without an answer, and init refused.
        for fault, stage in (("drop 1 config", "dropped during the call"), ("refuse 1", "refused at init")):
            self.emu.inject(fault)
            code, out = devcfg(self.emu.address, set_args, OPTS.wine)
            if code != 1 or "ERROR" not in out:
                failures.append("%s: exit %s, %r" % (stage, code, out[-300:]))
        # The device is still whole and serving.
        code, out = devcfg(self.emu.address, ["-q", "HKLM\\Cut", "v"], OPTS.wine)
        figures("cuts", wine=int(OPTS.wine), stages=len(stages) + 2, hung=hung, failures=len(failures))
        self.assertEqual(failures, [])
        self.assertEqual(code, 0)
        self.assertIn('value="%s"' % ("x" * 40), out)


@unittest.skipIf(OPTS.wine, "the full-disk case runs natively")
class FullDisk(unittest.TestCase):
    def test_full_data_directory_fails_the_document_and_keeps_the_state(self):
        tmp = tempfile.TemporaryDirectory()
        mnt = os.path.join(tmp.name, "disk")
        os.mkdir(mnt)
        m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mnt], capture_output=True)
        if m.returncode != 0:
            tmp.cleanup()
            self.skipTest("cannot mount a tmpfs here (%s); full-disk case not run"
                          % m.stderr.decode(errors="replace").strip())
        emu = None
        try:
            cert, _ = soak_certificate(tmp.name, "disk")
            emu = Emulator(OPTS.emulator_bin, tmp.name, data_dir=os.path.join(mnt, "device"))
            self.assertEqual(devcfg(emu.address, ["-s", "HKLM\\Disk", "kept", "string", "before"])[0], 0)
            self.assertEqual(devcfg(emu.address, ["-p", "30001", "7"])[0], 0)
            fd = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(fd, b"\0" * 4096):
                    pass
            except OSError:
                pass
            os.close(fd)
            for args in (["-s", "HKLM\\Disk", "lost", "string", "y" * 2000], ["-cr", cert],
                         ["-d", "HKLM\\Disk", "kept"], ["-p", "30001", "8"]):
                code, out = devcfg(emu.address, args)
                self.assertEqual(code, 1, (args, out))
                self.assertIn("80042008", out, args)
            code, out = devcfg(emu.address, ["-q", "HKLM\\Disk"])
            self.assertEqual(code, 0, out)
            values = {p.get("name"): p.get("value") for p in parse(out).iter("parm")}
            self.assertEqual(values, {"kept": "before"})
            # A restart reads the same earlier state; once there is room the next change is stored.
            emu.restart()
            self.assertIn('value="7"', devcfg(emu.address, ["-q", "-p", "30001"])[1])
            os.remove(os.path.join(mnt, "filler"))
            self.assertEqual(devcfg(emu.address, ["-cr", cert])[0], 0)
            code, out = devcfg(emu.address, ["-q", "HKLM\\Disk"])
            self.assertEqual({p.get("name") for p in parse(out).iter("parm")}, {"kept"})
            figures("fulldisk", refused=4, kept=1)
        finally:
            if emu:
                emu.stop()
            subprocess.run(["umount", mnt], check=False)
            tmp.cleanup()


if __name__ == "__main__":
    print("soak: seed %d, %s" % (SEED, "long" if LONG else "short"), flush=True)
    unittest.main(argv=[sys.argv[0]] + REST, verbosity=2)
