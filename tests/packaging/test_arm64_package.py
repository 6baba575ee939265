#!/usr/bin/env python3
"""The ARM64 package: its tables, and under Wine what the x64 and ARM64 packages do on each
other's Windows and on their own.

- Tables, in any case: the Summary Information's platform (Arm64;1033 against x64's x64;1033),
  which file of which machine goes where, 64-bit components for the ARM64 files only.
- Under the x86-64 Wine: the ARM64 package is refused, and nothing is installed.
- Under the emulated arm64 Wine (the windows-arm64-release build's runner): the x64 package is
  refused by its launch condition; the ARM64 package installs with METADATA=all, registers the
  ARM64 DLL where the ARM64 corvel-dump.exe finds it through the registry and writes the setting
  in both views, installs a newer version over itself without METADATA (the setting kept) and
  uninstalls to nothing. The x86 DLL is installed but its registration is not checked there:
  that Wine runs no x86 code (Debian's has no x86 emulator for it), and its msiexec loses the
  failure of an action that cannot start (it logs "unable to execute command" and goes on), so
  it passes over the x86 regsvr32; Windows fails such an action, whose type asks for the exit
  status (test_install.py holds the tables).

usage: tests/packaging/test_arm64_package.py
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_install as ti  # noqa: E402  the photo, the registry export parser, the paths

ROOT = ti.ROOT
WORK = os.path.join(ROOT, "build", "packaging-arm64-test")
RUNNER = os.path.join(ROOT, "build", "windows-arm64-release", "wine-run")
INPROC = ti.CLASSES + f"CLSID\\{ti.FILTER}\\InprocServer32"
MACHINES = {0x14C: "x86", 0x8664: "x64", 0xAA64: "arm64"}


def machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return MACHINES.get(struct.unpack_from("<H", data, pe + 4)[0], "?")


def summary(msi):
    text = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def check_tables(packages):
    ti.step("the packages' platforms, files and components")
    for arch, template in (("arm64", "Arm64;1033"), ("x64", "x64;1033")):
        got = summary(packages[arch])["Template"]
        ti.check(got == template, f"{arch} package: Template {got!r}, not {template!r}")
    # Which machine each file is for (msiextract's folder names are its own, so only the names
    # count here), and where each component goes.
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, packages["arm64"]], check=True, capture_output=True)
        found = sorted((n, machine(os.path.join(top, n))) for top, _, names in os.walk(folder) for n in names)
    wanted = [("Corvel.DLL", "arm64"), ("Corvel.DLL", "x86"), ("corvel-dump.exe", "arm64")]
    ti.check(found == wanted, f"arm64 package files: {found}, not {wanted}")
    directories = table(packages["arm64"], "Directory", "Directory", "Directory_Parent")
    components = table(packages["arm64"], "Component", "Component", "Directory_", "Attributes")
    placed = {c: (directories[d][0], int(bits) & 0x100 != 0) for c, (d, bits) in components.items()}
    wanted = {"Dll64": ("ProgramFiles64Folder", True), "Dump64": ("ProgramFiles64Folder", True),
              "Dll32": ("ProgramFilesFolder", False), "Metadata64": ("ProgramFiles64Folder", True),
              "Metadata32": ("ProgramFilesFolder", False), "Formats64": ("ProgramFiles64Folder", True),
              "Formats32": ("ProgramFilesFolder", False)}
    ti.check(placed == wanted, f"components (folder, 64-bit): {placed}, not {wanted}")
    print(f"   arm64: {summary(packages['arm64'])['Template']}; {found}; {placed}", flush=True)


def table(msi, name, key, *columns):
    """{key column: (the other columns)} of each row."""
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True).stdout.decode()
    lines = text.split("\r\n")
    names = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[3:] if line]
    return {r[names.index(key)]: tuple(r[names.index(c)] for c in columns) for r in rows}


class Arm64Prefix:
    """A prefix of the emulated arm64 Wine, made fresh, through the build's runner."""

    def __init__(self, name):
        self.path = os.path.join(WORK, name)
        self.env = dict(os.environ, CORVEL_WINEPREFIX=self.path)
        ti.step(f"creating the arm64 prefix {os.path.relpath(self.path, ROOT)} (emulated)")
        p = self.run("cmd", "/c", "exit", "0")
        ti.check(p.returncode == 0, f"prefix: {p.stderr.decode(errors='replace')}")
        self.files_before = self.files()

    def run(self, program, *args):
        # Through files, not pipes, as in test_install.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([RUNNER, program, *args], env=self.env, cwd=WORK, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, timeout=600)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())

    def stop(self):
        self.run("wineserver", "-k")

    def msiexec(self, *args):
        return self.run("msiexec", *args, "/qn").returncode

    def inproc(self):
        p = self.run("reg", "query", INPROC, "/ve")
        out = p.stdout.decode("utf-8", errors="replace")
        return next((line.split("REG_SZ", 1)[1].strip() for line in out.splitlines() if "REG_SZ" in line), None)

    def setting(self, view):
        """The Metadata value under HKLM\\SOFTWARE\\Corvel in the 64-bit or the 32-bit view."""
        p = self.run("reg", "query", ti.SETTING, "/v", "Metadata", f"/reg:{view}")
        out = p.stdout.decode("utf-8", errors="replace")
        return next((line.split("REG_SZ", 1)[1].strip() for line in out.splitlines() if "REG_SZ" in line), None)

    def files(self):
        root = os.path.join(self.path, "drive_c")
        return {os.path.relpath(os.path.join(top, n), root) for top, dirs, names in os.walk(root) for n in dirs + names}

    def corvel_files(self):
        return sorted(f for f in self.files() - self.files_before if "corvel" in f.lower())


def refused_on_x64(packages):
    ti.step("the ARM64 package is refused on x64 Windows")
    prefix = ti.Prefix("x64", wow64=True)
    try:
        rc = prefix.msiexec("/i", ti.windows_path(packages["arm64"]))
        ti.check(rc != 0, "msiexec /i succeeded")
        ti.expect_clean(prefix, mime_class=None)
    finally:
        prefix.stop()


def on_arm64(packages, newer):
    prefix = Arm64Prefix("arm64")
    try:
        ti.step("the x64 package is refused on ARM64 Windows")
        rc = prefix.msiexec("/i", ti.windows_path(packages["x64"]))
        ti.check(rc != 0, "msiexec /i succeeded")
        ti.check(prefix.corvel_files() == [] and prefix.inproc() is None, "the refused package left something")

        dll = r"C:\Program Files\Corvel\Corvel.DLL"
        for label, msi, setting in (("install with METADATA=all", packages["arm64"], ("METADATA=all",)),
                                    ("install a newer version over it", newer, ())):
            ti.step(f"arm64 package: {label}: {os.path.basename(msi)}")
            rc = prefix.msiexec("/i", ti.windows_path(msi), *setting)
            ti.check(rc == 0, f"msiexec /i exited {rc}")
            ti.check(prefix.inproc() == dll, f"InprocServer32 is {prefix.inproc()!r}, not {dll!r}")
            views = {view: prefix.setting(view) for view in (64, 32)}
            ti.check(views == {64: "all", 32: "all"}, f"Metadata in the 64-bit and 32-bit views: {views}")
            left = prefix.corvel_files()
            for f in ("Program Files/Corvel/Corvel.DLL", "Program Files/Corvel/corvel-dump.exe",
                      "Program Files (x86)/Corvel/Corvel.DLL"):
                ti.check(f in left, f"{f} is not installed: {left}")
            p = prefix.run(r"C:\Program Files\Corvel\corvel-dump.exe", "--json", "photo.jpg")
            out = p.stdout.decode("utf-8", errors="replace")
            ti.check(p.returncode == 0, f"corvel-dump.exe exited {p.returncode}: {p.stderr!r} {out}")
            ti.check(json.loads(out)["chunks"][0]["text"] == f"{ti.ARTIST}\r\n{ti.TITLE}\r\n", out)
            ti.check(json.loads(out).get("metadata") == "all", f"the installed DLL reads with the setting off: {out}")
            print(f"   registered {dll}; corvel-dump.exe: {json.loads(out)['chunks'][0]['text']!r}", flush=True)

        ti.step("arm64 package: uninstall")
        rc = prefix.msiexec("/x", ti.windows_path(newer))
        ti.check(rc == 0, f"msiexec /x exited {rc}")
        ti.check(prefix.inproc() is None, f"still registered: {prefix.inproc()!r}")
        views = {view: prefix.setting(view) for view in (64, 32)}
        ti.check(views == {64: None, 32: None}, f"the setting is left: {views}")
        ti.check(prefix.corvel_files() == [], f"left behind: {prefix.corvel_files()}")
        print("   no Corvel file, folder, class or setting left", flush=True)
    finally:
        prefix.stop()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    ti.WORK = WORK  # test_install's helpers keep their files here
    ti.step("building the packages")
    out = os.path.join(WORK, "packages")
    subprocess.run([os.path.join(ROOT, "scripts", "package"), "--out", out], check=True, stdout=subprocess.DEVNULL)
    (version,) = [f[len("Corvel-"):-len(".zip")] for f in os.listdir(out) if f.endswith(".zip")]
    newer = ti.bumped(version, 2)
    subprocess.run([os.path.join(ROOT, "scripts", "package"), "--version", newer, "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    packages = {arch: os.path.join(out, f"Corvel-{version}-{arch}.msi") for arch in ("x64", "x86", "arm64")}
    ti.make_photo(WORK)

    check_tables(packages)
    refused_on_x64(packages)
    on_arm64(packages, os.path.join(out, f"Corvel-{newer}-arm64.msi"))
    shutil.rmtree(WORK)
    print("test_arm64_package: all passed", flush=True)


if __name__ == "__main__":
    main()
