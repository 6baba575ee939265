#!/usr/bin/env python3
"""corvel-dump.exe --registration in a fresh WoW64 prefix, run by the 64-bit and the 32-bit tool
(each sees both registry views, and they must agree): nothing registered, both DLLs registered
side by side, then again with a Formats setting in each view and both unregistered after it,
one unregistered, the registered 64-bit DLL file deleted, a 32-bit DLL named in
the 64-bit view, and server paths in System32 (WoW64 redirects it) and to be expanded. Each
state's listing is printed, for the record.

registration_report.py WINE_RUN PREFIX X86_BIN X64_BIN VERSION
  as side_by_side.py; VERSION is the project's, which the DLLs' version resources carry

Without the 32-bit build the test is skipped (exit 77), unless CORVEL_SIDE_BY_SIDE_REQUIRED is set.
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from side_by_side import SKIP, Build, Prefix  # noqa: E402

FILTER = "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65}"
HANDLER = "{A83F20D6-1C7B-4E59-9D3A-60B2E4C8F117}"
ADDIN = "PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}"
TYPES = (".jpg", ".jpeg", ".jpe", ".jfif", "image/jpeg")
VIEWS = ("64-bit", "32-bit")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def report(prefix, builds, state, files=None, formats=()):
    """Both tools' JSON rows, which must agree but for the file each opened (files: the one it
    must open, by view and tool; formats: the formats' extensions each view shows after its
    JPEG rows); the 64-bit tool's listing is printed and returned last."""
    rows = None
    for build in builds:
        rc, out = prefix.run(build.tool("corvel-dump.exe"), "--registration", "--json")
        got = [json.loads(line) for line in out.splitlines() if line.strip()]
        shown = formats if isinstance(formats, dict) else {v: formats for v in VIEWS}
        check([(r["view"], r["extension"]) for r in got] == [(v, t) for v in VIEWS for t in TYPES + tuple(shown[v])],
              "%s: the %s tool gives a row per type and view: %r" % (state, build.name,
                                                                      [(r["view"], r["extension"]) for r in got]))
        check(rc == (0 if all(r["ok"] for r in got) else 1), "%s: the %s tool's exit %d" % (state, build.name, rc))
        # The file each tool opened may differ, System32 being a folder of each bitness's own;
        # elsewhere it is the server path itself.
        for r in got:
            want = (files or {}).get((r["view"], build.name), r["server"])
            check(r["file"] == want, "%s: the %s tool opens %r for the %s view: %r"
                  % (state, build.name, want, r["view"], r["file"]))
        got = [{k: v for k, v in r.items() if k != "file"} for r in got]
        if rows is None:
            rows = got
        else:
            check(got == rows, "%s: the 32-bit and the 64-bit tool agree" % state)
    rc, out = prefix.run(builds[0].tool("corvel-dump.exe"), "--registration")
    print("== %s\n$ wine corvel-dump.exe --registration -> exit %d\n%s" % (state, rc, out.replace("\r", "").rstrip()))
    report.listing = out.replace("\r", "")
    return {(r["view"], r["extension"]): r for r in rows}


def expect_ok(rows, view, build, version, state, server=None):
    for t in TYPES:
        r = rows[(view, t)]
        where = "%s: %s %s" % (state, view, t)
        check(r["ok"] and r["problem"] is None, where + " is ok: %r" % r["problem"])
        check(r["filterClass"] == FILTER and r["corvel"] is True, where + " is Corvel's class")
        check(r["server"] == (server or build.dll) and r["threadingModel"] == "Both",
              where + ": server %r" % r["server"])
        check(r["machine"] == {"x86": "x86", "x64": "x64"}[build.name] and r["dll"] is True,
              where + ": machine %r" % r["machine"])
        check(r["version"] == version, where + ": version %r" % r["version"])
    mime = rows[(view, "image/jpeg")]
    check(mime["contentTypeClass"] == "{00000000-0000-0000-0000-000000000000}" and
          mime["contentTypeExtension"] == ".jpg", "%s: %s image/jpeg goes by its Extension" % (state, view))


def expect_broken(rows, view, problem, state, types=TYPES):
    for t in types:
        r = rows[(view, t)]
        check(not r["ok"] and problem in (r["problem"] or ""), "%s: %s %s names %r: %r"
              % (state, view, t, problem, r["problem"]))


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    wine_run, prefix_path, x86_bin, x64_bin, version = sys.argv[1:]
    needed = [os.path.join(d, f) for d in (x86_bin, x64_bin) for f in ("Corvel.DLL", "corvel-dump.exe")]
    missing = [f for f in needed if not os.path.isfile(f)]
    if missing:
        print("registration_report: missing %s (build the windows and windows-x64 presets)" % ", ".join(missing),
              file=sys.stderr)
        return 1 if os.environ.get("CORVEL_SIDE_BY_SIDE_REQUIRED") else SKIP

    shutil.rmtree(prefix_path, ignore_errors=True)
    prefix = Prefix(wine_run, prefix_path)
    x86 = Build("x86", x86_bin, "C:\\windows\\syswow64\\regsvr32.exe", 32)
    x64 = Build("x64", x64_bin, "C:\\windows\\system32\\regsvr32.exe", 64)
    tools = (x64, x86)

    def regsvr32(build, *flags):
        rc, _ = prefix.run(build.regsvr32, "/s", *flags, build.dll)
        check(rc == 0, "%s regsvr32 %s exit %d" % (build.name, " ".join(flags), rc))

    rows = report(prefix, tools, "nothing registered")
    for view in VIEWS:
        expect_broken(rows, view, "HKEY_CLASSES_ROOT\\.jpg\\PersistentHandler is missing", "nothing registered",
                      (".jpg",))
    for build in tools:
        os.makedirs(prefix.drive_c("corvel-" + build.name), exist_ok=True)
        shutil.copy(os.path.join(build.bin_dir, "Corvel.DLL"), prefix.drive_c("corvel-" + build.name, "Corvel.DLL"))
    # image/jpeg names .jpg on Windows; a fresh Wine prefix has no such key.
    rc, _ = prefix.run("reg", "add", "HKLM\\Software\\Classes\\MIME\\Database\\Content Type\\image/jpeg",
                       "/v", "Extension", "/d", ".jpg", "/f", "/reg:64")
    check(rc == 0, "image/jpeg's Extension written")

    state = "both DLLs registered side by side"
    regsvr32(x86)
    regsvr32(x64)
    rows = report(prefix, tools, state)
    expect_ok(rows, "64-bit", x64, version, state)
    expect_ok(rows, "32-bit", x86, version, state)

    # Each view's setting, as each DLL's registration reads it; the extensions they bind are
    # shared. .tif has the platform's null handler and .dng another product's, named.
    state = "both DLLs registered again with a Formats setting in each view"
    other = "{11111111-2222-3333-4444-555555555555}"
    null = "{098F2470-BAE0-11CD-B579-08002B30BFEB}"
    classes = "HKLM\\Software\\Classes\\"
    commands = [("reg", "add", "HKLM\\SOFTWARE\\Corvel", "/v", "Formats", "/d", "png, tiff", "/f", "/reg:64"),
                ("reg", "add", "HKLM\\SOFTWARE\\Corvel", "/v", "Formats", "/d", "png gif", "/f", "/reg:32"),
                ("reg", "add", classes + ".tif\\PersistentHandler", "/ve", "/d", null, "/f", "/reg:64"),
                ("reg", "add", classes + ".dng\\PersistentHandler", "/ve", "/d", other, "/f", "/reg:64")]
    commands += [("reg", "add", classes + "CLSID\\" + other, "/ve", "/d", "Another DNG Handler", "/f", "/reg:" + bits)
                 for bits in ("64", "32")]
    for command in commands:
        rc, _ = prefix.run(*command)
        check(rc == 0, "%s -> exit %d" % (" ".join(command), rc))
    regsvr32(x86)
    regsvr32(x64)
    rows = report(prefix, tools, state, formats=(".tif", ".tiff", ".dng", ".png"))
    expect_ok(rows, "64-bit", x64, version, state)
    expect_ok(rows, "32-bit", x86, version, state)
    for view, named in (("64-bit", (".tif", ".tiff", ".dng", ".png")), ("32-bit", (".png",))):
        for ext, owner in ((".tif", "corvel"), (".tiff", "corvel"), (".dng", "other"), (".png", "corvel")):
            r = rows[(view, ext)]
            where = "%s: %s %s" % (state, view, ext)
            # The other product's handler names no filter here: its row says so, Corvel's are ok.
            check((r["ok"] or owner == "other") and r["handlerOwner"] == owner and r["named"] == (ext in named),
                  where + " is %s's, named %s: %r" % (owner, ext in named, r))
        check(rows[(view, ".dng")]["handlerName"] == "Another DNG Handler" and rows[(view, ".dng")]["corvel"] is None,
              "%s: %s .dng names the other product's handler: %r" % (state, view, rows[(view, ".dng")]))
        check(rows[(view, ".jpg")]["formats"] == ("tiff, png" if view == "64-bit" else "png"),
              "%s: %s formats %r" % (state, view, rows[(view, ".jpg")]["formats"]))
    check("  Formats setting: tiff, png (Formats = \"png, tiff\" under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel)\n"
          in report.listing and "; no format's name, left out: 'gif')\n" in report.listing,
          "%s: the listing shows each view's setting" % state)

    # Both unregistered, the extensions are as they were: .tif's null handler back, .dng left.
    # What each view's setting names and nothing binds now is shown, broken.
    state = "both DLLs unregistered after the Formats registration"
    regsvr32(x86, "/u")
    regsvr32(x64, "/u")
    rows = report(prefix, tools, state, formats={"64-bit": (".tif", ".tiff", ".dng", ".png"),
                                                 "32-bit": (".tif", ".dng", ".png")})
    for view, ext in (("64-bit", ".tif"), ("64-bit", ".tiff"), ("64-bit", ".png"), ("32-bit", ".png")):
        check(not rows[(view, ext)]["ok"] and "register the DLL again" in rows[(view, ext)]["problem"],
              "%s: %s %s is named and not bound: %r" % (state, view, ext, rows[(view, ext)]))
    check(rows[("32-bit", ".tif")]["ok"], "%s: the 32-bit view's .tif is not named, and ok" % state)
    for view in VIEWS:
        check(rows[(view, ".tif")]["handlerOwner"] == "null" and rows[(view, ".tif")]["persistentHandler"] == null,
              "%s: %s .tif has the null handler back: %r" % (state, view, rows[(view, ".tif")]))
        check(rows[(view, ".dng")]["persistentHandler"] == other, "%s: %s .dng kept: %r" % (state, view,
                                                                                            rows[(view, ".dng")]))
    for command in [("reg", "delete", "HKLM\\SOFTWARE\\Corvel", "/v", "Formats", "/f", "/reg:" + bits)
                    for bits in ("64", "32")] + \
                   [("reg", "delete", classes + ext + "\\PersistentHandler", "/f", "/reg:64")
                    for ext in (".tif", ".dng")]:
        rc, _ = prefix.run(*command)
        check(rc == 0, "%s -> exit %d" % (" ".join(command), rc))
    regsvr32(x86)
    regsvr32(x64)

    state = "the 32-bit DLL unregistered"
    regsvr32(x86, "/u")
    rows = report(prefix, tools, state)
    expect_ok(rows, "64-bit", x64, version, state)
    expect_broken(rows, "32-bit", "HKEY_CLASSES_ROOT\\CLSID\\%s\\%s is missing" % (HANDLER, ADDIN), state)

    state = "the registered 64-bit DLL file deleted"
    regsvr32(x86)
    os.remove(prefix.drive_c("corvel-x64", "Corvel.DLL"))
    rows = report(prefix, tools, state)
    expect_broken(rows, "64-bit", "the filter's DLL '%s' (HKEY_CLASSES_ROOT\\CLSID\\%s\\InprocServer32) is missing"
                  % (x64.dll, FILTER), state)
    expect_ok(rows, "32-bit", x86, version, state)

    # The 64-bit view's class naming the 32-bit DLL, as a hand-edited registry might (Wine's
    # `reg` is the 32-bit one, hence /reg:64).
    state = "the 64-bit view naming the 32-bit DLL"
    rc, _ = prefix.run("reg", "add", "HKLM\\Software\\Classes\\CLSID\\%s\\InprocServer32" % FILTER, "/ve", "/d",
                       x86.dll, "/f", "/reg:64")
    check(rc == 0, "InprocServer32 rewritten")
    rows = report(prefix, tools, state)
    expect_broken(rows, "64-bit", "is x86 code: the 64-bit view's hosts run x64 code and load only x64 DLLs", state)
    expect_ok(rows, "32-bit", x86, version, state)

    # Server paths as hosts load them: a REG_EXPAND_SZ, and System32, which is SysWOW64 to the
    # 32-bit view's hosts and which a 32-bit tool reaches for the 64-bit view as Sysnative.
    state = "server paths in System32, one of them to be expanded"
    system32 = prefix.drive_c("windows", "system32")
    shutil.copy(os.path.join(x64.bin_dir, "Corvel.DLL"), os.path.join(system32, "corvel-test.dll"))
    shutil.copy(os.path.join(x86.bin_dir, "Corvel.DLL"), prefix.drive_c("windows", "syswow64", "corvel-test.dll"))
    servers = {"64-bit": "%SystemRoot%\\system32\\corvel-test.dll", "32-bit": "C:\\windows\\system32\\corvel-test.dll"}
    for view, bits, kind in (("64-bit", "64", "REG_EXPAND_SZ"), ("32-bit", "32", "REG_SZ")):
        rc, _ = prefix.run("reg", "add", "HKLM\\Software\\Classes\\CLSID\\%s\\InprocServer32" % FILTER, "/ve", "/t",
                           kind, "/d", servers[view], "/f", "/reg:" + bits)
        check(rc == 0, "InprocServer32 of the %s view rewritten" % view)
    rows = report(prefix, tools, state, files={
        ("64-bit", "x64"): "C:\\windows\\system32\\corvel-test.dll",
        ("64-bit", "x86"): "C:\\windows\\Sysnative\\corvel-test.dll",
        ("32-bit", "x64"): "C:\\windows\\syswow64\\corvel-test.dll",
        ("32-bit", "x86"): "C:\\windows\\system32\\corvel-test.dll"})
    expect_ok(rows, "64-bit", x64, version, state, servers["64-bit"])
    expect_ok(rows, "32-bit", x86, version, state, servers["32-bit"])

    if failures:
        print("registration_report: %d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("registration_report: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
