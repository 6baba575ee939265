#!/usr/bin/env python3
"""Checks the built Corvel.DLL as a loader sees it: a DLL for the given machine (i386: PE32,
amd64 and arm64: PE32+) named Corvel.DLL in its export directory, exporting exactly the given
names at the given ordinals (DllMain not among them), and importing only system DLLs.

usage: check_dll.py Corvel.DLL i386|amd64|arm64 Name=ordinal...
"""
import struct
import sys

# machine field and optional-header magic of each
MACHINES = {"i386": (0x14C, 0x10B), "amd64": (0x8664, 0x20B), "arm64": (0xAA64, 0x20B)}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "gdiplus.dll",
               "msvcrt.dll", "ntdll.dll", "shlwapi.dll"}
# The ARM64 build's C runtime is the ucrt, which Windows 10 and later carry, reached through
# these API sets.
SYSTEM_DLL_PREFIXES = ("api-ms-win-crt-",)


def is_system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_DLL_PREFIXES)


def read_pe(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    machine, nsections = struct.unpack_from("<HH", data, pe + 4)
    opt_size, characteristics = struct.unpack_from("<HH", data, pe + 20)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    sections = []
    for i in range(nsections):
        s = opt + opt_size + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, max(vsize, rawsize), rawptr))

    def off(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("rva %x outside the sections" % rva)

    def cstr(rva):
        o = off(rva)
        return data[o:data.index(b"\0", o)].decode("ascii")

    # The data directories follow the optional header's fixed part, 16 bytes longer in PE32+.
    dirs = opt + (112 if magic == 0x20B else 96)
    exp_rva = struct.unpack_from("<I", data, dirs)[0]
    imp_rva = struct.unpack_from("<I", data, dirs + 8)[0]
    e = off(exp_rva)
    name_rva, base, nfuncs, nnames, funcs, names, ords = struct.unpack_from("<IIIIIII", data, e + 12)
    # lld numbers the address table from 0 and leaves the slots below the first ordinal empty;
    # a slot that holds a function and has no name is an export by ordinal only.
    nfuncs = sum(1 for i in range(nfuncs) if struct.unpack_from("<I", data, off(funcs) + 4 * i)[0])
    exports = {}
    for i in range(nnames):
        n = cstr(struct.unpack_from("<I", data, off(names) + 4 * i)[0])
        exports[n] = base + struct.unpack_from("<H", data, off(ords) + 2 * i)[0]
    imports = []
    i = off(imp_rva)
    while True:
        fields = struct.unpack_from("<IIIII", data, i)
        if fields[3] == 0:
            break
        imports.append(cstr(fields[3]))
        i += 20
    return machine, magic, characteristics, cstr(name_rva), nfuncs, exports, imports


def main():
    path, arch = sys.argv[1], sys.argv[2]
    wanted = dict((k, int(v)) for k, v in (a.split("=") for a in sys.argv[3:]))
    machine, magic, characteristics, name, nfuncs, exports, imports = read_pe(path)
    problems = []
    if (machine, magic) != MACHINES[arch]:
        problems.append("expected an %s image, got machine %#x, magic %#x" % (arch, machine, magic))
    if not characteristics & 0x2000:
        problems.append("not a DLL")
    if name != "Corvel.DLL":
        problems.append("export directory names %r" % name)
    if exports != wanted or nfuncs != len(wanted):
        problems.append("exports %s (%d functions), expected %s" % (sorted(exports.items()), nfuncs, sorted(wanted.items())))
    foreign = [d for d in imports if not is_system_dll(d)]
    if foreign:
        problems.append("imports non-system DLLs: %s" % foreign)
    for p in problems:
        print("check_dll: " + p, file=sys.stderr)
    print("check_dll: %s (machine %#x, magic %#x) exports %s, imports %s"
          % (name, machine, magic, sorted(exports.items(), key=lambda x: x[1]), imports))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
