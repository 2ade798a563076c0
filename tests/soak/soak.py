"""soak.py - long and short reliability runs of devcfg against one device emulator: sequential and concurrent
streams of changes checked against a model, kill -9 of the emulator during a stream, connections cut at every
stage of a call, a full disk in the device's data directory, and a stream of whole documents through devprov
that declare an encoding. Portable test code (Linux host).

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
import resource
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (OP_CONFIG, OP_INIT, Emulator, make_certificate, program, request_frame,  # noqa: E402
                     run_tool, text)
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
DEVPROV = program(OPTS.bin, "devprov", OPTS.wine)

# Counts: (long, short).
SEQUENTIAL = 200 if OPTS.wine and LONG else 30 if OPTS.wine else 2000 if LONG else 50
CLIENTS = 16 if LONG else 4
PER_CLIENT = 125 if LONG else 15
KILLS = 100 if LONG else 5
DECLARED = (60 if LONG else 8) if OPTS.wine else (400 if LONG else 24)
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


class Declared(Base):
    # (declaration, how the file is encoded, byte order mark): a UTF-16 file that says so, as real documents
    # do; UTF-8 with a mark; a declaration that does not match the file. devprov sends the characters it read,
    # and the device must store those characters whatever the declaration names.
    FORMS = [("UTF-16", "utf-16-le", True), ("UTF-16", "utf-16-be", True), ("utf-8", "utf-8", True),
             ("UTF-16", "utf-8", False), (None, "utf-16-le", True), ("ISO-8859-1", "utf-8", False),
             ("windows-1252", "utf-16-be", True)]
    MARKS = {"utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff", "utf-8": b"\xef\xbb\xbf"}
    LETTERS = "aZ09 \u00e9\u00fc\u00df\u00ff\u0100\u20ac\u6771\uf000\U0001F600"

    def test_documents_declaring_an_encoding_are_stored_as_sent(self):
        rng = random.Random(SEED)
        key = "HKLM\\Soak\\Declared"
        sent, failures, hung = {}, [], 0
        for n in range(DECLARED):
            declaration, encoding, mark = self.FORMS[n % len(self.FORMS)]
            value = "".join(rng.choice(self.LETTERS) for _ in range(rng.randint(1, 24)))
            text = (('<?xml version="1.0" encoding="%s"?>\n' % declaration if declaration else "") +
                    '<wap-provisioningdoc><characteristic type="Registry"><characteristic type="%s">'
                    '<parm name="v%d" value="%s" datatype="string"/></characteristic></characteristic>'
                    '</wap-provisioningdoc>\n' % (key, n, value.replace("\uf000", "&#xF000;")))
            path = os.path.join(self.dir, "d%d.xml" % n)
            with open(path, "wb") as f:
                f.write((self.MARKS[encoding] if mark else b"") + text.encode(encoding))
            code, _ = self.devprov([path])
            if code is None:
                hung += 1
            elif code != 0:
                failures.append("run %d (%s in %s): exit %s" % (n, declaration, encoding, code))
            else:
                sent["v%d" % n] = value
        code, out = self.devprov(["--raw", self.write_query(key)])
        stored = {}
        if code == 0:
            stored = {p.get("name"): p.get("value") for p in parse(out).iter("parm")}
        else:
            failures.append("query: exit %s" % code)
        failures += ["%s: %r stored as %r" % (n, v, stored.get(n)) for n, v in sent.items() if stored.get(n) != v]
        figures("declared", wine=int(OPTS.wine), seed=SEED, runs=DECLARED, forms=len(self.FORMS),
                acknowledged=len(sent), verified=sum(1 for n, v in sent.items() if stored.get(n) == v), hung=hung,
                failures=len(failures))
        self.assertEqual(failures, [])
        self.assertEqual(hung, 0)

    def write_query(self, key):
        path = os.path.join(self.dir, "query.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write('<wap-provisioningdoc><characteristic type="Registry"><characteristic-query type="%s"/>'
                    '</characteristic></wap-provisioningdoc>' % key)
        return path

    def devprov(self, args):
        """(exit code or None when hung, stdout as str); file names as the program sees them."""
        shown = [("Z:" + a.replace("/", "\\")) if OPTS.wine and a.startswith("/") else a for a in args]
        try:
            code, out = run_tool(DEVPROV, shown, self.emu.address, wine=OPTS.wine, timeout=RUN_TIMEOUT)
            return code, out.decode("utf-8")
        except subprocess.TimeoutExpired:
            return None, ""


def vm_kib(pid):
    """The emulator's peak and current resident memory (VmHWM, VmRSS) in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmHWM:", "VmRSS:")):
                values[line.split(":")[0]] = int(line.split()[1])
    return values["VmHWM"], values["VmRSS"]


def wait_closed(sockets, seconds):
    """Waits until the emulator has closed every socket (end of stream or reset); returns how many it closed."""
    closed = set()
    deadline = time.monotonic() + seconds
    while len(closed) < len(sockets) and time.monotonic() < deadline:
        for n, s in enumerate(sockets):
            if n in closed:
                continue
            s.settimeout(0.05)
            try:
                if s.recv(4096) == b"":
                    closed.add(n)
            except socket.timeout:
                pass
            except OSError:
                closed.add(n)
    return len(closed)


def connect_raw(address, init=True):
    host, port = address.rsplit(":", 1)
    s = socket.create_connection((host, int(port)), timeout=30)
    if init:
        s.sendall(request_frame(OP_INIT, 1))
        s.recv(INIT_ANSWER)
    return s


QUERY = ["-q", "-p", "4097"]
BUDGET_KIB = 512 * 1024   # the emulator's budget for bytes in flight
CONNECTIONS = 64          # the emulator's limit of connections


@unittest.skipIf(OPTS.wine, "the attacks on the emulator run natively (they do not depend on the client)")
class Attacks(Base):
    """One local client trying to hurt everyone: idle and trickling connections, a flood of open files,
    headers that claim large frames, and the device's directory flush failing."""

    def test_idle_and_trickling_connections_lose_their_slots(self):
        idle = [connect_raw(self.emu.address, init=False) for _ in range(CONNECTIONS)]
        try:
            closed_idle = wait_closed(idle, 30)   # the emulator's init deadline is 5 s
        finally:
            for s in idle:
                s.close()
        code, out = devcfg(self.emu.address, QUERY)
        self.assertEqual(code, 0, out)
        # Connections that sent their init, then a frame one byte a second: each is cut at the frame's
        # deadline (30 s), long before the frame would be whole, and clients are served meanwhile.
        slow = [connect_raw(self.emu.address) for _ in range(4)]
        try:
            payload = request_frame(OP_CONFIG, 2, text1=b"<wap-provisioningdoc/>")
            stop = threading.Event()

            def trickle():
                for i in range(len(payload)):
                    if stop.wait(1.0):
                        return
                    for s in slow:
                        try:
                            s.sendall(payload[i:i + 1])
                        except OSError:
                            pass
            t = threading.Thread(target=trickle)
            t.start()
            served = devcfg(self.emu.address, QUERY)[0]
            closed_slow = wait_closed(slow, 60)
            stop.set()
            t.join()
        finally:
            for s in slow:
                s.close()
        figures("slots", idle=len(idle), idle_closed=closed_idle, trickling=len(slow), trickling_closed=closed_slow)
        self.assertEqual(closed_idle, len(idle))
        self.assertEqual(served, 0)
        self.assertEqual(closed_slow, len(slow))
        reasons = [e.get("reason") for e in self.emu.log_entries() if e["call"] == "badframe"]
        self.assertEqual(reasons.count("init not received within its deadline"), len(idle))
        self.assertEqual(reasons.count("frame not received within its deadline"), len(slow))

    def test_initialised_idle_connections_give_their_slots_to_newcomers(self):
        # Every slot taken by connections that sent their init and then sit still: a newcomer is refused
        # while they are fresh; once they have been idle for the eviction time (10 s) the newcomer takes the
        # slot of the one idle longest, and the clients after it find the slot it left.
        idle = [connect_raw(self.emu.address) for _ in range(CONNECTIONS)]
        try:
            early = devcfg(self.emu.address, QUERY)[0]
            time.sleep(11)
            served = [devcfg(self.emu.address, QUERY)[0] for _ in range(3)]
            closed = wait_closed(idle, 3)
        finally:
            for s in idle:
                s.close()
        evicted = [e for e in self.emu.log_entries() if e["call"] == "evicted"]
        figures("idle slots", connections=len(idle), refused_while_fresh=int(early != 0), served=served.count(0),
                evicted=len(evicted), closed=closed)
        self.assertNotEqual(early, 0)
        self.assertEqual(served, [0, 0, 0])
        self.assertEqual(len(evicted), 1)
        self.assertEqual(closed, 1)

    def test_a_flood_of_open_files_leaves_the_device_working(self):
        # As many connections as the emulator takes, each opening files until refused, under a limit of
        # 1,024 descriptors: every change of other clients is still stored.
        self.emu.stop()
        self.emu = Emulator(OPTS.emulator_bin, self.dir, data_dir=os.path.join(self.dir, "flood"),
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
        clients = [self.emu.client() for _ in range(CONNECTIONS - 1)]
        opened, refused = 0, {}
        try:
            for n, c in enumerate(clients):
                self.assertEqual(c.init(), 0)
                for i in range(40):
                    handle, err = c.create("\\Windows\\flood-%d-%d.bin" % (n, i))
                    if handle == 0:
                        refused[err] = refused.get(err, 0) + 1
                        break
                    opened += 1
            changes = [devcfg(self.emu.address, ["-s", "HKLM\\Flood", "v%d" % n, "integer", str(n)])[0]
                       for n in range(5)]
        finally:
            for c in clients:
                c.close()
        code, out = devcfg(self.emu.address, ["-q", "HKLM\\Flood"])
        figures("fdflood", connections=len(clients), opened=opened, refused=refused, changes=len(changes))
        self.assertEqual(opened, 128)
        self.assertEqual(refused, {4: len(clients)})
        self.assertEqual(changes, [0] * 5)
        self.assertEqual(code, 0, out)
        self.assertEqual(len(parse(out).findall(".//parm")), 5)

    # The sanitizers check memory with a pipe of their own, which a process out of descriptors cannot make:
    # their reports there are about the check, not the emulator.
    @unittest.skipIf(SANITIZED, "the sanitizers' own checks need descriptors")
    def test_out_of_descriptors_the_emulator_refuses_and_recovers(self):
        # Under a descriptor limit far below its needs, connections past what the process can hold are
        # closed at once (not left waiting), each logged once, and the device serves again afterwards.
        self.emu.stop()
        self.emu = Emulator(OPTS.emulator_bin, self.dir, data_dir=os.path.join(self.dir, "scarce"),
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40)))
        held = [connect_raw(self.emu.address, init=False) for _ in range(CONNECTIONS)]
        try:
            closed = wait_closed(held, 30)
        finally:
            for s in held:
                s.close()
        refusals = sum(1 for e in self.emu.log_entries()
                       if e["call"] == "refused" and e["reason"] == "out of file descriptors")
        code, out = devcfg(self.emu.address, QUERY)
        figures("descriptors", limit=40, connections=len(held), closed=closed, refusals=refusals)
        self.assertEqual(closed, len(held))   # each closed: at its init deadline, or at once when refused
        self.assertGreater(refusals, 0)
        self.assertLessEqual(refusals, len(held))
        self.assertEqual(code, 0, out)

    def test_headers_claiming_large_frames_stay_within_the_budget(self):
        # Connections that each claim a frame of 256 MiB and send as much of it as the emulator takes: it
        # takes at most its budget for bytes in flight, and small calls go on being served.
        per_connection = (64 if LONG else 16) << 20
        code, out = devcfg(self.emu.address, QUERY)
        self.assertEqual(code, 0, out)
        hwm_before, rss_before = vm_kib(self.emu.proc.pid)
        hostile = [connect_raw(self.emu.address) for _ in range(CONNECTIONS)]
        chunk = b"x" * (1 << 20)
        sent = [0] * len(hostile)
        try:
            for s in hostile:
                s.sendall(struct.pack("<I", 256 << 20) + request_frame(OP_CONFIG, 2)[4:25])
                s.setblocking(False)
            idle_since = time.monotonic()
            while time.monotonic() - idle_since < 2 and min(sent) < per_connection:
                _, writable, _ = select.select([], [s for n, s in enumerate(hostile) if sent[n] < per_connection],
                                               [], 0.2)
                for s in writable:
                    n = hostile.index(s)
                    try:
                        k = s.send(chunk[:per_connection - sent[n]])
                    except (BlockingIOError, OSError):
                        continue
                    sent[n] += k
                    if k:
                        idle_since = time.monotonic()
            hwm, rss = vm_kib(self.emu.proc.pid)
            # One gives up: its slot is free again at once (also when its frame was waiting for the
            # budget), and a small call is served while the others hold on.
            before = sum(1 for e in self.emu.log_entries() if e["call"] == "disconnect")
            hostile.pop().close()
            deadline = time.monotonic() + 30
            while (sum(1 for e in self.emu.log_entries() if e["call"] == "disconnect") == before
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            code, out = devcfg(self.emu.address, QUERY)
        finally:
            for s in hostile:
                s.close()
        figures("amplification", connections=CONNECTIONS, claimed_mib=256, sent_mib=sum(sent) >> 20,
                hwm_before_kib=hwm_before, rss_before_kib=rss_before, hwm_kib=hwm, rss_kib=rss,
                budget_kib=BUDGET_KIB, checked="no (sanitized)" if SANITIZED else "yes")
        self.assertGreater(sum(sent), BUDGET_KIB * 1024)   # the attack offered more than the budget
        self.assertEqual(code, 0, out)
        if not SANITIZED:
            self.assertLessEqual(hwm - rss_before, BUDGET_KIB + 64 * 1024)

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    def test_running_out_of_address_space_fails_calls_not_the_emulator(self):
        # Under a 1.5 GiB address-space limit the same attack makes allocations fail (frames, threads, the
        # C library's arenas): those connections and calls fail, the emulator lives and serves again.
        self.emu.stop()
        limit = 1536 << 20
        self.emu = Emulator(OPTS.emulator_bin, self.dir, data_dir=os.path.join(self.dir, "small"),
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        hostile = []
        try:
            for _ in range(CONNECTIONS):
                try:
                    hostile.append(connect_raw(self.emu.address))
                except OSError:
                    break
            chunk = b"x" * (1 << 20)
            for s in hostile:
                s.setblocking(False)
                try:
                    s.send(struct.pack("<I", 256 << 20) + request_frame(OP_CONFIG, 2)[4:25])
                except OSError:
                    pass
            for _ in range(64):
                for s in hostile:
                    try:
                        s.send(chunk)
                    except OSError:
                        pass
        finally:
            for s in hostile:
                s.close()
        self.assertIsNone(self.emu.proc.poll(), "the emulator ended")
        served = None
        for _ in range(100):   # until the connections' threads have seen their clients go
            served = devcfg(self.emu.address, ["-s", "HKLM\\Small", "v", "integer", "1"])[0]
            if served == 0:
                break
            time.sleep(0.1)
        figures("addressspace", limit_mib=limit >> 20, connections=len(hostile), served_after=served)
        self.assertEqual(served, 0)

    def test_failing_directory_flushes_lose_nothing_and_apply_nothing(self):
        # Every third change meets a failing flush of the state's directory: it fails and is not there,
        # now or after kill -9; every other change is there.
        rounds = 60 if LONG else 12
        expected, failures = {}, []
        for n in range(rounds):
            failing = n % 3 == 0
            if failing:
                self.emu.inject("failsync 1")
            code, out = devcfg(self.emu.address, ["-s", "HKLM\\Sync", "v%d" % n, "integer", str(n)])
            if code != (1 if failing else 0) or (failing and "80042008" not in out):
                failures.append("change %d: exit %s %r" % (n, code, out[-200:]))
            if not failing:
                expected["v%d" % n] = str(n)
        self.emu.kill9()
        self.emu.restart()
        code, out = devcfg(self.emu.address, ["-q", "HKLM\\Sync"])
        values = {p.get("name"): p.get("value") for p in parse(out).iter("parm")} if code == 0 else None
        figures("failsync", changes=rounds, failed=rounds - len(expected), kept=len(expected),
                lost_or_extra=0 if values == expected else 1)
        self.assertEqual(failures, [])
        self.assertEqual(values, expected)


class SlowDevice(Base):
    def test_a_slow_device_fails_the_call_within_its_deadline(self):
        # A device that lets its answer through one byte at a time: CeRapiInit gives up at its 5 s (the
        # answer would take 13 s); in the long run also a call, which gives up at its 60 s.
        stages = [(0, 0.5, QUERY, "CeRapiInit failed")]
        if LONG:
            stages.append((INIT_ANSWER, 4.0, QUERY, "CeProcessConfig"))
        results = []
        for limit, pause, args, report in stages:
            cutter = Cutter(self.emu.address, "down", limit, trickle=pause)
            try:
                code, out = run_tool(DEVCFG, args, cutter.address, wine=OPTS.wine, timeout=150)
                out = text(out)
            finally:
                cutter.close()
            results.append((code, report in out))
        figures("slowdevice", wine=int(OPTS.wine), stages=len(stages), failed_in_time=sum(1 for r in results if r == (1, True)))
        self.assertEqual(results, [(1, True)] * len(stages))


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


@unittest.skipIf(OPTS.wine, "the small-disk cases run natively")
class SmallDisk(unittest.TestCase):
    """The device's data directory on a small file system of its own (a tmpfs; skipped where none can be
    mounted): device files cannot take the room the state needs, and a read-only disk is a device error."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.mnt = os.path.join(self.tmp.name, "disk")
        os.mkdir(self.mnt)
        m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", self.mnt], capture_output=True)
        if m.returncode != 0:
            self.tmp.cleanup()
            self.skipTest("cannot mount a tmpfs here (%s)" % m.stderr.decode(errors="replace").strip())
        self.emu = Emulator(OPTS.emulator_bin, self.tmp.name, data_dir=os.path.join(self.mnt, "device"))

    def tearDown(self):
        self.emu.stop()
        subprocess.run(["umount", self.mnt], check=False)
        self.tmp.cleanup()

    def test_device_files_leave_the_state_its_room(self):
        # A device file as large as the disk fails as a full disk, writes nothing, and every later change
        # of the configuration is still stored.
        with self.emu.client() as c:
            self.assertEqual(c.init(), 0)
            handle, err = c.create("\\Windows\\huge.bin")
            self.assertNotEqual(handle, 0, err)
            status, written, lasterror = c.write(handle, b"\0" * (9 << 20))
            self.assertEqual((status, written, lasterror), (0x80004005, 0, 112))
            self.assertEqual(c.close_handle(handle)[0], 0)
        for n in range(3):
            self.assertEqual(devcfg(self.emu.address, ["-s", "HKLM\\Disk", "v%d" % n, "string", "x" * 1000])[0], 0)
        figures("smalldisk", disk_mib=8, file_refused=1, changes_after=3)

    def test_a_read_only_disk_is_a_device_error(self):
        self.assertEqual(devcfg(self.emu.address, ["-s", "HKLM\\Disk", "kept", "string", "before"])[0], 0)
        subprocess.run(["mount", "-o", "remount,ro", self.mnt], check=True)
        try:
            with self.emu.client() as c:
                self.assertEqual(c.init(), 0)
                self.assertEqual(c.create("\\Windows\\new.bin"), (0, 19))   # the media is write protected
            code, out = devcfg(self.emu.address, ["-s", "HKLM\\Disk", "lost", "string", "after"])
            self.assertEqual(code, 1, out)
            self.assertIn("80042008", out)
        finally:
            subprocess.run(["mount", "-o", "remount,rw", self.mnt], check=True)
        code, out = devcfg(self.emu.address, ["-q", "HKLM\\Disk"])
        self.assertEqual({p.get("name") for p in parse(out).iter("parm")}, {"kept"})


if __name__ == "__main__":
    print("soak: seed %d, %s" % (SEED, "long" if LONG else "short"), flush=True)
    unittest.main(argv=[sys.argv[0]] + REST, verbosity=2)
