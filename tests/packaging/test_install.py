#!/usr/bin/env python3
"""The installers under Wine, as an administrator uses them: silent install, the registry rows
of both registry views, both dump tools finding the filter through the registry alone, newer
versions installed over older ones, an older one refused, uninstall leaving no Corvel row, file
or folder, the METADATA and FORMATS settings written in each DLL's view, kept by an upgrade run
without them and removed by uninstalling (and nothing written without them); values already in
the registry (set by hand, by policy, of any type), each view's own kept by an upgrade and never a
reason to fail; words in any letter case, an unknown one refused in every install mode; the
Corvel key removed once empty; a registration of either DLL
that fails failing the install and rolled back, the x64 package refused on 32-bit Windows and
the x86 package on 64-bit Windows. And what Wine's msiexec cannot show, read from the packages
themselves: their custom actions, sequence, upgrade rows, launch conditions, components'
conditions, registry rows and searches, and wixl-fixups.py failing on a package that lacks what
it must hold.

A registration whose regsvr32 cannot start is not run here: Wine's msiexec loses that failure
(its custom action code logs "unable to execute command" and returns success), where Windows
fails the action (error 1721) because its type asks for the exit status (no 0x40 bit), which
expect_tables holds.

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
WXS = os.path.join(ROOT, "packaging", "Corvel.wxs")
FIXUPS = os.path.join(ROOT, "packaging", "wixl-fixups.py")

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
# The administrator's settings, in each view: Metadata and Formats.
SETTING = "HKEY_LOCAL_MACHINE\\Software\\Corvel"
# Read one by one: exporting all of HKLM takes seconds.
WATCHED = [CLASSES + f"CLSID\\{FILTER}", CLASSES + f"CLSID\\{HANDLER}", CLASSES + f"TypeLib\\{LIBID}", MIME,
           UNINSTALL, SETTING] + [CLASSES + ext for ext in EXTENSIONS]

PUBLISHER = "The Corvel Developers"
COMMENTS = "Lets Windows Search index the texts of JPEG photos' metadata"
COPYRIGHT = "Copyright (c) 2026 the Corvel developers"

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
        # image/jpeg names .jpg on Windows, where registration gives it the null class; a fresh
        # Wine prefix has no such key.
        p = self.run("reg", "add", MIME, "/v", "Extension", "/d", ".jpg",
                     "/f", *(["/reg:64"] if wow64 else []))
        check(p.returncode == 0, f"image/jpeg's Extension: {p.stderr.decode(errors='replace')}")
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

    def msiexec(self, *args, log=None):
        """msiexec's exit status (as Unix keeps it: 1603 comes back as 67); log: a path for /l*v."""
        logging = ("/l*v", windows_path(log)) if log else ()
        return self.run("msiexec", *args, "/qn", *logging, wine64=True).returncode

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


def products(registry, *names):
    """(product code, version, the other named values) of every installed Corvel, from the
    uninstall entries of both views."""
    found = set()
    for keys in registry.values():
        for key, values in keys.items():
            m = re.search(r"\\uninstall\\(\{[0-9a-f-]+\})$", key)
            if m and values.get("displayname") == "Corvel":
                found.add((m.group(1).upper(), values.get("displayversion"), *(values.get(n) for n in names)))
    return sorted(found)


def expect_installed(prefix, version, dlls, settings=None):
    """One Corvel installed, of this version. dlls: {view: the DLL's Windows path} for each view
    that holds Corvel's rows; the other view holds none. settings: the values each of those views
    holds under Software\\Corvel, {lowercased name: data} (None: no such key at all)."""
    registry = prefix.registry()
    # What Programs and Features shows beside the name.
    installed = products(registry, "publisher", "comments")
    check([p[1:] for p in installed] == [(version, PUBLISHER, COMMENTS)],
          f"installed products: {installed}, expected {version} alone, by {PUBLISHER!r}, {COMMENTS!r}")
    for view, keys in registry.items():
        where = f"{view}-bit view"
        inproc = CLASSES + f"CLSID\\{FILTER}\\InprocServer32"
        held = keys.get(SETTING.lower())
        check(held == (settings if view in dlls else None),
              f"{where}: {SETTING} holds {held!r}, not {settings if view in dlls else None!r}")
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
          f"; settings {settings}" if settings else "", flush=True)


def expect_dump(prefix, tool, wine64, metadata=None):
    """A dump tool prints the photo's texts, the filter found through the registry alone; with
    metadata "all" (the package's METADATA=all in the tool's view), as the installed DLL reads
    with the setting on: the two chunks more, empty for this photo, which holds only tags."""
    p = prefix.run(tool, "--json", "photo.jpg", wine64=wine64, cwd=WORK)
    out, err = p.stdout.decode("utf-8", errors="replace"), p.stderr.decode("utf-8", errors="replace")
    check(p.returncode == 0, f"{tool} exited {p.returncode}: {err}{out}")
    (record,) = [json.loads(line) for line in out.splitlines() if line]
    chunks = record["chunks"]
    check(record["init"] == "S_OK", f"{tool}: Init {record['init']}")
    check(record.get("metadata") == metadata, f"{tool}: metadata {record.get('metadata')!r}, not {metadata!r}")
    check(chunks[0]["text"] == f"{ARTIST}\r\n{TITLE}\r\n", f"{tool}: contents {chunks[0]['text']!r}")
    values = [TITLE, ARTIST, ""] + ([[]] if metadata == "all" else [])
    check([c.get("value") for c in chunks[1:len(values) + 1]] == values and
          [c.get("text") for c in chunks[len(values) + 1:]] == ([""] if metadata == "all" else []),
          f"{tool}: values {chunks[1:]}")
    print(f"   {tool}: {chunks[0]['text']!r}", flush=True)


def expect_clean(prefix, mime_class=HTML_DOCUMENT, registration=True):
    """No Corvel row, file or folder; image/jpeg as unregistration leaves it (None: as a fresh
    prefix has it, without a class). registration=False: the installer's own rows and the files
    only, not what the DLLs' registration writes."""
    # The whole registry: a program of the system's own bitness sees the other view's keys too,
    # as Wow6432Node.
    needles = [UPGRADE_CODE, packed_guid(UPGRADE_CODE)]
    if registration:
        needles += ["corvel", FILTER, HANDLER, LIBID, IID_IJPEGFILTER]
    for root in ("HKLM", "HKCU"):
        for line in prefix.export(root, prefix.views[0]).splitlines():
            hit = [n for n in needles if n.lower() in line.lower()]
            check(not hit, f"{root} still holds {hit}: {line}")
    registry = prefix.registry()
    check(products(registry) == [], f"still installed: {products(registry)}")
    for view, keys in registry.items():
        mime = value(keys, MIME, "CLSID")
        check(mime == mime_class or not registration,
              f"{view}-bit view: image/jpeg's class is {mime!r}, not {mime_class!r}")
    # The Windows Installer's own folder for cached packages stays, as on Windows.
    left = sorted(f for f in prefix.files() - prefix.files_before if f != os.path.join("windows", "Installer"))
    check(not left, f"left behind: {left}")
    print(f"   no Corvel row, file or folder; image/jpeg's class: {mime_class}" if registration else
          "   no product, file or folder of Corvel's", flush=True)


def lifecycle(prefix, arch, packages, dlls, tools, tool_version):
    """Install with METADATA=all and FORMATS, install twice over it without them (both kept),
    refuse the older, uninstall. packages: {version: .msi}, oldest first; tools: (path, is
    64-bit) of each dump tool to run; tool_version: the version the tools carry (the project's,
    whatever the package is stamped with)."""
    versions = list(packages)
    first, same_line, newer = versions
    settings = {"metadata": "all", "formats": "tiff, png"}
    for label, version, setting in (
            ("install with METADATA=all FORMATS=\"tiff, png\"", first, ("METADATA=all", "FORMATS=tiff, png")),
            ("install over it, the first three version fields the same", same_line, ()),
            ("install a newer version over it", newer, ())):
        step(f"{arch} package: {label}: {os.path.basename(packages[version])}")
        rc = prefix.msiexec("/i", windows_path(packages[version]), *setting)
        check(rc == 0, f"msiexec /i exited {rc}")
        expect_installed(prefix, version, dlls, settings)
        if version != same_line:
            for tool, is64 in tools:
                expect_dump(prefix, tool, is64, "all")
        if version == first:
            for tool, _ in tools:
                if tool.startswith("C:"):
                    expect_version_block(prefix.c(tool), tool_version)

    step(f"{arch} package: the older version is refused")
    rc = prefix.msiexec("/i", windows_path(packages[first]))
    check(rc != 0, "msiexec /i of an older version succeeded")
    expect_installed(prefix, newer, dlls, settings)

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


def wixl_package(files, arch, version, name):
    """A package built from the staged files as scripts/package builds it, before wixl-fixups.py
    checks it and writes in what wixl leaves out."""
    msi = os.path.join(WORK, name)
    source = os.path.join(WORK, f"{arch}.wxs")
    subprocess.run([sys.executable, FIXUPS, "--source", arch, version, WXS, source], check=True)
    subprocess.run(["wixl", "-a", "x64" if arch == "arm64" else arch, "-o", msi, source], cwd=files, check=True)
    return msi


def fixups(arch, msi):
    return subprocess.run([sys.executable, FIXUPS, arch, WXS, msi], capture_output=True, text=True)


def table(msi, name, key, *columns):
    """{key: (columns)} of a package's table, read with msiinfo."""
    # In a folder of its own: msiinfo writes a table's streams beside it.
    with tempfile.TemporaryDirectory() as folder:
        lines = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], check=True, capture_output=True,
                               cwd=folder).stdout.decode().split("\r\n")
    names = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[3:] if line]
    return {r[names.index(key)]: tuple(r[names.index(c)] for c in columns) for r in rows}


def expected_tables(arch, version):
    """What each package must hold, written out: Wine's msiexec runs rollback actions in its own
    order and ignores bits Windows heeds, so these rows are checked as Windows reads them.
    Types: 50 an exe named by a property, 51 a property set; 0x40 return ignored, 0x400 in the
    script (deferred), 0x100 with it rollback, 0x800 as the system."""
    bits = ("32", "64") if arch in ("x64", "arm64") else ("32",)
    actions, sequence = {}, {}
    for n, (order, folder) in ((b, {"32": (0, "SystemFolder"), "64": (1, "System64Folder")}[b]) for b in bits):
        dll = f'"[#CorvelDll{n}]"'
        actions.update({
            f"SetRegsvr{n}": ("2099", f"REGSVR{n}", f"[{folder}]regsvr32.exe"),
            f"Register{n}": ("3122", f"REGSVR{n}", f"/s {dll}"),
            f"RollbackRegister{n}": ("3442", f"REGSVR{n}", f"/s /u {dll}"),
            f"Unregister{n}": ("3186", f"REGSVR{n}", f"/s /u {dll}"),
            f"RollbackUnregister{n}": ("3442", f"REGSVR{n}", f"/s {dll}"),
        })
        # Each rollback action just before what it undoes; the 64-bit DLL after the 32-bit one.
        sequence.update({
            f"SetRegsvr{n}": ("", str(1010 + order)),
            f"RollbackUnregister{n}": ('REMOVE="ALL"', str(3470 + 10 * order)),
            f"Unregister{n}": ('REMOVE="ALL"', str(3475 + 10 * order)),
            f"RollbackRegister{n}": ('NOT REMOVE="ALL"', str(4010 + 10 * order)),
            f"Register{n}": ('NOT REMOVE="ALL"', str(4015 + 10 * order)),
        })
    # The older product is removed whole after InstallInitialize, before any file of this one goes
    # in; the DLLs are registered after the settings are written, as registration reads them.
    sequence.update({"InstallInitialize": ("", "1500"), "RemoveExistingProducts": ("", "1510"),
                     "RemoveFiles": ("", "3500"), "InstallFiles": ("", "4000"), "WriteRegistryValues": ("", "4005")})
    # The settings, in each view that holds a DLL: what the command line gives, else (only where
    # a Corvel is installed or replaced) what the view holds, raw; chosen after the searches and
    # before the launch conditions and the components' conditions are read. CheckSettings (a DLL
    # in the Binary table: type 1, 0x800 as wixl marks immediate actions) checks FORMATS in both
    # sequences; after RemoveRegistryValues (2600) an uninstall removes each view's key once empty.
    views = ("64", "32") if arch in ("x64", "arm64") else ("32",)
    actions["CheckSettings"] = ("2049", "CorvelSetup", "CheckSettings")
    sequence.update({"AppSearch": ("", "50"), "CheckSettings": ("", "55"), "LaunchConditions": ("", "100"),
                     "CostFinalize": ("", "1000"), "RemoveRegistryValues": ("", "2600")})
    for n in views:
        order = 0 if n == "64" else 1
        for i, (setting, word) in enumerate((("Metadata", "METADATA"), ("Formats", "FORMATS"))):
            found = f"CORVEL_{word}_FOUND{n}"
            actions[f"Keep{setting}{n}"] = ("2099", f"CORVEL_{word}{n}", f"[{found}]")
            actions[f"Set{setting}{n}"] = ("2099", f"CORVEL_{word}{n}", f"[{word}]")
            sequence[f"Keep{setting}{n}"] = (f"NOT {word} AND {found} AND (CORVEL_REPLACED OR Installed)",
                                             str(60 + 4 * i + order))
            sequence[f"Set{setting}{n}"] = (word, str(62 + 4 * i + order))
        # 1 a DLL in the Binary table, 0x400 deferred, 0x800 as the system, 0x40 return ignored.
        actions[f"RemoveEmptySettingKey{n}"] = ("3137", "CorvelSetup", f"RemoveEmptySettingKey{n}")
        sequence[f"RemoveEmptySettingKey{n}"] = ('REMOVE="ALL"', str(2611 - order))
    ui_sequence = {"AppSearch": ("", "50"), "CheckSettings": ("", "55"), "LaunchConditions": ("", "100")}
    # Every version up to this one replaced (the fourth field is not compared, so equal counts:
    # 0x100 minimum and 0x200 maximum included), a newer one only detected (0x2).
    upgrades = {"CORVEL_REPLACED": ("0.0.0", version, "768"), "CORVEL_NEWER": (version, "", "2")}
    conditions = {"NOT CORVEL_NEWER": ("A newer version of Corvel is already installed.",)}
    if arch == "x86":
        conditions["Installed OR NOT VersionNT64"] = (
            f"This package is for 32-bit Windows. On 64-bit Windows install Corvel-{version}-x64.msi, "
            "which carries both the 64-bit and the 32-bit DLL.",)
    # x64 and ARM64 each refuse the other's Windows, by the system's processor architecture.
    if arch == "x64":
        conditions['Installed OR CORVEL_MACHINE <> "ARM64"'] = (
            f"This package is for x64 Windows. On ARM64 Windows install Corvel-{version}-arm64.msi.",)
    if arch == "arm64":
        conditions['Installed OR CORVEL_MACHINE = "ARM64"'] = (
            f"This package is for ARM64 Windows (Windows on ARM). On x64 Windows install Corvel-{version}-x64.msi.",)
    # In every install mode: no "Installed OR".
    conditions['NOT METADATA OR METADATA ~= "all" OR METADATA ~= "tags"'] = (
        'METADATA=[METADATA] is none of the two words: METADATA is "all" (the filter reads XMP, IPTC and UTF-8 '
        'too) or "tags" (the EXIF tags alone, as without METADATA), in any letter case.',)
    conditions["NOT FORMATS OR CORVEL_FORMATS_CHECKED"] = (
        'FORMATS=[FORMATS] names [CORVEL_FORMATS_UNKNOWN]: FORMATS is "all" or a list of the formats tiff, png, '
        'webp, heif, avif and xmp, separated by commas, semicolons or spaces, in any letter case.',)
    # Each setting's row in each view that holds a DLL (0x100: a 64-bit component), written only
    # when the view gets a value, and searched in that same view (0x10: the 64-bit one).
    components, registry, searches = {}, {}, {}
    for n in views:
        for setting, word in (("Metadata", "METADATA"), ("Formats", "FORMATS")):
            components[f"{setting}{n}"] = (f"CORVEL_{word}{n}", str(4 | (0x100 if n == "64" else 0)))
            registry[f"{setting}{n}"] = ("2", "SOFTWARE\\Corvel", setting, f"[CORVEL_{word}{n}]")
            searches[f"Corvel{setting}{n}"] = ("2", "SOFTWARE\\Corvel", setting, "18" if n == "64" else "2")
    return actions, sequence, ui_sequence, upgrades, conditions, components, registry, searches


def expect_tables(msi, arch, version):
    actions, sequence, ui_sequence, upgrades, conditions, components, registry, searches = \
        expected_tables(arch, version)
    have = table(msi, "CustomAction", "Action", "Type", "Source", "Target")
    check(have == actions, f"{os.path.basename(msi)}: CustomAction {have}, expected {actions}")
    have = table(msi, "InstallExecuteSequence", "Action", "Condition", "Sequence")
    wanted = {a: have.get(a) for a in sequence}
    check(wanted == sequence, f"{os.path.basename(msi)}: InstallExecuteSequence {wanted}, expected {sequence}")
    corvel = sorted(a for a in have if re.search(r"Regsvr|[Rr]egister(32|64)|Metadata|Formats|Setting", a))
    check(corvel == sorted(actions), f"{os.path.basename(msi)}: sequenced {corvel}, defined {sorted(actions)}")
    have = table(msi, "InstallUISequence", "Action", "Condition", "Sequence")
    wanted = {a: have.get(a) for a in ui_sequence}
    check(wanted == ui_sequence, f"{os.path.basename(msi)}: InstallUISequence {wanted}, expected {ui_sequence}")
    have = table(msi, "Upgrade", "ActionProperty", "VersionMin", "VersionMax", "Attributes")
    check(have == upgrades, f"{os.path.basename(msi)}: Upgrade {have}, expected {upgrades}")
    have = table(msi, "LaunchCondition", "Condition", "Description")
    check(have == conditions, f"{os.path.basename(msi)}: LaunchCondition {have}, expected {conditions}")
    have = table(msi, "Property", "Property", "Value")
    check((have.get("Manufacturer"), have.get("ARPCOMMENTS")) == ((PUBLISHER,), (COMMENTS,)),
          f"{os.path.basename(msi)}: Manufacturer {have.get('Manufacturer')}, ARPCOMMENTS {have.get('ARPCOMMENTS')}")
    # An upgrade's properties and the settings reach the elevated part of an install with a UI.
    secure = sorted(have.get("SecureCustomProperties", ("",))[0].split(";"))
    check(secure == ["CORVEL_NEWER", "CORVEL_REPLACED", "FORMATS", "METADATA"],
          f"{os.path.basename(msi)}: SecureCustomProperties {secure}")
    have = {c: v for c, v in table(msi, "Component", "Component", "Condition", "Attributes").items() if v[0]}
    check(have == components, f"{os.path.basename(msi)}: components with conditions {have}, expected {components}")
    have = {v[-1]: v[:-1] for v in table(msi, "Registry", "Registry", "Root", "Key", "Name", "Value", "Component_").values()}
    check(have == registry, f"{os.path.basename(msi)}: Registry {have}, expected {registry}")
    have = {k: v for k, v in table(msi, "RegLocator", "Signature_", "Root", "Key", "Name", "Type").items() if k in searches}
    found = {p: v for p, v in table(msi, "AppSearch", "Property", "Signature_").items() if "_FOUND" in p}
    check(have == searches and found == {f"CORVEL_{s[6:-2].upper()}_FOUND{s[-2:]}": (s,) for s in searches},
          f"{os.path.basename(msi)}: RegLocator {have}, expected {searches}; AppSearch {found}")
    have = set(table(msi, "Binary", "Name"))
    check(have == {"CorvelSetup"}, f"{os.path.basename(msi)}: Binary {sorted(have)}")
    print(f"   {os.path.basename(msi)}: {len(actions)} custom actions, their sequence, 2 upgrade rows, "
          f"{len(conditions)} launch conditions and the settings' {len(registry)} registry rows as meant", flush=True)


# Packages that lack something wixl-fixups.py must find, each made from wixl's own output by one
# SQL statement or two: (arch, what is done, the words its failure must hold).
BROKEN_PACKAGES = [
    ("x64", "DELETE FROM `CustomAction` WHERE `Action` = 'RollbackRegister64'", "CustomAction has no row RollbackRegister64"),
    ("x86", "DELETE FROM `CustomAction` WHERE `Action` = 'RollbackUnregister32'", "CustomAction has no row RollbackUnregister32"),
    ("x64", "UPDATE `CustomAction` SET `Type` = 1074 WHERE `Action` = 'Register64'", "Register64: Type is 0x432 and lacks 0x800"),
    # The bit wixl drops from rollback actions, missing from a deferred one: not put in.
    ("x64", "UPDATE `CustomAction` SET `Type` = 2098 WHERE `Action` = 'Register64'", "Register64: Type is 0x832 and lacks 0x400"),
    ("x64", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'CORVEL_NEWER'", "Upgrade has no row CORVEL_NEWER"),
    ("x64", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'CORVEL_NEWER'; "
            "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `Attributes`, `ActionProperty`) "
            "VALUES ('{upgrade_code}', '{version}', 0, 'CORVEL_NEWER')",
     "CORVEL_NEWER: Attributes is 0x0 and lacks 0x2"),
    ("x64", "UPDATE `InstallExecuteSequence` SET `Condition` = '' WHERE `Action` = 'Unregister64'", "InstallExecuteSequence row Unregister64"),
    ("x86", "DELETE FROM `LaunchCondition` WHERE `Condition` = 'Installed OR NOT VersionNT64'", "LaunchCondition row Installed OR NOT VersionNT64"),
    # The settings: written with no value, into one view only, searched in the other view, the
    # 32-bit view given the 64-bit one's value, checked before the DLL that checks them is there.
    ("x64", "UPDATE `Component` SET `Condition` = 'NOT METADATA' WHERE `Component` = 'Metadata64'",
     "Component row Metadata64: Condition is 'NOT METADATA', not 'CORVEL_METADATA64'"),
    ("x64", "DELETE FROM `Registry` WHERE `Component_` = 'Formats32'", "Registry row Formats32"),
    ("x64", "UPDATE `RegLocator` SET `Type` = 2 WHERE `Signature_` = 'CorvelMetadata64'", "RegLocator row CorvelMetadata64"),
    ("x64", "UPDATE `CustomAction` SET `Target` = '[CORVEL_METADATA_FOUND64]' WHERE `Action` = 'KeepMetadata32'",
     "CustomAction row KeepMetadata32"),
    ("x64", "DELETE FROM `InstallUISequence` WHERE `Action` = 'CheckSettings'", "InstallUISequence row CheckSettings"),
    ("x86", "DELETE FROM `Binary` WHERE `Name` = 'CorvelSetup'", "Binary has rows []"),
    ("x64", "UPDATE `Property` SET `Value` = 'CORVEL_REPLACED;CORVEL_NEWER;METADATA;FORMATS;CORVEL_MACHINE' "
            "WHERE `Property` = 'SecureCustomProperties'", "names more than the"),
]


def expect_fixups_refuse(files, version):
    step("wixl-fixups.py fails on a package that lacks a row or a bit it must hold")
    for arch, sql, words in BROKEN_PACKAGES:
        msi = wixl_package(files, arch, version, "broken.msi")
        for statement in sql.format(version=version, upgrade_code=UPGRADE_CODE).split("; "):
            subprocess.run(["msibuild", msi, "-q", statement], check=True)
        p = fixups(arch, msi)
        check(p.returncode != 0 and words in p.stderr,
              f"{arch} package after {sql}: wixl-fixups.py exited {p.returncode}: {p.stderr.strip()!r}, expected {words!r}")
        print(f"   {sql}: {p.stderr.strip()}", flush=True)
    # The package of one architecture is not the other's.
    msi = wixl_package(files, "x64", version, "broken.msi")
    p = fixups("x86", msi)
    check(p.returncode != 0 and "rows that the .wxs does not make" in p.stderr,
          f"x64 package checked as x86: wixl-fixups.py exited {p.returncode}: {p.stderr.strip()!r}")
    print(f"   x64 package checked as x86: {p.stderr.strip()}", flush=True)


def version_block(path):
    """The fixed file version and the strings of a PE file's version resource, read from the file."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    check(at >= 6, f"{path}: no version resource")

    def node(pos):
        # wLength, wValueLength, wType, the key (UTF-16, NUL-ended), the value, then the children,
        # each aligned to 4 bytes.
        length, value_length, kind = struct.unpack_from("<HHH", data, pos)
        end = pos + 6
        while data[end:end + 2] != b"\0\0":
            end += 2
        key = data[pos + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value = data[value_at:value_at + (value_length * 2 if kind == 1 else value_length)]
        children, child = [], (value_at + len(value) + 3) & ~3
        while child < pos + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value, children, length

    _, fixed, children, _ = node(at - 6)
    ms, ls = struct.unpack_from("<II", fixed, 8)
    strings = {name: value.decode("utf-16-le").rstrip("\0")
               for key, _, tables, _ in children if key == "StringFileInfo"
               for _, _, entries, _ in tables for name, value, _, _ in entries}
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}", strings


def expect_version_block(path, version):
    """What Explorer's Details tab shows for an installed dump tool."""
    fixed, strings = version_block(path)
    shown = {k: strings.get(k) for k in ("ProductName", "ProductVersion", "FileVersion", "CompanyName",
                                         "LegalCopyright", "OriginalFilename")}
    wanted = {"ProductName": "Corvel", "ProductVersion": version, "FileVersion": version, "CompanyName": PUBLISHER,
              "LegalCopyright": COPYRIGHT, "OriginalFilename": "corvel-dump.exe"}
    check(fixed == version and shown == wanted and strings.get("FileDescription"),
          f"{path}: version block {fixed} {strings}, expected {version} {wanted} and a FileDescription")
    print(f"   {os.path.basename(path)}: version {fixed}, {strings['FileDescription']!r}", flush=True)


def actions_ended(log):
    """(action, return value) of each action an msiexec log says has ended, in order; 1 is
    success."""
    with open(log, "rb") as f:
        return re.findall(r"Action ended [\d:]+: (\w+)\. Return value (\d+)", f.read().decode(errors="replace"))


# The settings as an administrator meets them: values already in the registry, words in any
# letter case, refusals in each install mode, keys emptied by hand. Each case is a list of steps
# on a machine without Corvel: ("set", {view: {name: (type, data), or None to delete it}}) by
# hand, or (package, msiexec arguments, whether it succeeds[, lines its log must hold]), package
# 0, 1 or 2 being the versions oldest first; then what each view's Software\\Corvel holds ({lowercased name: data as
# reg export writes it}; a view not named has no such key), and what it holds after the last
# installed package is uninstalled (None: not looked at).
SETTINGS_CASES = [
    # Before the first install, by hand or by policy: no reason to fail (a REG_SZ "All" and a
    # REG_DWORD blocked it), and not the package's to rewrite. Nor to remove: Windows Installer
    # removes the rows of the components it installed, which these are not; Wine's msiexec
    # removes those of every component enabled at the uninstall, so what is left is not looked at.
    ("values there before Corvel", [
        ("set", {64: {"Metadata": ("REG_SZ", "All")}, 32: {"Metadata": ("REG_DWORD", "1"), "Formats": ("REG_SZ", "on")}}),
        (0, (), True, [
            'Corvel: Metadata under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel (the 64-bit view): a REG_SZ "All"\n',
            "Corvel: Formats under HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel (the 64-bit view): none\n",
            "Corvel: Metadata under HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvel (the 32-bit view): a REG_DWORD 1, "
            "which the filter reads as off\n",
            "Corvel: Formats under HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvel (the 32-bit view): a REG_SZ "
            '"on", which the filter reads as off\n'])],
     {64: {"metadata": "All"}, 32: {"metadata": "dword:00000001", "formats": "on"}}, None),
    # Changed by hand after the install: an upgrade keeps each view's own value as it is, of any
    # type (it copied the 64-bit view's over the 32-bit view's, and failed on a REG_DWORD).
    ("an upgrade keeps each view's own", [
        (0, ("METADATA=all", "FORMATS=all"), True),
        ("set", {64: {"Metadata": ("REG_DWORD", "0")}, 32: {"Metadata": ("REG_SZ", "tags"), "Formats": ("REG_SZ", "png")}}),
        (2, (), True)],
     {64: {"metadata": "dword:00000000", "formats": "all"}, 32: {"metadata": "tags", "formats": "png"}}, {}),
    ("a same-line upgrade keeps the 32-bit view's word", [
        (0, ("METADATA=all",), True), ("set", {32: {"Metadata": ("REG_SZ", "tags")}}), (1, (), True)],
     {64: {"metadata": "all"}, 32: {"metadata": "tags"}}, {}),
    # The words as the DLL takes them, written as given.
    ("any letter case", [(0, ("METADATA=ALL", "FORMATS=Tiff webp,HEIF"), True)],
     {v: {"metadata": "ALL", "formats": "Tiff webp,HEIF"} for v in (64, 32)}, {}),
    # A word the DLL does not take is refused in every install mode: a first install, a
    # reinstall of the installed version (which wrote "bogus"), an upgrade.
    ("refused on a first install", [(0, ("METADATA=bogus",), False), (0, ("FORMATS=tiff,jpeg",), False),
                                    (0, ("FORMATS=,",), False)], {}, {}),
    ("refused on a reinstall", [(0, ("METADATA=tags", "FORMATS=png"), True), (0, ("METADATA=bogus",), False),
                                (0, ("FORMATS=png gif",), False)],
     {v: {"metadata": "tags", "formats": "png"} for v in (64, 32)}, {}),
    ("refused on an upgrade", [(0, (), True), (2, ("METADATA=on",), False), (2, ("FORMATS=all tif",), False)],
     {}, {}),
    # Emptied by hand: uninstalling removes the package's keys all the same (it left them), but
    # not one that holds a value the package did not write.
    ("keys emptied by hand", [
        (0, ("METADATA=all", "FORMATS=all"), True),
        ("set", {v: {"Metadata": None, "Formats": None} for v in (64, 32)})],
     {64: {}, 32: {}}, {}),
    ("a key with another value", [
        (0, ("METADATA=all",), True), ("set", {64: {"Metadata": None, "Other": ("REG_SZ", "kept")}, 32: {"Metadata": None}})],
     {64: {"other": "kept"}, 32: {}}, {64: {"other": "kept"}}),
]


def setting_keys(prefix):
    """{view: what Software\\Corvel holds} for each view that has the key."""
    found = {}
    for view in prefix.views:
        keys = parse_reg(prefix.export(SETTING, view) or "")
        if SETTING.lower() in keys:
            found[view] = keys[SETTING.lower()]
    return found


def set_values(prefix, values):
    for view, names in values.items():
        for name, typed in names.items():
            args = ("delete", SETTING, "/v", name, "/f") if typed is None else \
                ("add", SETTING, "/v", name, "/t", typed[0], "/d", typed[1], "/f")
            p = prefix.run("reg", *args, wine64=view == 64)
            check(p.returncode == 0, f"reg {' '.join(args)} in the {view}-bit view: {p.stderr.decode(errors='replace')}")


def expect_settings(prefix, packages):
    """Each case of SETTINGS_CASES with the x64 packages, on a prefix without Corvel; leaves it
    without Corvel and without a Software\\Corvel key."""
    versions = list(packages)
    for name, steps, held, left in SETTINGS_CASES:
        step(f"settings: {name}")
        installed = None
        for s in steps:
            if s[0] == "set":
                set_values(prefix, s[1])
                continue
            version, args, ok, logged = (*s, ()) if len(s) == 3 else s
            log = os.path.join(WORK, "settings.log")
            rc = prefix.msiexec("/i", windows_path(packages[versions[version]]), *args, log=log)
            check((rc == 0) == ok, f"{name}: msiexec /i {versions[version]} {' '.join(args)} exited {rc}")
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", errors="replace").replace("\r\n", "\n")
            missing = [line for line in logged if line not in text]
            check(not missing, f"{name}: the log lacks {missing}")
            if ok:
                installed = versions[version]
        have = setting_keys(prefix)
        check(have == held, f"{name}: Software\\Corvel holds {have}, expected {held}")
        if installed:
            rc = prefix.msiexec("/x", windows_path(packages[installed]))
            check(rc == 0, f"{name}: msiexec /x exited {rc}")
        check(products(prefix.registry()) == [], f"{name}: still installed: {products(prefix.registry())}")
        have = setting_keys(prefix)
        check(left is None or have == left, f"{name}: after uninstalling, Software\\Corvel holds {have}, expected {left}")
        print(f"   held {held}; after uninstalling {left}", flush=True)
        for view in have:
            p = prefix.run("reg", "delete", SETTING, "/f", wine64=view == 64)
            check(p.returncode == 0, f"reg delete {SETTING}: {p.stderr.decode(errors='replace')}")


def expect_x86_refused(prefix, x64, x86, version, dlls, tools):
    """On 64-bit Windows the x86 package is refused, and the x64 product it would have replaced
    (they share the upgrade code; a newer x86 package would remove it) stays as it was."""
    step("x86 package on 64-bit Windows over the x64 product: refused")
    rc = prefix.msiexec("/i", windows_path(x64))
    check(rc == 0, f"msiexec /i of the x64 package exited {rc}")
    before = prefix.registry()
    log = os.path.join(WORK, "x86-on-wow64.log")
    rc = prefix.msiexec("/i", windows_path(x86), log=log)
    check(rc != 0, "msiexec /i of the x86 package succeeded on 64-bit Windows")
    ended = actions_ended(log)
    names = [a for a, _ in ended]
    at = names.index("LaunchConditions") if "LaunchConditions" in names else None
    check(at is not None and ended[at][1] != "1" and all(a == "INSTALL" for a in names[at + 1:]),
          f"the install did not stop at its launch conditions: {ended}")
    check(prefix.registry() == before, "the refused x86 install changed the registry")
    expect_installed(prefix, version, dlls)
    for tool, is64 in tools:
        expect_dump(prefix, tool, is64)
    rc = prefix.msiexec("/x", windows_path(x64))
    check(rc == 0, f"msiexec /x exited {rc}")
    expect_clean(prefix)


# A registration that fails, in the x64 package: (the DLL made unusable, the action that must
# fail, the actions that must have succeeded before it, the rollback actions that must run after
# it). Wine's rollback undoes the file copies before the custom actions' rollback entries (it
# records their undoing once more while it runs the script), so a 32-bit DLL registered before
# the failure is gone when its unregistration runs and its rows stay; Windows undoes in the
# reverse order of the script, the unregistration before the copy, as expect_tables holds. So
# the 32-bit case, where nothing was registered, leaves the registry clean and runs first.
REGISTRATION_FAILURES = [
    ("x86", "Register32", [], ["RollbackRegister32"]),
    ("x64", "Register64", ["Register32"], ["RollbackRegister64", "RollbackRegister32"]),
]


def expect_rolled_back(prefix, files, version):
    """The x64 package with one of its DLLs not a DLL: its regsvr32 fails, the install fails, the
    rollback runs the unregistrations it has scheduled, and every file goes."""
    for broken, failing, before, rollback in REGISTRATION_FAILURES:
        step(f"x64 package whose {broken} DLL cannot be registered: {failing} fails and the install is rolled back")
        dll = os.path.join(files, broken, "Corvel.DLL")
        shutil.copy(dll, dll + ".good")
        with open(dll, "wb") as f:
            f.write(b"not a DLL")
        try:
            msi = wixl_package(files, "x64", version, f"Corvel-failing-{broken}-x64.msi")
        finally:
            os.replace(dll + ".good", dll)
        p = fixups("x64", msi)
        check(p.returncode == 0, f"wixl-fixups.py: {p.stderr}")
        log = os.path.join(WORK, f"failing-{broken}.log")
        rc = prefix.msiexec("/i", windows_path(msi), log=log)
        check(rc != 0, "msiexec /i succeeded")
        # Wine logs each deferred action when it is scheduled and again when the script runs;
        # the failure is in the script, and the rollback after it.
        ran = [(a, v) for a, v in actions_ended(log) if re.fullmatch(r"(Rollback)?Register(32|64)", a)]
        at = next((i for i, (a, v) in enumerate(ran) if a == failing and v != "1"), None)
        check(at is not None, f"{failing} did not fail: {ran}")
        after = [a for a, v in ran[at + 1:]]
        check(all((a, "1") in ran[:at] for a in before) and all(a in after for a in rollback)
              and not any(re.fullmatch(r"Register(32|64)", a) for a in after),
              f"expected {before} to succeed, then {failing} to fail, {rollback} to run and no registration "
              f"after it: {ran}")
        print(f"   script then rollback: {', '.join(f'{a} {v}' for a, v in ran)}", flush=True)
        expect_clean(prefix, registration=not before)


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

    step("the packages' tables")
    for arch in ("x64", "x86", "arm64"):
        for v, path in msi(arch).items():
            expect_tables(path, arch, v)

    # The zip's files, as scripts/package stages them; and the x86 tool on its own, so that
    # nothing but the registry leads it to a DLL.
    with zipfile.ZipFile(os.path.join(out, f"Corvel-{first}.zip")) as z:
        z.extractall(os.path.join(WORK, "staged"))
        z.extract(f"Corvel-{first}/x86/corvel-dump.exe", os.path.join(WORK, "x86-tool"))
    files = os.path.join(WORK, "staged", f"Corvel-{first}")
    # The packages' custom actions, beside the zip's folder as scripts/package stages them.
    for arch, preset in (("x86", "windows-release"), ("x64", "windows-x64-release"), ("arm64", "windows-arm64-release")):
        os.makedirs(os.path.join(WORK, "staged", "setup", arch))
        shutil.copy(os.path.join(ROOT, "build", preset, "bin", "CorvelSetup.dll"),
                    os.path.join(WORK, "staged", "setup", arch))
    tool32 = os.path.join(WORK, "x86-tool", f"Corvel-{first}", "x86", "corvel-dump.exe")
    expect_fixups_refuse(files, first)
    make_photo(WORK)

    wow64 = Prefix("wow64", wow64=True)
    dlls64 = {64: r"C:\Program Files\Corvel\Corvel.DLL", 32: r"C:\Program Files (x86)\Corvel\Corvel.DLL"}
    tools64 = [(r"C:\Program Files\Corvel\corvel-dump.exe", True), (tool32, False)]
    lifecycle(wow64, "x64", msi("x64"), dlls64, tools64, first)
    expect_settings(wow64, msi("x64"))
    expect_x86_refused(wow64, msi("x64")[first], msi("x86")[versions[-1]], first, dlls64, tools64)
    expect_rolled_back(wow64, files, first)

    win32 = Prefix("win32", wow64=False)
    step("the x64 package is refused on 32-bit Windows")
    rc = win32.msiexec("/i", windows_path(msi("x64")[first]))
    check(rc != 0, "msiexec /i succeeded")
    expect_clean(win32, mime_class=None)
    lifecycle(win32, "x86", msi("x86"), {32: r"C:\Program Files\Corvel\Corvel.DLL"},
              [(r"C:\Program Files\Corvel\corvel-dump.exe", False)], first)


if __name__ == "__main__":
    main()
