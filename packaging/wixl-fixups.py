#!/usr/bin/env python3
"""Writes into a package what wixl 0.101 drops from its .wxs: usage: wixl-fixups.py WXS MSI.

- UpgradeVersion IncludeMaximum="yes": wixl leaves out msidbUpgradeAttributesVersionMaxInclusive.
- CustomAction Execute="rollback": wixl makes the action immediate, so it runs at once, while
  the sequence is walked, instead of being kept for a rollback. Its type needs the in-script and
  rollback bits.

Each row is changed through msiinfo/msibuild and read back; any mismatch fails the build.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
VERSION_MAX_INCLUSIVE = 0x200
IN_SCRIPT, ROLLBACK = 0x400, 0x100


def export(msi, table):
    text = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True).stdout.decode()
    lines = text.split("\r\n")
    # Three header lines (names, types, table and keys), then rows; a trailing empty line.
    return lines[:3], [line.split("\t") for line in lines[3:] if line]


def import_table(msi, table, header, rows):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, table + ".idt")
        with open(path, "w", newline="") as f:
            f.write("\r\n".join(header + ["\t".join(r) for r in rows]) + "\r\n")
        subprocess.run(["msibuild", msi, "-i", path], check=True)


def set_bits(msi, table, key_column, value_column, wanted):
    """wanted: {key: bits}; ORs the bits into value_column of the row whose key_column is key.
    Keys without a row are passed over: the .wxs holds the elements of both packages."""
    header, rows = export(msi, table)
    names = header[0].split("\t")
    k, v = names.index(key_column), names.index(value_column)
    wanted = {key: bits for key, bits in wanted.items() if any(r[k] == key for r in rows)}
    if not wanted:
        return
    for r in rows:
        if r[k] in wanted:
            r[v] = str(int(r[v]) | wanted[r[k]])
    import_table(msi, table, header, rows)
    found = {r[k]: int(r[v]) for r in export(msi, table)[1]}
    for key, bits in wanted.items():
        if found[key] & bits != bits:
            sys.exit(f"wixl-fixups: {table} row {key} lacks 0x{bits:X} after the fix")


def main():
    wxs, msi = sys.argv[1:3]
    root = ET.parse(wxs).getroot()
    upgrades = {u.get("Property"): VERSION_MAX_INCLUSIVE for u in root.iter(WIX + "UpgradeVersion")
                if u.get("IncludeMaximum") == "yes"}
    rollbacks = {a.get("Id"): IN_SCRIPT | ROLLBACK for a in root.iter(WIX + "CustomAction")
                 if a.get("Execute") == "rollback"}
    set_bits(msi, "Upgrade", "ActionProperty", "Attributes", upgrades)
    set_bits(msi, "CustomAction", "Action", "Type", rollbacks)


if __name__ == "__main__":
    main()
