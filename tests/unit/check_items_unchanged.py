#!/usr/bin/env python3
"""Holds the stand-in's metadata reader to what it gave before: corvel-dump --json and every
property item over the photo corpus, the fuzzer's image seeds and the builders' files must be
byte for byte what tests/data/unchanged/ keeps (written by the libexif-based reader the walk
replaced; see its README for the few damaged files where they differ).

usage: check_items_unchanged.py CORVEL_DUMP ITEM_LISTING [--update]
"""
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "data"))
EXPECTED = os.path.join(DATA, "unchanged")


def outputs(dump, listing):
    work = tempfile.mkdtemp(prefix="corvel-unchanged-")
    try:
        subprocess.run([listing, "write", os.path.join(work, "files")], check=True)
        runs = [(DATA, "corpus"), (work, "files")]
        dumped, items = [], []
        for cwd, folder in runs:
            p = subprocess.run([dump, "--json", folder], cwd=cwd, capture_output=True)
            dumped.append(p.stdout.decode("utf-8"))
            dumped.append("exit %d\n" % p.returncode)
            names = sorted(os.path.join(folder, n) for n in os.listdir(os.path.join(cwd, folder))
                           if n.lower().endswith(".jpg"))
            p = subprocess.run([listing, "list"] + names, cwd=cwd, capture_output=True, check=True)
            items.append(p.stdout.decode("utf-8"))
        return {"dump.jsonl": "".join(dumped), "items.txt": "".join(items)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = [os.path.abspath(a) for a in sys.argv[1:] if a != "--update"]
    if len(args) != 2:
        sys.exit(__doc__)
    got = outputs(*args)
    if "--update" in sys.argv:
        os.makedirs(EXPECTED, exist_ok=True)
        for name, text in got.items():
            with open(os.path.join(EXPECTED, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        return 0
    failed = False
    for name, text in got.items():
        with open(os.path.join(EXPECTED, name), encoding="utf-8", newline="") as f:
            want = f.read()
        if text != want:
            failed = True
            diff = difflib.unified_diff(want.splitlines(True), text.splitlines(True), "expected/" + name, "now/" + name)
            sys.stdout.writelines(list(diff)[:200])
    if failed:
        print("check_items_unchanged: the reader's output changed")
        return 1
    print("check_items_unchanged: %s identical" % ", ".join(sorted(got)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
