#!/usr/bin/env python3
"""The other formats through the DLL as a host loads it, against the native build on the same
files: corvel-dump.exe (this build's, with its Corvel.DLL) and the native corvel-dump must give
the same records for every file of tests/data/formats, with the settings off (GDI+ alone: for
TIFF and PNG, Wine's GDI+ beside the stand-in's) and with --formats=all --metadata=all (the
folder walk then takes every format's extensions).

formats_dump.py WINE_RUN DUMP_EXE DLL FORMATS_DIR NATIVE_DUMP
  Without the native build (NATIVE_DUMP missing) the test is skipped (exit 77), unless
  CORVEL_SIDE_BY_SIDE_REQUIRED is set.
"""
import json
import os
import subprocess
import sys

SKIP = 77


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def records(command):
    done = subprocess.run(command, capture_output=True, text=True, encoding="utf-8", timeout=600)
    out = {}
    for line in done.stdout.splitlines():
        if not line.strip():
            continue
        record = json.loads(line)
        name = record.pop("file").replace("\\", "/").rsplit("/", 1)[-1]
        out[name] = record
    return done.returncode, out, done.stderr


def main():
    wine_run, dump_exe, dll, folder, native = sys.argv[1:6]
    if not os.path.exists(native):
        print("no native build at %s" % native, file=sys.stderr)
        return 1 if os.environ.get("CORVEL_SIDE_BY_SIDE_REQUIRED") else SKIP
    files = sorted(f for f in os.listdir(folder) if not f.endswith((".sh", ".md")))
    failures = []
    ways = [
        ("settings off", ["--metadata=tags", "--formats="], [os.path.join(folder, f) for f in files if
                                                              f.endswith((".tif", ".png", ".dng"))]),
        ("--formats=all --metadata=all", ["--formats=all", "--metadata=all"], [folder]),
    ]
    for name, options, paths in ways:
        rc_native, expected, err_native = records([native, "--json", *options, *paths])
        rc, got, err = records([wine_run, dump_exe, "--json", "--module", windows_path(dll), *options,
                                *[windows_path(p) for p in paths]])
        if rc != rc_native or not got:
            failures.append("%s: exit %d (native %d): %s" % (name, rc, rc_native, err.strip()[-400:]))
        for f in sorted(set(expected) | set(got)):
            if expected.get(f) != got.get(f):
                failures.append("%s: %s differs\n  native:  %s\n  windows: %s" % (name, f, expected.get(f), got.get(f)))
        print("%s: %d files compared" % (name, len(got)))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
