"""wndlist_json.py - end-to-end tests of wndlist's JSON document and filters: every document parses with Python's
json; the desktops of wndlistholder (a fixture with awkward texts, a chain of 200 windows) as documents; unknown
arguments and bad filter values; under Wine, the windows of a second process (the holder) with their class name,
image path and properties rendered from the holder's memory. Portable test code (Linux host; the Windows build
runs under Wine).
"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import WINE_RUN, test_options  # noqa: E402

ARGS = None
# The fixture's title as the document must give it: the unpaired surrogate as U+FFFD.
TITLE = 'q"uote\\ \x01\x1f\t lone \ufffd smile \U0001F600 end'


def program(name):
    return os.path.join(ARGS.bin, name + (".exe" if ARGS.wine else ""))


def command(name, *args):
    return ([WINE_RUN] if ARGS.wine else []) + [program(name)] + list(args)


def run(name, *args, timeout=120):
    """Runs a program; its exit code and its standard output and error as bytes."""
    done = subprocess.run(command(name, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def document(name, *args):
    code, out, err = run(name, *args)
    if code != 0:
        raise AssertionError("%s %s ended with %d: %s" % (name, args, code, err.decode("latin-1")))
    # Python's json parses the document, strictly: its text is UTF-8, each string properly escaped.
    return json.loads(out.decode("utf-8"))


def windows(doc):
    """Every window of a document with its parent's handle (None at the top), depth first."""
    found = []
    stack = [(w, None, 0) for w in reversed(doc["windows"])]
    while stack:
        w, parent, depth = stack.pop()
        found.append((w, parent, depth))
        stack.extend((c, w["handle"], depth + 1) for c in reversed(w["children"]))
    return found


class JsonDocumentTest(unittest.TestCase):
    def test_the_fixture_desktop_parses_with_its_texts_intact(self):
        doc = document("wndlistholder", "--print", "fixture")
        tops = [w for w, parent, _ in windows(doc) if w["class"] == "KitHolderClass"]
        self.assertEqual(1, len(tops), doc)
        top = tops[0]
        self.assertEqual(TITLE, top["title"])
        self.assertEqual(["holder child"], [c["title"] for c in top["children"]])
        props = {p["name"]: p for p in top["properties"]}
        self.assertEqual({"holdertext", "holderwide", "holderguard", 'holder"name\x01'}, set(props))
        self.assertEqual(("text", "only the holder has this text", "self"),
                         (props["holdertext"]["rendering"], props["holdertext"]["text"],
                          props["holdertext"]["rendered_from"]))
        self.assertEqual(("widetext", "wide in the holder"),
                         (props["holderwide"]["rendering"], props["holderwide"]["text"]))
        # The guard page is never touched: no text from it, and the run ends.
        self.assertEqual("number", props["holderguard"]["rendering"])
        self.assertEqual(5, props['holder"name\x01']["value"])
        self.assertEqual("01020304", top["window_extra"])
        self.assertEqual([], doc["errors"])

    def test_a_chain_of_200_windows_nests_200_deep_each_window_once(self):
        doc = document("wndlistholder", "--print", "chain")
        chain = [(w, parent, depth) for w, parent, depth in windows(doc) if w["title"] == "holder chain"]
        self.assertEqual(200, len(chain))
        self.assertEqual(200, len({w["handle"] for w, _, _ in chain}))
        self.assertEqual(list(range(200)), sorted(depth for _, _, depth in chain))
        for (w, parent, _), (above, _, _) in zip(chain[1:], chain):
            self.assertEqual(above["handle"], parent)

    def test_wndlist_alone_writes_one_document(self):
        doc = document("wndlist", "--json")
        self.assertEqual(["windows", "local_atoms", "global_atoms", "errors"], list(doc))
        names = {a["name"] for a in doc["global_atoms"]}
        self.assertIn("Button", names)
        for a in doc["local_atoms"] + doc["global_atoms"]:
            self.assertTrue(a["atom"] == 0 or a["atom"] >= 0xC000 or a["name"] != "#%d" % a["atom"], a)

    def test_unknown_arguments_change_nothing(self):
        if ARGS.wine:
            # Under Wine the desktop is shared with the tests that run alongside, and each run's class records
            # hold cursor handles of its own: two runs differ whatever their arguments.
            self.skipTest("two listings of a Wine desktop differ anyway")
        code, plain, _ = run("wndlist")
        self.assertEqual(0, code)
        for extra in (["--frobnicate"], ["x", "-json", "/pid"]):
            code, out, _ = run("wndlist", *extra)
            self.assertEqual(0, code, extra)
            self.assertEqual(plain, out, extra)

    def test_bad_filter_values_are_refused_with_a_message(self):
        cases = [
            (["--pid", "nope"], "--pid takes a process id"),
            (["--json", "--pid"], "--pid needs a process id"),
            (["--class"], "--class needs a class name"),
        ]
        for args, message in cases:
            code, out, err = run("wndlist", *args)
            self.assertEqual(1, code, args)
            self.assertEqual(b"", out, args)
            self.assertIn(message, err.decode("latin-1"), args)


class SecondProcessTest(unittest.TestCase):
    """Under Wine the holder keeps its windows while wndlist lists them from another process."""

    def setUp(self):
        if not ARGS.wine:
            self.skipTest("the stand-in desktop belongs to one process")
        self.holder = subprocess.Popen(command("wndlistholder", "--hold"), stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_holder)
        line = self.holder.stdout.readline().decode("ascii").split()
        self.assertEqual("ready", line[0] if line else None, "the holder did not make its windows")
        self.pid = int(line[1])

    def stop_holder(self):
        if self.holder.poll() is None:
            self.holder.kill()
            self.holder.communicate()

    def tearDown(self):
        out, _ = self.holder.communicate(timeout=60)
        self.assertEqual(b"guard kept", out.strip(), "no reader touched the holder's guard page")

    def holder_top(self, doc):
        tops = [w for w, _, _ in windows(doc) if w["pid"] == self.pid and w["class"] == "KitHolderClass"]
        self.assertEqual(1, len(tops), json.dumps(doc)[:3000])
        return tops[0]

    def test_a_window_of_another_process_with_its_class_image_and_memory(self):
        top = self.holder_top(document("wndlist", "--json"))
        self.assertEqual(TITLE, top["title"])
        self.assertTrue(top["image"].lower().endswith("\\wndlistholder.exe"), top["image"])
        self.assertEqual(["holder child"], [c["title"] for c in top["children"]])
        self.assertEqual("Button", top["children"][0]["class"])
        props = {p["name"]: p for p in top["properties"]}
        self.assertEqual(("text", "only the holder has this text", "owner"),
                         (props["holdertext"]["rendering"], props["holdertext"]["text"],
                          props["holdertext"]["rendered_from"]))
        self.assertEqual(("widetext", "wide in the holder", "owner"),
                         (props["holderwide"]["rendering"], props["holderwide"]["text"],
                          props["holderwide"]["rendered_from"]))
        self.assertEqual(("number", "owner"),
                         (props["holderguard"]["rendering"], props["holderguard"]["rendered_from"]))
        self.assertEqual("01020304", top["window_extra"])
        self.assertEqual([], top["errors"])

    def test_filters_of_both_outputs_on_another_process(self):
        doc = document("wndlist", "--json", "--pid", str(self.pid))
        self.assertTrue(doc["windows"])
        self.assertEqual({self.pid}, {w["pid"] for w, _, _ in windows(doc)})
        self.holder_top(doc)

        doc = document("wndlist", "--json", "--class", "kitholderCLASS")
        self.assertEqual([], self.holder_top(doc)["children"], "the child is not of the class")

        code, out, _ = run("wndlist", "--class", "KITHOLDERCLASS", "--title", "SMILE")
        text = out.decode("latin-1")
        self.assertEqual(0, code)
        self.assertIn("pid=%08x" % self.pid, text)
        self.assertIn(" : class -noclassinfo-", text, "the listing's class lookup still cannot see it")
        self.assertNotIn("'holder child'", text)
        self.assertNotIn("'Default IME'", text)
        self.assertIn("------------------------global atoms:", text)


def main():
    global ARGS
    ARGS, rest = test_options()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
