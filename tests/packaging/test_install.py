#!/usr/bin/env python3
"""The installers under Wine, as an administrator uses them: silent install, the registry rows
of both registry views, both dump tools finding the filter through the registry alone, newer
versions installed over older ones, an older one refused, uninstall leaving no Corvel row, file
or folder, a registration that fails failing the install, and the x64 package refused on
32-bit Windows.

Builds its packages with scripts/package (three versions) and runs them in Wine prefixes made
fresh for the run: a WoW64 one (WINEARCH=win64) for the x64 package and the x86 package, and a
32-bit one for the x86 package on the Windows it is meant for.

usage: tests/packaging/test_install.py
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.path.join(ROOT, "build", "packaging-test")
WINE = shutil.which("wine") or "wine"
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"

FILTER = "{5E1C7A42-93D0-4B6F-A2E8-7C04D91F3B65}"
HANDLER = "{A83F20D6-1C7B-4E59-9D3A-60B2E4C8F117}"
IFILTER = "{89BCB740-6119-101A-BCB7-00DD010655AF}"
LIBID = "{2D9B6E71-F045-4C8A-B7D2-19E3A05C6F48}"
IID_IJPEGFILTER = "{C470E1B9-8A26-4D13-95FE-3B7D02A6E8C4}"
UPGRADE_CODE = "{71BA08EB-D0AB-416E-B539-21508C966445}"
HTML_DOCUMENT = "{25336920-03F9-11cf-8FD0-00AA00686F13}"
GUID_NULL = "{00000000-0000-0000-0000-000000000000}"
CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes\\"
EXTENSIONS = (".jpg", ".jpeg", ".jpe", ".jfif")
MIME = CLASSES + "MIME\\Database\\Content Type\\image/jpeg"
UNINSTALL = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Read one by one: exporting all of HKLM takes seconds.
WATCHED = [CLASSES + f"CLSID\\{FILTER}", CLASSES + f"CLSID\\{HANDLER}", CLASSES + f"TypeLib\\{LIBID}", MIME,
           UNINSTALL] + [CLASSES + ext for ext in EXTENSIONS]

TITLE = "Fjord at dawn \u2013 \u00c5lesund"  # XPTitle: UTF-16 in the file
ARTIST = "Ada Lovelace"  # Artist: ASCII


START = time.monotonic()
PREFIXES = []


def step(text):
    print(f"== [{time.monotonic() - START:5.1f} s] {text}", flush=True)


def fail(text):
    print("FAIL:", text, flush=True)
    print("test_install: the Wine prefixes are kept in", WORK, flush=True)
    sys.exit(1)


def check(ok, text):
    if not ok:
        fail(text)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def packed_guid(guid):
    """The form Windows Installer writes GUIDs in under its own keys."""
    h = guid.strip("{}").replace("-", "")
    swapped = "".join(h[i + 1] + h[i] for i in range(16, 32, 2))
    return h[7::-1] + h[11:7:-1] + h[15:11:-1] + swapped


def parse_reg(text):
    """A .reg export as {key: {value name ('' for the default): string data or raw text}}."""
    keys, current = {}, None
    text = re.sub(r"\\\r?\n\s*", "", text)  # hex data continued on the next line
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].lower(), {})
            continue
        m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if current is None or not m:
            continue
        name = "" if m.group(1) == "@" else re.sub(r"\\(.)", r"\1", m.group(2))
        data = m.group(3)
        if data.startswith('"') and data.endswith('"'):
            data = re.sub(r"\\(.)", r"\1", data[1:-1])
        current[name.lower()] = data
    return keys


class Prefix:
    """A Wine prefix made fresh for the run. wow64: a win64 prefix, whose registry has a 64-bit and a
    32-bit view, and whose msiexec is the 64-bit one, as the Windows Installer service is."""

    def __init__(self, name, wow64):
        self.path = os.path.join(WORK, name)
        self.wow64 = wow64
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH="win64" if wow64 else "win32",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.views = (64, 32) if wow64 else (32,)
        step(f"creating the {'WoW64' if wow64 else '32-bit'} prefix {os.path.relpath(self.path, ROOT)}")
        PREFIXES.append(self)
        # The server and Wine's services stay until stop(), not started anew for each program.
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p = self.run("wineboot", "-i")
        check(p.returncode == 0, f"wineboot: {p.stderr.decode(errors='replace')}")
        self.files_before = self.files()

    def run(self, program, *args, wine64=False, cwd=None):
        """Runs a program; stdout and stderr come back as bytes. They go through files, not pipes:
        the services Wine starts beside the first program keep its handles, and a pipe would
        not close while they run."""
        loader = WINE64 if wine64 and self.wow64 else WINE
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([loader, program, *args], env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=err, timeout=300)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)

    def c(self, windows):
        return os.path.join(self.path, "drive_c", windows[3:].replace("\\", "/"))

    def files(self):
        root = os.path.join(self.path, "drive_c")
        found = set()
        for folder, dirs, names in os.walk(root):
            for n in dirs + names:
                found.add(os.path.relpath(os.path.join(folder, n), root))
        return found

    def msiexec(self, *args):
        return self.run("msiexec", *args, "/qn", wine64=True).returncode

    def export(self, root, view):
        """The registry under root as a program of that bitness sees it, as text; None when root
        is missing. Read by a reg.exe of that bitness: Wine's 64-bit reg.exe with /reg:32 does
        not see the keys that the two views share (.jpg, the MIME database); a 32-bit program does."""
        target = os.path.join(WORK, "export.reg")
        p = self.run("reg", "export", root, windows_path(target), "/y", wine64=view == 64)
        if p.returncode != 0:
            return None
        with open(target, "rb") as f:
            return f.read().decode("utf-16")

    def registry(self):
        """{view: {key: {name: data}}}: the keys Corvel writes and the installer's uninstall entries."""
        return {view: {k: v for root in WATCHED for k, v in parse_reg(self.export(root, view) or "").items()}
                for view in self.views}


def value(keys, key, name=""):
    return keys.get(key.lower(), {}).get(name.lower())


def products(registry):
    """(product code, version) of every installed Corvel, from the uninstall entries of both views."""
    found = set()
    for keys in registry.values():
        for key, values in keys.items():
            m = re.search(r"\\uninstall\\(\{[0-9a-f-]+\})$", key)
            if m and values.get("displayname") == "Corvel":
                found.add((m.group(1).upper(), values.get("displayversion")))
    return sorted(found)


def expect_installed(prefix, version, dlls):
    """One Corvel installed, of this version. dlls: {view: the DLL's Windows path} for each view
    that holds Corvel's rows; the other view holds none."""
    registry = prefix.registry()
    installed = products(registry)
    check([v for _, v in installed] == [version], f"installed products: {installed}, expected {version} alone")
    for view, keys in registry.items():
        where = f"{view}-bit view"
        inproc = CLASSES + f"CLSID\\{FILTER}\\InprocServer32"
        if view not in dlls:
            check(value(keys, inproc) is None, f"{where}: the filter class is registered ({value(keys, inproc)})")
            continue
        check(value(keys, CLASSES + f"CLSID\\{FILTER}") == "Corvel", f"{where}: no filter class")
        check(value(keys, inproc) == dlls[view], f"{where}: InprocServer32 is {value(keys, inproc)!r}, not {dlls[view]!r}")
        check(value(keys, inproc, "ThreadingModel") == "Both", f"{where}: ThreadingModel")
        addin = CLASSES + f"CLSID\\{HANDLER}\\PersistentAddinsRegistered\\{IFILTER}"
        check(value(keys, addin) == FILTER, f"{where}: the persistent handler's IFilter is {value(keys, addin)!r}")
        for ext in EXTENSIONS:
            handler = value(keys, CLASSES + ext + "\\PersistentHandler")
            check(handler == HANDLER, f"{where}: {ext} names the persistent handler {handler!r}")
        check(value(keys, MIME, "CLSID") == GUID_NULL, f"{where}: image/jpeg's class is {value(keys, MIME, 'CLSID')!r}")
        check(CLASSES.lower() + f"typelib\\{LIBID}\\1.0".lower() in keys, f"{where}: type library not registered")
        path = prefix.c(dlls[view])
        check(os.path.isfile(path), f"{dlls[view]} is not installed")
    print(f"   {version} installed alone;", ", ".join(f"{v}-bit view: {p}" for v, p in sorted(dlls.items())),
          flush=True)


def expect_dump(prefix, tool, wine64):
    """A dump tool prints the photo's texts, the filter found through the registry alone."""
    p = prefix.run(tool, "--json", "photo.jpg", wine64=wine64, cwd=WORK)
    out, err = p.stdout.decode("utf-8", errors="replace"), p.stderr.decode("utf-8", errors="replace")
    check(p.returncode == 0, f"{tool} exited {p.returncode}: {err}{out}")
    (record,) = [json.loads(line) for line in out.splitlines() if line]
    chunks = record["chunks"]
    check(record["init"] == "S_OK", f"{tool}: Init {record['init']}")
    check(chunks[0]["text"] == f"{ARTIST}\r\n{TITLE}\r\n", f"{tool}: contents {chunks[0]['text']!r}")
    check([c.get("value") for c in chunks[1:]] == [TITLE, ARTIST, ""], f"{tool}: values {chunks[1:]}")
    print(f"   {tool}: {chunks[0]['text']!r}", flush=True)


def expect_clean(prefix, mime_class=HTML_DOCUMENT):
    """No Corvel row, file or folder; image/jpeg as unregistration leaves it (None: as a fresh
    prefix has it, without a class)."""
    # The whole registry: a program of the system's own bitness sees the other view's keys too,
    # as Wow6432Node.
    needles = ["corvel", FILTER, HANDLER, LIBID, IID_IJPEGFILTER, UPGRADE_CODE, packed_guid(UPGRADE_CODE)]
    for root in ("HKLM", "HKCU"):
        for line in prefix.export(root, prefix.views[0]).splitlines():
            hit = [n for n in needles if n.lower() in line.lower()]
            check(not hit, f"{root} still holds {hit}: {line}")
    registry = prefix.registry()
    check(products(registry) == [], f"still installed: {products(registry)}")
    for view, keys in registry.items():
        mime = value(keys, MIME, "CLSID")
        check(mime == mime_class, f"{view}-bit view: image/jpeg's class is {mime!r}, not {mime_class!r}")
    # The Windows Installer's own folder for cached packages stays, as on Windows.
    left = sorted(f for f in prefix.files() - prefix.files_before if f != os.path.join("windows", "Installer"))
    check(not left, f"left behind: {left}")
    print(f"   no Corvel row, file or folder; image/jpeg's class: {mime_class}", flush=True)


def lifecycle(prefix, arch, packages, dlls, tools):
    """Install, install twice over it, refuse the older, uninstall. packages: {version: .msi},
    oldest first; tools: (path, is 64-bit) of each dump tool to run."""
    versions = list(packages)
    first, same_line, newer = versions
    for label, version in (("install", first), ("install over it, the first three version fields the same", same_line),
                           ("install a newer version over it", newer)):
        step(f"{arch} package: {label}: {os.path.basename(packages[version])}")
        rc = prefix.msiexec("/i", windows_path(packages[version]))
        check(rc == 0, f"msiexec /i exited {rc}")
        expect_installed(prefix, version, dlls)
        if version != same_line:
            for tool, is64 in tools:
                expect_dump(prefix, tool, is64)

    step(f"{arch} package: the older version is refused")
    rc = prefix.msiexec("/i", windows_path(packages[first]))
    check(rc != 0, "msiexec /i of an older version succeeded")
    expect_installed(prefix, newer, dlls)

    step(f"{arch} package: uninstall")
    rc = prefix.msiexec("/x", windows_path(packages[newer]))
    check(rc == 0, f"msiexec /x exited {rc}")
    expect_clean(prefix)


def make_photo(folder):
    """A 1x1 TIFF under a .jpg name (Wine's GDI+ gives property items for TIFF content only; the
    filter goes by content), its tags written by exiftool."""
    entries = [(256, 3, 1), (257, 3, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, None),
               (277, 3, 1), (278, 3, 1), (279, 4, 1)]  # width … strip byte count
    pixel = 8 + 2 + 12 * len(entries) + 4
    tiff = bytearray(b"II*\0" + struct.pack("<IH", 8, len(entries)))
    for tag, kind, v in entries:
        tiff += struct.pack("<HHII" if kind == 4 else "<HHIHxx", tag, kind, 1, pixel if v is None else v)
    tiff += struct.pack("<I", 0) + b"\x80"
    tif = os.path.join(folder, "photo.tif")
    with open(tif, "wb") as f:
        f.write(tiff)
    subprocess.run(["exiftool", "-q", "-overwrite_original", f"-XPTitle={TITLE}", f"-Artist={ARTIST}", tif],
                   check=True)
    os.replace(tif, os.path.join(folder, "photo.jpg"))


def bumped(version, field):
    parts = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    parts[field] += 1
    return ".".join(map(str, parts))


def build_failing_package(zip_path, version):
    """The x64 package with an x86 'DLL' that regsvr32 cannot load, built as scripts/package builds."""
    stage = os.path.join(WORK, "failing")
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(stage)
    files = os.path.join(stage, f"Corvel-{version}")
    with open(os.path.join(files, "x86", "Corvel.DLL"), "wb") as f:
        f.write(b"not a DLL")
    msi = os.path.join(stage, "Corvel-failing-x64.msi")
    wxs = os.path.join(ROOT, "packaging", "Corvel.wxs")
    subprocess.run(["wixl", "-a", "x64", "-D", "Arch=x64", "-D", f"Version={version}", "-o", msi, wxs],
                   cwd=files, check=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "packaging", "wixl-fixups.py"), wxs, msi], check=True)
    return msi


def main():
    try:
        run_all()
    finally:
        for prefix in PREFIXES:
            prefix.stop()
    shutil.rmtree(WORK)
    print("test_install: all passed", flush=True)


def run_all():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # Three versions: the project's, one that differs only in the fourth field (which Windows
    # Installer does not compare: it must still replace the first), and a newer build.
    step("building the packages")
    out = os.path.join(WORK, "packages")
    subprocess.run([os.path.join(ROOT, "scripts", "package"), "--out", out], check=True)
    (first,) = [f[len("Corvel-"):-len(".zip")] for f in os.listdir(out) if f.endswith(".zip")]
    versions = [first, bumped(first, 3), bumped(first, 2)]
    for v in versions[1:]:
        subprocess.run([os.path.join(ROOT, "scripts", "package"), "--version", v, "--out", out], check=True,
                       stdout=subprocess.DEVNULL)

    def msi(arch):
        return {v: os.path.join(out, f"Corvel-{v}-{arch}.msi") for v in versions}

    # The x86 tool on its own, so that nothing but the registry leads it to a DLL.
    tools32 = os.path.join(WORK, "x86-tool")
    with zipfile.ZipFile(os.path.join(out, f"Corvel-{first}.zip")) as z:
        z.extract(f"Corvel-{first}/x86/corvel-dump.exe", tools32)
    tool32 = os.path.join(tools32, f"Corvel-{first}", "x86", "corvel-dump.exe")
    make_photo(WORK)

    wow64 = Prefix("wow64", wow64=True)
    lifecycle(wow64, "x64", msi("x64"),
              {64: r"C:\Program Files\Corvel\Corvel.DLL", 32: r"C:\Program Files (x86)\Corvel\Corvel.DLL"},
              [(r"C:\Program Files\Corvel\corvel-dump.exe", True), (tool32, False)])
    lifecycle(wow64, "x86", msi("x86"), {32: r"C:\Program Files (x86)\Corvel\Corvel.DLL"},
              [(r"C:\Program Files (x86)\Corvel\corvel-dump.exe", False)])

    step("x64 package whose x86 DLL cannot be registered: the install fails and is rolled back")
    failing = build_failing_package(os.path.join(out, f"Corvel-{first}.zip"), first)
    rc = wow64.msiexec("/i", windows_path(failing))
    check(rc != 0, "msiexec /i succeeded")
    expect_clean(wow64)

    win32 = Prefix("win32", wow64=False)
    step("the x64 package is refused on 32-bit Windows")
    rc = win32.msiexec("/i", windows_path(msi("x64")[first]))
    check(rc != 0, "msiexec /i succeeded")
    expect_clean(win32, mime_class=None)
    lifecycle(win32, "x86", msi("x86"), {32: r"C:\Program Files\Corvel\Corvel.DLL"},
              [(r"C:\Program Files\Corvel\corvel-dump.exe", False)])


if __name__ == "__main__":
    main()
