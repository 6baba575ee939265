#!/usr/bin/env python3
"""The 32-bit and the 64-bit Corvel.DLL registered at once in one WoW64 prefix, each by its own
regsvr32, as on 64-bit Windows: each host finds its own DLL through the registry alone, and
unregistering either leaves the other working, whichever goes first; so does a registration of
either that fails part-way while the other is registered.

side_by_side.py WINE_RUN PREFIX X86_BIN X64_BIN
  WINE_RUN  the build's Wine runner; PREFIX is made fresh for the run
  X86_BIN   the 32-bit build's bin folder, X64_BIN the 64-bit one's: Corvel.DLL, corvel-dump.exe
            and corvel_registry_view_probe.exe in each

Without the 32-bit build the test is skipped (exit 77), unless CORVEL_SIDE_BY_SIDE_REQUIRED is set.
"""
import os
import shutil
import subprocess
import sys

SKIP = 77
HANDLER = "{A83F20D6-1C7B-4E59-9D3A-60B2E4C8F117}"
NULL_GUID = "{00000000-0000-0000-0000-000000000000}"
HTML_DOCUMENT = "{25336920-03F9-11cf-8FD0-00AA00686F13}"
EXTENSIONS = (".jpg", ".jpeg", ".jpe", ".jfif")
PHOTO = "C:\\corvel\\photo.jpg"
# The text chunk and two of the values, as corvel-dump --json prints them.
PHOTO_TEXTS = ('"text":"Harbour at dusk\\r\\nAnn Artist\\r\\n"', '"value":"Harbour at dusk"', '"value":"Ann Artist"')

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


class Build:
    def __init__(self, name, bin_dir, regsvr32, bits):
        self.name, self.bin_dir, self.regsvr32, self.bits = name, bin_dir, regsvr32, bits
        self.dll = "C:\\corvel-%s\\Corvel.DLL" % name

    def tool(self, exe):
        return os.path.join(self.bin_dir, exe)


class Prefix:
    def __init__(self, wine_run, path):
        self.wine_run, self.path = wine_run, path
        self.env = dict(os.environ, CORVEL_WINEPREFIX=path)

    def run(self, *args):
        done = subprocess.run([self.wine_run, *args], env=self.env, capture_output=True, text=True, timeout=300)
        if done.stderr.strip():
            print(done.stderr.strip(), file=sys.stderr)
        return done.returncode, done.stdout

    def drive_c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)


def probe(prefix, build):
    rc, out = prefix.run(build.tool("corvel_registry_view_probe.exe"))
    check(rc == 0, "%s probe ran (exit %d)" % (build.name, rc))
    view = dict(line.split("=", 1) for line in out.replace("\r", "").splitlines() if "=" in line)
    check(view.get("bits") == str(build.bits), "%s probe is %d-bit: %r" % (build.name, build.bits, view.get("bits")))
    return view


def regsvr32(prefix, build, flags=""):
    args = [build.regsvr32, "/s"] + ([flags] if flags else []) + [build.dll]
    rc, _ = prefix.run(*args)
    print("$ wine %s -> exit %d" % (" ".join(args), rc))
    check(rc == 0, "%s regsvr32 /s %s exit %d" % (build.name, flags, rc))


def dump(prefix, build):
    """corvel-dump through the registry alone: its exit code and output."""
    rc, out = prefix.run(build.tool("corvel-dump.exe"), "--json", PHOTO)
    print("$ wine %s-bit corvel-dump.exe --json %s -> exit %d\n%s" % (build.bits, PHOTO, rc, out.strip()))
    return rc, out


def expect_registered(prefix, build):
    """`build` is registered: its host finds its own DLL and type library through its view."""
    view = probe(prefix, build)
    who = build.name
    check(view.get("server") == build.dll, "%s view's InprocServer32 is its own DLL: %r" % (who, view.get("server")))
    check(view.get("handler-class") == "present", who + " view holds the persistent handler")
    for ext in EXTENSIONS:
        check(view.get(ext) == HANDLER, "%s: %s names the handler: %r" % (who, ext, view.get(ext)))
    check(view.get("image/jpeg") == NULL_GUID, "%s: image/jpeg class %r" % (who, view.get("image/jpeg")))
    check(view.get("typelib") == "0x00000000", "%s LoadRegTypeLib %r" % (who, view.get("typelib")))
    check(view.get("typelib-path") == build.dll, "%s: type library path %r" % (who, view.get("typelib-path")))
    rc, out = dump(prefix, build)
    check(rc == 0 and all(t in out for t in PHOTO_TEXTS), "%s corvel-dump prints the photo's texts" % who)


def expect_gone_from_view(prefix, build, keys=("server", "filter-class", "handler-class", "interface")):
    """`build` was unregistered: its view holds no class of Corvel's, and its host finds no filter."""
    view = probe(prefix, build)
    who = build.name
    for key in keys:
        check(view.get(key) == "-", "%s view: %s is gone: %r" % (who, key, view.get(key)))
    rc, _ = dump(prefix, build)
    check(rc == 1, "%s corvel-dump finds no filter (exit %d)" % (who, rc))


def expect_nothing_left(prefix, build):
    view = probe(prefix, build)
    who = build.name
    for ext in EXTENSIONS:
        check(view.get(ext) == "-", "%s: %s PersistentHandler is gone: %r" % (who, ext, view.get(ext)))
    check(view.get("image/jpeg") == HTML_DOCUMENT, "%s: image/jpeg holds the HTML Document class: %r"
          % (who, view.get("image/jpeg")))
    check(view.get("typelib-key") == "-", who + ": the type library's key is gone")
    check(view.get("typelib") != "0x00000000", who + ": LoadRegTypeLib fails")


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    wine_run, prefix_path, x86_bin, x64_bin = sys.argv[1:]
    needed = [os.path.join(d, f) for d in (x86_bin, x64_bin)
              for f in ("Corvel.DLL", "corvel-dump.exe", "corvel_registry_view_probe.exe")]
    missing = [f for f in needed if not os.path.isfile(f)]
    if missing:
        print("side_by_side: missing %s (build the windows and windows-x64 presets)" % ", ".join(missing),
              file=sys.stderr)
        return 1 if os.environ.get("CORVEL_SIDE_BY_SIDE_REQUIRED") else SKIP

    shutil.rmtree(prefix_path, ignore_errors=True)
    prefix = Prefix(wine_run, prefix_path)
    x86 = Build("x86", x86_bin, "C:\\windows\\syswow64\\regsvr32.exe", 32)
    x64 = Build("x64", x64_bin, "C:\\windows\\system32\\regsvr32.exe", 64)
    # The first run makes the prefix (the runner starts afresh in a folder it did not make);
    # then the photo and the DLLs go into it, each DLL in a folder of its own.
    probe(prefix, x64)
    os.makedirs(prefix.drive_c("corvel"), exist_ok=True)
    rc, _ = prefix.run(x64.tool("corvel_registry_view_probe.exe"), "photo", PHOTO)
    check(rc == 0, "the photo was written")
    for build in (x86, x64):
        os.makedirs(prefix.drive_c("corvel-" + build.name), exist_ok=True)
        shutil.copy(os.path.join(build.bin_dir, "Corvel.DLL"), prefix.drive_c("corvel-" + build.name, "Corvel.DLL"))
    # image/jpeg names .jpg on Windows, where registration gives it the null class; a fresh Wine
    # prefix has no such key.
    rc, _ = prefix.run("reg", "add", "HKLM\\Software\\Classes\\MIME\\Database\\Content Type\\image/jpeg",
                       "/v", "Extension", "/d", ".jpg", "/f", "/reg:64")
    check(rc == 0, "image/jpeg's Extension written")

    for first, second in ((x86, x64), (x64, x86)):
        print("== both registered, then %s unregistered first" % first.name)
        regsvr32(prefix, x86)
        regsvr32(prefix, x64)
        for build in (x86, x64):
            expect_registered(prefix, build)
        regsvr32(prefix, first, "/u")
        expect_gone_from_view(prefix, first)
        expect_registered(prefix, second)
        regsvr32(prefix, second, "/u")
        for build in (x86, x64):
            expect_gone_from_view(prefix, build)
            expect_nothing_left(prefix, build)

    # The failure is real: the last extension's PersistentHandler, which the registered build
    # wrote and the failing one writes last of the rows the two share, is made read-only while
    # the failing build's regsvr32 runs.
    locked = "Software\\Classes\\.jfif\\PersistentHandler"
    for stays, fails in ((x64, x86), (x86, x64)):
        print("== %s registered, %s's registration fails part-way" % (stays.name, fails.name))
        regsvr32(prefix, stays)
        views = {build.name: probe(prefix, build) for build in (x86, x64)}
        rc, _ = prefix.run(x64.tool("corvel_registry_view_probe.exe"), "read-only", locked,
                           fails.regsvr32, "/s", fails.dll)
        print("$ wine %s /s %s, %s read-only -> exit %d" % (fails.regsvr32, fails.dll, locked, rc))
        # 125: the probe could not make the key read-only or start regsvr32.
        check(rc not in (0, 125), "%s regsvr32 fails with %s read-only (exit %d)" % (fails.name, locked, rc))
        for build in (x86, x64):
            check(probe(prefix, build) == views[build.name], "%s view is as before the failed registration"
                  % build.name)
        expect_registered(prefix, stays)
        # Its type library was never registered; the interface key Wine shows there is the other's.
        expect_gone_from_view(prefix, fails, keys=("server", "filter-class", "handler-class"))
        regsvr32(prefix, stays, "/u")
        for build in (x86, x64):
            expect_nothing_left(prefix, build)

    if failures:
        print("side_by_side: %d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("side_by_side: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
