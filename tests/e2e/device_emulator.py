"""device_emulator.py - the device emulator through its own wire protocol: the configuration manager as a
table of documents, all or nothing, policies and roles, certificates, device files and libraries, refused
paths, bad frames, concurrent clients and durability across kill -9. Portable test code (Linux host)."""
import base64
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from documents import certadd, doc, key, policy, reg, storequery  # noqa: E402
from harness import (CREATE_NEW, GENERIC_READ, OP_INIT, Client, Emulator, make_certificate,  # noqa: E402
                     request_frame, test_options)

OPTS, _ = test_options()

BAD_XML, NOTFOUND, CSPEXC, DENIED = 0x80042009, 0x80042004, 0x80042007, 0x80070005
E_FAIL = 0x80004005


def certificate_bytes(directory, name="Test Device CA"):
    """The bytes of a real DER X.509 certificate made by the openssl command."""
    with open(make_certificate(directory, "cert", name), "rb") as f:
        return f.read()


class Device(unittest.TestCase):
    """One emulator per test, in a fresh data directory."""
    extra_args = ()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.emu = Emulator(OPTS.emulator_bin, self.tmp.name, extra_args=self.extra_args)
        self.c = self.emu.client()
        self.assertEqual(self.c.init(), 0)

    def tearDown(self):
        self.c.close()
        self.emu.stop()
        self.tmp.cleanup()

    def config(self, document):
        status, result, _ = self.c.config(document)
        return status, result

    def ok(self, document):
        status, result = self.config(document)
        self.assertEqual(status, 0, result)
        return result


class ConfigurationManagerTest(Device):
    # (name, setup documents, document, status, expected result: exact text, None for no document, or a
    # list of fragments that must all appear)
    CASES = [
        ("unclosed element", [], "<wap-provisioningdoc><characteristic type='Registry'>", BAD_XML, None),
        ("wrong root element", [], "<provisioningdoc/>", BAD_XML, None),
        ("element outside the vocabulary", [], doc(reg("<value/>")), BAD_XML, None),
        ("text content", [], doc(reg("hello")), BAD_XML, None),
        ("document type with entities", [],
         '<!DOCTYPE wap-provisioningdoc [<!ENTITY a "aaaa">]><wap-provisioningdoc/>', BAD_XML, None),
        ("empty document comes back as it was", [], doc(), 0, doc()),
        ("a document without queries comes back as it was", [], doc(" ", reg(key("HKLM\\Z", '<parm name="a" value="&amp;"/>')), " "), 0,
         doc(" ", reg(key("HKLM\\Z", '<parm name="a" value="&amp;"/>')), " ")),
        ("unknown top-level characteristic", [], doc('<characteristic type="Bogus"><parm name="a" value="1"/>'
                                                     '</characteristic>'), NOTFOUND,
         '<wap-provisioningdoc><characteristic-error type="Bogus" desc="unknown configuration service provider">'
         '<parm name="a" value="1"/></characteristic-error></wap-provisioningdoc>'),
        ("parm at the top level", [], doc('<parm name="a" value="1"/>'), CSPEXC,
         ['<parm-error name="a" value="1" desc="']),
        ("integer set and value query, the devcfg forms", [
            '<wap-provisioningdoc> <characteristic type="Registry"> <characteristic type="HKLM\\Software\\Kit"'
            '  translation="filesystem" > <parm name="Count" datatype="integer" value="-7" /> </characteristic>'
            ' </characteristic> </wap-provisioningdoc>'],
         '<wap-provisioningdoc> <characteristic type="Registry"> <characteristic type="HKLM\\Software\\Kit"'
         '  translation="filesystem" > <parm-query name="Count" /> </characteristic> </characteristic>'
         ' </wap-provisioningdoc>', 0,
         '<wap-provisioningdoc><characteristic type="Registry"><characteristic type="HKLM\\Software\\Kit"'
         ' translation="filesystem"><parm name="Count" value="-7" datatype="integer"/></characteristic>'
         '</characteristic></wap-provisioningdoc>'),
        ("key query answers values with datatypes and subkeys recursively", [
            doc(reg(key("HKCU\\K", '<parm name="s" value="text &amp; &lt;more&gt;"/>',
                        '<parm name="b" datatype="boolean" value="TRUE"/>',
                        '<parm name="f" datatype="float" value="-1.5e3"/>',
                        '<parm name="m" datatype="multiplestring" value="a&#xF000;b&#xF000;"/>',
                        '<parm name="x" datatype="binary" value="AAEC/w=="/>',
                        '<parm name="n" datatype="none" value="ignored"/>',
                        key("Sub", '<parm name="i" datatype="integer" value="2147483647"/>'))))],
         doc(reg('<characteristic-query type="hkey_current_user\\k"/>')), 0,
         doc(reg('<characteristic type="hkey_current_user\\k">'
                 '<parm name="b" value="true" datatype="boolean"/><parm name="f" value="-1.5e3" datatype="float"/>'
                 '<parm name="m" value="a&#xF000;b&#xF000;" datatype="multiplestring"/>'
                 '<parm name="n" value="" datatype="none"/>'
                 '<parm name="s" value="text &amp; &lt;more&gt;" datatype="string"/>'
                 '<parm name="x" value="AAEC/w==" datatype="binary"/>'
                 '<characteristic type="Sub"><parm name="i" value="2147483647" datatype="integer"/>'
                 '</characteristic></characteristic>'))),
        ("multiplestring without the last separator gains it", [
            doc(reg(key("HKLM\\M", '<parm name="m" datatype="multiplestring" value="one&#xF000;two"/>')))],
         doc(reg(key("HKLM\\M", '<parm-query name="m"/>'))), 0,
         ['<parm name="m" value="one&#xF000;two&#xF000;" datatype="multiplestring"/>']),
        ("integer beyond 32 bits fails", [], doc(reg(key("HKLM\\I", '<parm name="v" datatype="integer"'
                                                         ' value="2147483648"/>'))), CSPEXC,
         ['<parm-error name="v" datatype="integer" value="2147483648" desc="']),
        ("integer in hexadecimal fails", [], doc(reg(key("HKLM\\I", '<parm name="v" datatype="integer"'
                                                         ' value="0x10"/>'))), CSPEXC, ['<parm-error']),
        ("unknown datatype fails", [], doc(reg(key("HKLM\\I", '<parm name="v" datatype="dword" value="1"/>'))),
         CSPEXC, ['<parm-error name="v" datatype="dword"']),
        ("bad binary fails", [], doc(reg(key("HKLM\\I", '<parm name="v" datatype="binary" value="abc"/>'))),
         CSPEXC, ['<parm-error']),
        ("unknown root key fails", [], doc(reg(key("HKXX\\Software", '<parm name="v" value="1"/>'))), CSPEXC,
         ['<characteristic-error type="HKXX\\Software"']),
        ("query of a missing key", [], doc(reg('<characteristic-query type="HKLM\\Missing"/>')), NOTFOUND,
         doc(reg('<characteristic-query-error type="HKLM\\Missing" desc="registry key does not exist"/>'))),
        ("query of a missing value", [doc(reg(key("HKLM\\Q", '<parm name="a" value="1"/>')))],
         doc(reg(key("HKLM\\Q", '<parm-query name="b"/>'))), NOTFOUND,
         doc(reg(key("HKLM\\Q", '<parm-query-error name="b" desc="registry value does not exist"/>')))),
        ("deleting a missing value", [doc(reg(key("HKLM\\Q", '<parm name="a" value="1"/>')))],
         doc(reg(key("HKLM\\Q", '<noparm name="a"/><noparm name="b"/>'))), NOTFOUND,
         ['<noparm name="a"/><noparm-error name="b" desc="']),
        ("deleting a missing key", [], doc(reg('<nocharacteristic type="HKLM\\Gone"/>')), NOTFOUND,
         ['<nocharacteristic-error type="HKLM\\Gone" desc="']),
        ("a root key cannot be deleted", [], doc(reg('<nocharacteristic type="HKLM"/>')), CSPEXC,
         ['<nocharacteristic-error type="HKLM"']),
        ("policy query of the initial device", [], doc(policy('<parm-query name="4097"/>')), 0,
         doc(policy('<parm name="4097" value="1"/>'))),
        ("negative policy values are the same 32-bit value", [doc(policy('<parm name="4098" value="-1"/>'))],
         doc(policy('<parm-query name="4098"/>')), 0, doc(policy('<parm name="4098" value="4294967295"/>'))),
        ("policy id that is not a number", [], doc(policy('<parm name="abc" value="1"/>')), CSPEXC,
         ['<parm-error name="abc" value="1" desc="']),
        ("policy value beyond 32 bits", [], doc(policy('<parm name="4098" value="4294967296"/>')), CSPEXC,
         ['<parm-error name="4098"']),
        ("query of a policy that was never set", [], doc(policy('<parm-query name="77"/>')), NOTFOUND,
         ['<parm-query-error name="77" desc="']),
        ("unknown certificate store", [], storequery("Mine"), NOTFOUND, ['<characteristic-query-error type="Mine"']),
        ("an empty store answers an empty characteristic", [], storequery("CA"), 0,
         doc('<characteristic type="CertificateStore"><characteristic type="CA"/></characteristic>')),
        ("characters above U+00FF come back as references", [],
         doc(reg(key("HKLM\\U", '<parm name="v" value="caf\u00e9 \u0100\u20ac"/>', '<parm-query name="v"/>'))), 0,
         ['value="caf\u00e9 &#x100;&#x20AC;" datatype="string"']),
    ]

    def test_documents(self):
        for i, (name, setup, document, status, expected) in enumerate(self.CASES):
            with self.subTest(i=i, case=name):
                # Each case gets a clean registry key space of its own by running on a fresh device.
                self.emu.stop()
                self.tmp.cleanup()
                self.tmp = tempfile.TemporaryDirectory()
                self.emu = Emulator(OPTS.emulator_bin, self.tmp.name)
                self.c.close()
                self.c = self.emu.client()
                self.c.init()
                for s in setup:
                    self.ok(s)
                got_status, got = self.config(document)
                self.assertEqual(got_status, status, "case %d %s: %r" % (i, name, got))
                if expected is None or isinstance(expected, str):
                    self.assertEqual(got, expected, "case %d %s" % (i, name))
                else:
                    for fragment in expected:
                        self.assertIn(fragment, got, "case %d %s" % (i, name))

    def test_failed_document_applies_nothing(self):
        self.ok(doc(reg(key("HKLM\\A", '<parm name="keep" value="old"/>'))))
        state = os.path.join(self.emu.data_dir, "device.state")
        with open(state, "rb") as f:
            before = f.read()
        # Good elements of every provider around one bad one.
        status, result = self.config(doc(
            reg(key("HKLM\\A", '<parm name="keep" value="new"/>', '<parm name="added" value="1"/>'),
                '<nocharacteristic type="HKLM\\A"/>'),
            policy('<parm name="4098" value="0"/>'),
            reg(key("HKLM\\B", '<parm name="bad" datatype="integer" value="x"/>'))))
        self.assertEqual(status, CSPEXC)
        self.assertIn('<parm-error name="bad" datatype="integer" value="x" desc="', result)
        self.assertIn('<parm name="keep" value="new"/>', result)  # the input, not an answer
        with open(state, "rb") as f:
            self.assertEqual(f.read(), before)
        result = self.ok(doc(reg('<characteristic-query type="HKLM\\A"/>'), policy('<parm-query name="4098"/>')))
        self.assertIn('<parm name="keep" value="old" datatype="string"/>', result)
        self.assertNotIn('added', result)
        self.assertIn('<parm name="4098" value="1"/>', result)

    def test_every_failing_element_gets_its_twin_and_the_first_status(self):
        status, result = self.config(doc(
            reg('<characteristic-query type="HKLM\\None"/>'),
            reg(key("HKLM\\X", '<parm name="v" datatype="float" value="nan"/>'))))
        self.assertEqual(status, NOTFOUND)
        self.assertIn("<characteristic-query-error", result)
        self.assertIn('<parm-error name="v" datatype="float" value="nan" desc="', result)

    def test_delete_key_removes_subtree_and_names_are_case_insensitive(self):
        self.ok(doc(reg(key("HKLM\\Software\\Vendor\\App", '<parm name="Path" value="\\Windows"/>'))))
        self.assertIn('<parm name="Path" value="\\Windows" datatype="string"/>',
                      self.ok(doc(reg(key("hklm\\SOFTWARE\\vendor\\app", '<parm-query name="PATH"/>')))))
        self.ok(doc(reg('<nocharacteristic type="HKEY_LOCAL_MACHINE\\software\\VENDOR"/>')))
        status, _ = self.config(doc(reg('<characteristic-query type="HKLM\\Software\\Vendor\\App"/>')))
        self.assertEqual(status, NOTFOUND)
        self.assertIn('<characteristic type="HKLM\\Software"/>',
                      self.ok(doc(reg('<characteristic-query type="HKLM\\Software"/>'))))


class CertificateTest(Device):
    def setUp(self):
        super().setUp()
        self.cert = certificate_bytes(self.tmp.name)
        self.thumb = hashlib.sha1(self.cert).hexdigest()

    def test_add_then_query_reports_the_certificate(self):
        self.ok(certadd("Root", self.cert, role="-1"))
        result = self.ok(storequery("root"))
        self.assertIn('<characteristic type="%s">' % self.thumb.upper(), result)
        self.assertIn('<parm name="EncodedCertificate" value="%s"/>' % base64.b64encode(self.cert).decode(), result)
        self.assertIn('<parm name="Role" value="-1"/>', result)
        self.assertIn('<parm name="IssuedBy" value="Test Device CA"/>', result)
        self.assertIn('<parm name="IssuedTo" value="Test Device CA"/>', result)
        self.assertRegex(result, r'<parm name="ValidFrom" value="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"/>')
        self.assertIn('<parm name="TemplateName" value=""/>', result)
        # Other stores are untouched.
        self.assertNotIn(self.thumb.upper(), self.ok(storequery("CA")))

    def test_rejected_certificates(self):
        junk = b"not a certificate at all"
        cases = [
            ("thumbprint of other bytes", certadd("CA", self.cert, thumb="00" * 20), "<characteristic-error type="),
            ("upper-case thumbprint is the same", certadd("CA", self.cert, thumb=self.thumb.upper()), None),
            ("bytes that are no certificate", certadd("CA", junk), '<parm-error name="EncodedCertificate"'),
            ("certificate with trailing bytes", certadd("CA", self.cert + b"\0"), '<parm-error name="EncodedCertificate"'),
            ("bad base64", certadd("CA", self.cert, encoded="!!!!"), '<parm-error name="EncodedCertificate"'),
            ("bad role", certadd("CA", self.cert, role="x"), '<parm-error name="Role"'),
            ("unknown store", certadd("Trash", self.cert), '<characteristic-error type="Trash"'),
        ]
        for name, document, fragment in cases:
            with self.subTest(case=name):
                status, result = self.config(document)
                if fragment is None:
                    self.assertEqual(status, 0, result)
                else:
                    self.assertNotEqual(status, 0)
                    self.assertIn(fragment, result)


class PolicyTest(Device):
    def setUp(self):
        super().setUp()
        self.cert = certificate_bytes(self.tmp.name)

    def put(self, client, path, data):
        handle, err = client.create(path)
        self.assertNotIn(handle, (0, 0xFFFFFFFF), err)
        client.write(handle, data)
        self.assertEqual(client.close_handle(handle)[0], 0)

    def test_restricted_role_refuses_policies_and_privileged_store(self):
        self.put(self.c, "\\Windows\\Tavrix.dll", b"DEVLIB 1\nversion 23\nexport TXGetVersion version\n")
        self.ok(doc(policy('<parm name="4097" value="2"/>')))
        status, result = self.config(doc(policy('<parm name="4098" value="0"/>')))
        self.assertEqual(status, DENIED)
        self.assertIn('<parm-error name="4098" value="0" desc="access denied', result)
        status, result = self.config(certadd("Privileged Execution Trust Authorities", self.cert))
        self.assertEqual(status, DENIED)
        self.assertIn("<characteristic-error type=\"%s\"" % hashlib.sha1(self.cert).hexdigest(), result)
        self.ok(certadd("Unprivileged Execution Trust Authorities", self.cert))
        self.assertIn('value="2"', self.ok(doc(policy('<parm-query name="4097"/>'))))
        self.assertEqual(self.c.invoke("\\Windows\\Tavrix.dll", "TXGetVersion"), (E_FAIL, 5))
        self.assertEqual(self.c.invoke("\\Windows\\Missing.dll", "TXGetVersion"), (E_FAIL, 2))

    def test_locked_device_refuses_connections_until_policies_are_reset(self):
        self.ok(doc(policy('<parm name="4097" value="0"/>')))
        # The connection that locked the device keeps working; new ones are refused.
        self.ok(doc(policy('<parm-query name="4097"/>')))
        with self.emu.client() as other:
            self.assertEqual(other.init(), DENIED)
        self.c.close()
        self.emu.restart()
        with self.emu.client() as other:
            self.assertEqual(other.init(), DENIED)
        self.emu.restart(["--reset-policies"])
        self.c = self.emu.client()
        self.assertEqual(self.c.init(), 0)
        self.assertIn('value="1"', self.ok(doc(policy('<parm-query name="4097"/>'))))


class DeviceFilesTest(Device):
    def test_file_write_and_library_invoke(self):
        self.assertEqual(self.c.attributes("\\"), (0x10, 0))
        self.assertEqual(self.c.attributes("\\WINDOWS"), (0x10, 0))
        self.assertEqual(self.c.attributes("\\Windows\\tavrix.dll"), (0xFFFFFFFF, 2))
        self.assertEqual(self.c.attributes("\\NoDir\\tavrix.dll"), (0xFFFFFFFF, 3))
        self.assertEqual(self.c.invoke("\\Windows\\Tavrix.dll", "TXGetVersion"), (E_FAIL, 2))
        handle, err = self.c.create("\\windows\\Tavrix.dll")
        self.assertNotEqual(handle, 0, err)
        self.assertEqual(self.c.write(handle, b"DEVLIB 1\r\nversion 23\r\n")[:2], (0, 22))
        self.assertEqual(self.c.write(handle, b"export TXGetVersion version\r\nexport TXFail 0x80004005\r\n")[0], 0)
        # Not visible before it is closed, durable once it is.
        self.assertEqual(self.c.attributes("\\Windows\\Tavrix.dll")[0], 0xFFFFFFFF)
        self.assertEqual(self.c.close_handle(handle)[0], 0)
        self.assertEqual(self.c.close_handle(handle), (E_FAIL, 6))
        self.assertEqual(self.c.attributes("\\Windows\\TAVRIX.DLL")[0], 0x20)
        # A call that succeeds leaves the last error as it was.
        self.assertEqual(self.c.invoke("\\WINDOWS\\tavrix.dll", "TXGetVersion"), (23, 6))
        self.assertEqual(self.c.invoke("\\Windows\\Tavrix.dll", "TXFail")[0], E_FAIL)
        self.assertEqual(self.c.invoke("\\Windows\\Tavrix.dll", "txgetversion"), (E_FAIL, 127))
        # Create-always replaces; a directory cannot be created over.
        handle, _ = self.c.create("\\Windows\\Tavrix.dll")
        self.c.write(handle, b"garbage")
        self.c.close_handle(handle)
        self.assertEqual(self.c.invoke("\\Windows\\Tavrix.dll", "TXGetVersion"), (E_FAIL, 193))
        self.assertEqual(self.c.create("\\Windows"), (0, 5))
        self.assertEqual(self.c.create("\\Windows\\x", access=GENERIC_READ), (0, 50))

    def test_paths_never_leave_the_device_root(self):
        outside = os.path.join(self.tmp.name, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("not the device's")
        with open(os.path.join(outside, "lib.dll"), "w") as f:
            f.write("DEVLIB 1\nversion 23\nexport TXGetVersion version\n")
        root = os.path.join(self.emu.data_dir, "root")
        os.symlink(outside, os.path.join(root, "Windows", "link"))
        bad = ["..\\x", "\\..\\x", "\\Windows\\..\\..\\x", "\\.\\x", "/etc/passwd", "\\Windows/../../x",
               "C:\\x", "\\C:\\x", "\\a\x00b", "\\a\x01b", "\\" + "a" * 256, "\\" + "a\\" * 200,
               "\\Windows\\x:stream", "", "x"]
        for path in bad:
            with self.subTest(path=path):
                self.assertEqual(self.c.attributes(path), (0xFFFFFFFF, 123))
                self.assertEqual(self.c.create(path), (0, 123))
                self.assertEqual(self.c.invoke(path, "TXGetVersion"), (E_FAIL, 123))
        # A link planted in the device root is not followed, as the last component or on the way.
        self.assertEqual(self.c.attributes("\\Windows\\link")[0], 0xFFFFFFFF)
        self.assertEqual(self.c.attributes("\\Windows\\link\\secret.txt"), (0xFFFFFFFF, 3))
        self.assertEqual(self.c.invoke("\\Windows\\link\\lib.dll", "TXGetVersion"), (E_FAIL, 2))
        handle, err = self.c.create("\\Windows\\link\\x")
        self.assertEqual((handle, err), (0, 3))
        # A directory swapped for a link while a file in it is open: the file still goes into the directory
        # it was created in.
        os.mkdir(os.path.join(root, "Dir"))
        handle, err = self.c.create("\\Dir\\moved.txt")
        self.assertNotEqual(handle, 0, err)
        os.rename(os.path.join(root, "Dir"), os.path.join(root, "Old"))
        os.symlink(outside, os.path.join(root, "Dir"))
        self.assertEqual(self.c.write(handle, b"inside")[0], 0)
        self.assertEqual(self.c.close_handle(handle)[0], 0)
        self.assertEqual(sorted(os.listdir(outside)), ["lib.dll", "secret.txt"])
        with open(os.path.join(root, "Old", "moved.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inside")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["devemu.log", "devemu.stderr", "device", "outside"])

    def test_a_directory_name_and_a_file_name_always_make_a_path(self):
        # A run of backslashes is one separator and a trailing one changes nothing: whatever form of a
        # directory's name the device accepts, that name, a backslash and a file name is a path in it.
        self.assertEqual(self.c.attributes("\\"), (0x10, 0))
        cases = [("\\", "top.txt", []), ("\\Windows", "a.txt", ["Windows"]),
                 ("\\windows\\", "b.txt", ["Windows"]), ("\\\\Windows\\\\", "c.txt", ["Windows"])]
        for directory, name, where in cases:
            with self.subTest(directory=directory):
                self.assertEqual(self.c.attributes(directory), (0x10, 0))
                handle, err = self.c.create(directory + "\\" + name)
                self.assertNotEqual(handle, 0, err)
                self.assertEqual(self.c.close_handle(handle)[0], 0)
                self.assertTrue(os.path.isfile(os.path.join(self.emu.data_dir, "root", *where, name)))
                self.assertEqual(self.c.attributes(directory + "\\" + name + "\\")[0], 0x20)
        self.assertEqual(self.c.attributes("\\\\server\\share\\x"), (0xFFFFFFFF, 3))

    def test_a_file_being_written_holds_its_name(self):
        # Two clients creating the same new file: the second loses, as with a file that exists; a create
        # that would replace it while it is open is a sharing violation.
        with self.emu.client() as other:
            other.init()
            handle, err = self.c.create("\\Windows\\new.txt", creation=CREATE_NEW)
            self.assertNotEqual(handle, 0, err)
            self.assertEqual(other.create("\\WINDOWS\\NEW.TXT", creation=CREATE_NEW), (0, 80))
            self.assertEqual(other.create("\\Windows\\new.txt"), (0, 32))
            self.assertEqual(self.c.write(handle, b"first")[0], 0)
            self.assertEqual(self.c.close_handle(handle)[0], 0)
            self.assertEqual(other.create("\\Windows\\New.txt", creation=CREATE_NEW), (0, 80))
            handle, err = other.create("\\Windows\\New.txt")
            self.assertNotEqual(handle, 0, err)
            other.write(handle, b"second")
            self.assertEqual(other.close_handle(handle)[0], 0)
        self.assertEqual(os.listdir(os.path.join(self.emu.data_dir, "root", "Windows")), ["new.txt"])
        with open(os.path.join(self.emu.data_dir, "root", "Windows", "new.txt"), "rb") as f:
            self.assertEqual(f.read(), b"second")

    def test_open_files_are_capped_per_connection_and_in_all(self):
        # 16 per connection, 128 on the device: past either a create fails with 4 (too many open files);
        # the device's other calls go on, and a closed file gives its place back.
        clients = [self.c] + [self.emu.client() for _ in range(8)]
        try:
            for c in clients[1:]:
                self.assertEqual(c.init(), 0)
            handles = []
            for n, c in enumerate(clients[:8]):
                for i in range(16):
                    handle, err = c.create("\\Windows\\f%d-%d.bin" % (n, i))
                    self.assertNotEqual(handle, 0, (n, i, err))
                    handles.append((c, handle))
                if n == 0:
                    self.assertEqual(c.create("\\Windows\\one-too-many.bin"), (0, 4))
            self.assertEqual(clients[8].create("\\Windows\\past-the-total.bin"), (0, 4))
            self.ok(doc(reg(key("HKLM\\Files", '<parm name="still" value="stored"/>'))))
            c, handle = handles.pop()
            self.assertEqual(c.close_handle(handle)[0], 0)
            handle, err = clients[8].create("\\Windows\\now-there-is-room.bin")
            self.assertNotEqual(handle, 0, err)
        finally:
            for c in clients[1:]:
                c.close()


class StartupFaultTest(Device):
    extra_args = ("--fault", "fail 1 0x80042001 doc", "--fault", "delay 0")

    def test_fault_given_at_start_applies_to_the_first_call(self):
        status, result = self.config(doc(reg(key("HKLM\\F", '<parm name="a" value="1"/>'))))
        self.assertEqual((status, result), (0x80042001, doc(reg(key("HKLM\\F", '<parm name="a" value="1"/>')))))
        status, _ = self.config(doc(reg('<characteristic-query type="HKLM\\F"/>')))
        self.assertEqual(status, NOTFOUND)  # the failed call applied nothing
        self.assertEqual(self.emu.configs()[0]["fault"], "fail")

    def test_malformed_fault_stops_the_start(self):
        with self.assertRaises(RuntimeError):
            Emulator(OPTS.emulator_bin, self.tmp.name, extra_args=["--fault", "explode"], data_dir=os.path.join(self.tmp.name, "other"))


class StateTest(Device):
    def test_a_change_whose_directory_flush_fails_leaves_no_trace(self):
        # The state file is renamed into place, then its directory's flush fails: the call fails, and
        # neither the running device nor one started again after kill -9 has the change.
        cert = certificate_bytes(self.tmp.name)
        cases = [("registry value", doc(reg(key("HKLM\\Sync", '<parm name="v" value="new"/>'))),
                  doc(reg('<characteristic-query type="HKLM\\Sync"/>')), 'value="new"'),
                 ("certificate", certadd("CA", cert), storequery("CA"), hashlib.sha1(cert).hexdigest().upper())]
        for name, change, query, mark in cases:
            with self.subTest(case=name):
                self.emu.inject("failsync 1")
                status, _ = self.config(change)
                self.assertEqual(status, 0x80042008)
                _, answer = self.config(query)
                self.assertNotIn(mark, answer or "")
                self.c.close()
                self.emu.kill9()
                self.emu.restart()
                self.c = self.emu.client()
                self.assertEqual(self.c.init(), 0)
                _, answer = self.config(query)
                self.assertNotIn(mark, answer or "")
                self.assertIn(mark, self.ok(change) + self.ok(query))

    def test_a_lost_state_beside_certificates_stops_the_start(self):
        self.ok(certadd("Root", certificate_bytes(self.tmp.name)))
        self.c.close()
        self.emu.stop()
        os.remove(os.path.join(self.emu.data_dir, "device.state"))
        with self.assertRaises(RuntimeError):
            self.emu.start()
        with open(os.path.join(self.tmp.name, "devemu.stderr"), encoding="latin-1") as f:
            self.assertIn("device.state is missing while", f.read())
        self.assertEqual(len(os.listdir(os.path.join(self.emu.data_dir, "certs"))), 1)
        self.emu.proc.stdout.close()
        self.emu.stderr.close()
        self.emu.proc = None
        # With the certificates moved away it is a fresh device.
        os.rename(os.path.join(self.emu.data_dir, "certs"), os.path.join(self.tmp.name, "kept-certs"))
        self.emu.start()
        self.c = self.emu.client()
        self.assertEqual(self.c.init(), 0)

    def test_the_registry_stays_within_its_quota(self):
        # 16 MiB of names and data: a change that would pass it is not stored; one that shrinks it is.
        big = "x" * (10 << 20)
        self.ok(doc(reg(key("HKLM\\Big", '<parm name="a" value="%s"/>' % big))))
        status, _ = self.config(doc(reg(key("HKLM\\Big", '<parm name="b" value="%s"/>' % big))))
        self.assertEqual(status, 0x80042008)
        self.ok(doc(reg(key("HKLM\\Big", '<noparm name="a"/>'))))
        self.ok(doc(reg(key("HKLM\\Big", '<parm name="b" value="%s"/>' % big))))
        self.assertNotIn('name="a"', self.ok(doc(reg(key("HKLM\\Big", '<parm-query name="b"/>')))))


class ControlTest(unittest.TestCase):
    def test_control_commands_need_the_option(self):
        with tempfile.TemporaryDirectory() as tmp:
            with Emulator(OPTS.emulator_bin, tmp, control=False) as emu:
                with self.assertRaises(ValueError):
                    emu.inject("fail 4294967295 0 doc")
                with emu.client() as c:
                    self.assertEqual(c.init(), 0)
                    document = doc(policy('<parm name="30000" value="1"/>'))
                    self.assertEqual(c.config(document)[:2], (0, document))
                    self.assertIn('value="1"', c.config(doc(policy('<parm-query name="30000"/>')))[1])
                self.assertEqual([e["ok"] for e in emu.log_entries() if e["call"] == "control"], [0])


class FramesTest(Device):
    def raw(self, data, close_write=False):
        """Sends bytes on a fresh connection; True when the emulator then closed it."""
        s = socket.create_connection(("127.0.0.1", self.emu.port), timeout=10)
        s.sendall(data)
        if close_write:
            s.shutdown(socket.SHUT_WR)
        closed = False
        try:
            while not closed:  # answers to valid frames before the bad one may come first
                closed = s.recv(100) == b""
        except ConnectionResetError:
            closed = True
        s.close()
        return closed

    def test_bad_frames_close_only_their_connection(self):
        init = request_frame(OP_INIT, 1)[4:]
        cases = [
            ("oversized length", struct.pack("<I", 0xFFFFFFFF) + b"x", False),
            ("truncated frame", struct.pack("<I", 100) + b"short", True),
            ("truncated length", b"\x05\x00", True),
            ("blob longer than the frame", struct.pack("<I", len(init)) + init[:-4] + struct.pack("<I", 1000),
             False),
            ("trailing bytes", struct.pack("<I", len(init) + 1) + init + b"!", False),
            ("call before init", struct.pack("<I", len(init)) + bytes([2]) + init[1:], False),
            ("unknown operation", struct.pack("<I", len(init)) + init + struct.pack("<I", len(init)) + bytes([9]) +
             init[1:], False),
        ]
        for name, data, half in cases:
            with self.subTest(case=name):
                self.assertTrue(self.raw(data, half))
        # The emulator still serves, on the old connection and on new ones.
        self.assertEqual(self.ok(doc()), doc())
        with self.emu.client() as other:
            self.assertEqual(other.init(), 0)
        reasons = [e["reason"] for e in self.emu.log_entries() if e["call"] == "badframe"]
        self.assertGreaterEqual(len(reasons), len(cases) - 2)


    def test_connections_past_the_limit_are_closed_and_slots_come_back(self):
        # With this test's own client, 64 connections are open: the emulator's limit.
        held = [socket.create_connection(("127.0.0.1", self.emu.port), timeout=10) for _ in range(63)]
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:  # until the emulator has taken all of them
                if sum(1 for e in self.emu.log_entries() if e["call"] == "connect") >= 64:
                    break
                time.sleep(0.05)
            self.assertTrue(self.raw(b""), "a connection past the limit must be closed at once")
            self.assertTrue(any(e["call"] == "refused" for e in self.emu.log_entries()))
        finally:
            for s in held:
                s.close()
        deadline = time.monotonic() + 10
        while True:  # the slots free up as the emulator sees the closed connections
            with self.emu.client() as c:
                if c.init() == 0:
                    break
            self.assertLess(time.monotonic(), deadline, "slots did not come back")
            time.sleep(0.1)


class ConcurrencyAndDurabilityTest(Device):
    def test_several_clients_at_once(self):
        errors = []

        def worker(n):
            try:
                with self.emu.client() as c:
                    c.init()
                    for i in range(20):
                        s, r, _ = c.config(doc(reg(key("HKLM\\C%d" % n, '<parm name="v%d" value="%d"/>' % (i, i)))))
                        if s != 0:
                            errors.append(r)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
        threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for n in range(6):
            self.assertEqual(self.ok(doc(reg('<characteristic-query type="HKLM\\C%d"/>' % n))).count("<parm "), 20)

    def test_too_deep_keys_and_nesting_are_refused_and_the_device_restarts(self):
        # The deepest key the stored state takes is 512 names below its root key, whether the names come in
        # one path or in nested characteristics; a deeper one once made the next start fail ("bad registry").
        deepest = "HKLM" + "\\k" * 512
        self.ok(doc(reg(key(deepest, '<parm name="v" value="deep"/>'))))
        for document in (doc(reg(key(deepest + "\\more", '<parm name="v" value="1"/>'))),
                         doc(reg(key("HKLM" + "\\k" * 500, key("\\".join(["n"] * 13))))),
                         doc(reg(key("HKLM" + "\\k" * 200000, '<parm name="v" value="1"/>')))):
            status, result = self.config(document)
            self.assertEqual(status, CSPEXC)
            self.assertIn('desc="registry key path too deep"', result)
        self.emu.kill9()
        self.emu.restart()
        self.c = self.emu.client()
        self.assertEqual(self.c.init(), 0)
        self.assertIn('value="deep"', self.ok(doc(reg(key(deepest, '<parm-query name="v"/>')))))
        # The same depth written as nested characteristics is taken; nesting far beyond it (it once
        # overflowed the emulator's stack) is refused as bad XML, and the emulator goes on serving.
        nested = doc(reg(key("HKLM", '<characteristic type="n">' * 512 + '<parm name="v" value="nested"/>' +
                             "</characteristic>" * 512)))
        self.ok(nested)
        status, _ = self.config(doc(reg(key("HKLM", '<characteristic type="n">' * 100000 +
                                            "</characteristic>" * 100000))))
        self.assertEqual(status, BAD_XML)
        self.assertIn('value="nested"', self.ok(doc(reg(key("HKLM" + "\\n" * 512, '<parm-query name="v"/>')))))

    def test_a_document_holds_at_most_65536_elements(self):
        # The root and two characteristics are three of them: 65533 values fit, one more does not.
        def values(n):
            return doc(reg(key("HKLM\\Many", "".join('<parm name="v%d" value="1"/>' % i for i in range(n)))))
        status, _ = self.config(values(65533))
        self.assertEqual(status, 0)
        status, result = self.config(values(65534))
        self.assertEqual((status, result), (BAD_XML, None))

    def test_kill9_during_a_stream_of_changes_loses_nothing_acknowledged(self):
        acknowledged = []
        stop = threading.Event()

        def writer():
            try:
                with self.emu.client() as c:
                    c.init()
                    i = 0
                    while not stop.is_set():
                        s, _, _ = c.config(doc(reg(key("HKLM\\Stream", '<parm name="v%d" datatype="integer"'
                                                        ' value="%d"/>' % (i, i)))))
                        if s == 0:
                            acknowledged.append(i)
                        i += 1
            except (ConnectionError, OSError, struct.error):
                pass
        t = threading.Thread(target=writer)
        t.start()
        handle, _ = self.c.create("\\Windows\\closed.bin")
        self.c.write(handle, b"kept")
        self.c.close_handle(handle)
        handle, _ = self.c.create("\\Windows\\open.bin")
        self.c.write(handle, b"never closed")
        time.sleep(0.6)
        self.emu.kill9()
        stop.set()
        t.join()
        self.assertGreater(len(acknowledged), 5)
        self.emu.restart()
        self.c = self.emu.client()
        self.assertEqual(self.c.init(), 0)
        result = self.ok(doc(reg('<characteristic-query type="HKLM\\Stream"/>')))
        for i in acknowledged:
            self.assertIn('<parm name="v%d" value="%d" datatype="integer"/>' % (i, i), result)
        self.assertEqual(self.c.attributes("\\Windows\\closed.bin")[0], 0x20)
        self.assertEqual(self.c.attributes("\\Windows\\open.bin")[0], 0xFFFFFFFF)
        self.assertEqual(os.listdir(os.path.join(self.emu.data_dir, "spool")), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + _)
