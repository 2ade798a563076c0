"""device_client.py - the Remote API client library (native or rapi.dll under Wine) against a real emulator:
the calls a caller relies on, lost connections and every injected fault as the caller sees it. Portable test code."""
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Emulator, program, run_tool, test_options, text  # noqa: E402

OPTS, _ = test_options()
PROBE = program(OPTS.bin, "rapiprobe", OPTS.wine)

QUERY_4097 = ('<wap-provisioningdoc> <characteristic type="SecurityPolicy"> <parm-query name="4097"/> '
              '</characteristic> </wap-provisioningdoc>')


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.emu = Emulator(OPTS.emulator_bin, self.dir)

    def tearDown(self):
        self.emu.stop()
        self.tmp.cleanup()

    def file(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8", "surrogatepass") if isinstance(content, str) else content)
        return path

    def probe(self, *steps, emulator=None, timeout=120):
        code, out = run_tool(PROBE, list(steps), emulator or self.emu, wine=OPTS.wine, timeout=timeout)
        lines = text(out).splitlines()
        return code, lines

    @staticmethod
    def fields(line):
        return dict(re.findall(r"(\w+)=(\S+)", line))

    def test_query_round_trip_through_ordinal_25(self):
        doc = self.file("q.xml", QUERY_4097)
        out = os.path.join(self.dir, "out.xml")
        code, lines = self.probe("init", "config", doc, out, "uninit")
        self.assertEqual(code, 0, lines)
        self.assertEqual(self.fields(lines[1])["hr"], "00000000", lines)
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read(), '<wap-provisioningdoc><characteristic type="SecurityPolicy">'
                                       '<parm name="4097" value="1"/></characteristic></wap-provisioningdoc>')
        # The emulator received exactly what was sent.
        self.assertEqual(self.emu.configs()[-1]["document"], QUERY_4097)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + _)
