#!/usr/bin/env python3
"""The Metadata setting in a WoW64 prefix's real registry: each DLL reads the value of its own
registry view, the machine's setting holds when corvel-dump is given no --metadata, the option
overrides it for the tool's own process, and --registration shows each view's value. The same
for the Formats setting and --formats, by the files the tool's folder walk takes.

metadata_setting.py WINE_RUN PREFIX PHOTO X64_BIN [X86_BIN]
  WINE_RUN  the build's Wine runner; PREFIX is made fresh for the run
  PHOTO     a real JPEG with XMP and IPTC
  X64_BIN   the 64-bit build's bin folder (Corvel.DLL, corvel-dump.exe); X86_BIN the 32-bit
            one's, when it was built
"""
import json
import os
import shutil
import subprocess
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    def __init__(self, wine_run, path):
        self.wine_run = wine_run
        self.env = dict(os.environ, CORVEL_WINEPREFIX=path)

    def run(self, *args):
        done = subprocess.run([self.wine_run, *args], env=self.env, capture_output=True, text=True,
                              encoding="utf-8", timeout=300)
        return done.returncode, done.stdout, done.stderr

    def set(self, view, data, value="Metadata"):
        """reg add/delete HKLM\\SOFTWARE\\Corvel Metadata in one view (data None: delete)."""
        key = "HKLM\\SOFTWARE\\Corvel"
        if data is None:
            args = ["reg", "delete", key, "/v", value, "/f", "/reg:%d" % view]
        else:
            args = ["reg", "add", key, "/v", value, "/t", "REG_SZ", "/d", data, "/f", "/reg:%d" % view]
        rc, _, err = self.run(*args)
        check(rc == 0, "%s -> exit %d %s" % (" ".join(args), rc, err.strip()))


def dump(prefix, bin_dir, photo, *options):
    tool = os.path.join(bin_dir, "corvel-dump.exe")
    dll = windows_path(os.path.join(bin_dir, "Corvel.DLL"))
    rc, out, err = prefix.run(tool, "--json", "--module", dll, *options, photo)
    lines = [l for l in out.splitlines() if l.strip()]
    record = json.loads(lines[0]) if rc == 0 and lines else {}
    return record, err.strip().splitlines()[-1] if err.strip() else ""


def expect(prefix, name, bin_dir, photo, options, metadata):
    record, summary = dump(prefix, bin_dir, photo, *options)
    what = "%s corvel-dump %s" % (name, " ".join(options) or "(no option)")
    check(record.get("init") == "S_OK", "%s read the photo: %r" % (what, record))
    check(record.get("metadata") == metadata, "%s: metadata %r, expected %r" % (what, record.get("metadata"), metadata))
    check(len(record.get("chunks", [])) == (6 if metadata else 4), "%s: %d chunks" % (what, len(record.get("chunks", []))))
    check((", metadata: all," in summary) == (metadata == "all"), "%s: summary %r" % (what, summary))
    print("%s -> metadata %s" % (what, record.get("metadata", "(none)")))


# Each view's key as regedit names it.
KEYS = {64: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel", 32: "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvel"}


def walk(prefix, name, bin_dir, folder, options, expected):
    """The files the folder walk takes, by their names, against `expected`."""
    tool = os.path.join(bin_dir, "corvel-dump.exe")
    dll = windows_path(os.path.join(bin_dir, "Corvel.DLL"))
    rc, out, err = prefix.run(tool, "--json", "--module", dll, *options, windows_path(folder))
    taken = sorted(json.loads(l)["file"].rsplit("\\", 1)[-1] for l in out.splitlines() if l.strip())
    what = "%s corvel-dump %s" % (name, " ".join(options) or "(no option)")
    check(rc == 0 and taken == expected, "%s takes %r, expected %r (exit %d, %s)" % (what, taken, expected, rc,
                                                                                      err.strip()))
    print("%s -> %s" % (what, ", ".join(taken)))


def formats(prefix, builds, photo_file, folder):
    """Formats in one view at a time: only that view's tool takes the format's files, and
    --formats holds over the setting."""
    os.makedirs(folder, exist_ok=True)
    for name in ("a.jpg", "b.tif", "c.webp"):
        shutil.copy(photo_file, os.path.join(folder, name))
    for name, bin_dir, _ in builds:
        walk(prefix, name, bin_dir, folder, [], ["a.jpg"])
        walk(prefix, name, bin_dir, folder, ["--formats=webp"], ["a.jpg", "c.webp"])
    prefix.set(64, "tiff", "Formats")
    for name, bin_dir, bits in builds:
        walk(prefix, name, bin_dir, folder, [], ["a.jpg", "b.tif"] if bits == 64 else ["a.jpg"])
        walk(prefix, name, bin_dir, folder, ["--formats=webp"], ["a.jpg", "c.webp"])
        walk(prefix, name, bin_dir, folder, ["--formats="], ["a.jpg"])
    rc, out, _ = prefix.run(os.path.join(builds[0][1], "corvel-dump.exe"), "--registration")
    out = out.replace("\r", "")
    check("  Formats setting: tiff (Formats = \"tiff\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel)\n" in out and
          "  Formats setting: none (no Formats value under %s: JPEG alone)\n" % KEYS[32] in out,
          "--registration shows each view's Formats:\n%s" % out)
    prefix.set(64, None, "Formats")


def main():
    wine_run, prefix_path, photo, x64 = sys.argv[1:5]
    x86 = sys.argv[5] if len(sys.argv) > 5 and os.path.exists(os.path.join(sys.argv[5], "Corvel.DLL")) else None
    shutil.rmtree(prefix_path, ignore_errors=True)
    prefix = Prefix(wine_run, prefix_path)
    photo = windows_path(photo)
    builds = [("64-bit", x64, 64)] + ([("32-bit", x86, 32)] if x86 else [])
    if not x86:
        print("the 32-bit build is missing: its view is not checked")

    # No value: the tags, as always.
    for name, bin_dir, _ in builds:
        expect(prefix, name, bin_dir, photo, [], None)
        expect(prefix, name, bin_dir, photo, ["--metadata=all"], "all")

    # On in one view at a time: only that view's DLL reads what people wrote.
    for on in (64, 32):
        prefix.set(on, "all")
        prefix.set(96 - on, "tags")
        for name, bin_dir, bits in builds:
            expect(prefix, name, bin_dir, photo, [], "all" if bits == on else None)
            expect(prefix, name, bin_dir, photo, ["--metadata=tags"], None)
        rc, out, _ = prefix.run(os.path.join(x64, "corvel-dump.exe"), "--registration")
        views = out.replace("\r", "").split(" view (")
        for view in views[1:]:
            bits = 64 if view.startswith("KEY_WOW64_64KEY") else 32
            mode = "all" if bits == on else "tags"
            check("  Metadata setting: %s (Metadata = \"%s\" under %s)" % (mode, mode, KEYS[bits])
                  in view, "--registration's %d-bit view shows %s:\n%s" % (bits, mode, view))
        check(len(views) == 3, "--registration shows two views: %r" % out)

    prefix.set(64, None)
    prefix.set(32, None)
    for name, bin_dir, _ in builds:
        expect(prefix, name, bin_dir, photo, [], None)
    formats(prefix, builds, sys.argv[3], os.path.join(prefix_path + "-files"))
    shutil.rmtree(prefix_path + "-files", ignore_errors=True)
    rc, out, _ = prefix.run(os.path.join(x64, "corvel-dump.exe"), "--registration")
    for bits, key in KEYS.items():
        absent = "  Metadata setting: tags (no Metadata value under %s: the default)" % key
        check(absent in out.replace("\r", ""), "--registration says the %d-bit view holds no value:\n%s" % (bits, out))
    prefix.run("wineserver", "-k")
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
