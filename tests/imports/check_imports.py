#!/usr/bin/env python3
"""check_imports.py - checks Windows binaries against the oldest Windows the kit supports: every function in
their import tables must be on the list of functions that Windows XP SP3's system DLLs export (or that the
desktop's Remote API library offers), and the PE headers must not ask for a newer Windows. Portable test
code (reads the binaries through the mingw objdump).

Usage: check_imports.py --objdump OBJDUMP --list LIST [--forbid DLL]... BINARY...
Prints one line per import that is not on the list, or that comes from a DLL given with --forbid (one the
binaries must not load at start), and ends with 1 if there is any."""
import argparse
import re
import subprocess
import sys

MAX_VERSION = (5, 1)  # Windows XP


def read_list(path):
    """The allowed (dll, function) pairs; every entry must say where it was checked."""
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) < 3:
                raise SystemExit("%s:%d: an entry is DLL FUNCTION SOURCE, where SOURCE says where it was "
                                 "checked: %r" % (path, number, line))
            allowed.add((fields[0].lower(), fields[1]))
    return allowed


def read_binary(objdump, path):
    """The imports as (dll, function) pairs, and the PE header's OS and subsystem versions."""
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    imports = []
    dll = None
    versions = {}
    for line in out.splitlines():
        m = re.match(r"^(Major|Minor)(OSystem|Subsystem)Version\s+(\d+)", line)
        if m:
            versions[m.group(1) + m.group(2)] = int(m.group(3))
            continue
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        if dll is None:
            continue
        if not line.strip():
            dll = None
            continue
        # "\t<rva>\t <hint>  <name>"; an import by ordinal shows "<none>" for the name.
        m = re.match(r"^\s+[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if m:
            name = m.group(2)
            imports.append((dll, name if name != "<none>" else "#" + m.group(1)))
    os_version = (versions.get("MajorOSystem", 0), versions.get("MinorOSystem", 0))
    subsystem = (versions.get("MajorSubsystem", 0), versions.get("MinorSubsystem", 0))
    return imports, os_version, subsystem


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--objdump", required=True)
    p.add_argument("--list", required=True)
    p.add_argument("--forbid", action="append", default=[])
    p.add_argument("binaries", nargs="+")
    args = p.parse_args()
    allowed = read_list(args.list)
    problems = 0
    for path in args.binaries:
        imports, os_version, subsystem = read_binary(args.objdump, path)
        if not imports:
            print("%s: no import table found" % path)
            problems += 1
        forbidden = {dll.lower() for dll in args.forbid}
        for dll, name in imports:
            if (dll, name) not in allowed:
                print("%s: imports %s %s, which is not on the list" % (path, dll, name))
                problems += 1
            if dll in forbidden:
                print("%s: imports %s %s, from a DLL it must not load at start" % (path, dll, name))
                problems += 1
        for what, version in (("OS", os_version), ("subsystem", subsystem)):
            if version > MAX_VERSION:
                print("%s: the PE header's %s version is %d.%d, newer than %d.%d" % ((path, what) + version +
                                                                                    MAX_VERSION))
                problems += 1
        print("%s: %d imports, OS %d.%d, subsystem %d.%d" % ((path, len(imports)) + os_version + subsystem))
    print("%d problems" % problems)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
