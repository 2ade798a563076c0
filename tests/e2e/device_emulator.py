"""device_emulator.py - the device emulator through its own wire protocol: the configuration manager as a
table of documents, all-or-nothing, policies, certificates, device files, libraries, frames and durability.
Portable test code (Linux host)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Emulator, test_options  # noqa: E402

OPTS, _ = test_options()


class EmulatorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.emu = Emulator(OPTS.emulator_bin, self.tmp.name)

    def tearDown(self):
        self.emu.stop()
        self.tmp.cleanup()

    def test_initial_rapi_policy(self):
        with self.emu.client() as c:
            self.assertEqual(c.init(), 0)
            status, doc, _ = c.config('<wap-provisioningdoc><characteristic type="SecurityPolicy">'
                                      '<parm-query name="4097"/></characteristic></wap-provisioningdoc>')
            self.assertEqual(status, 0)
            self.assertIn('<parm name="4097" value="1"/>', doc)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + _)
