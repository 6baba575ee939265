#!/usr/bin/env python3
"""Checks a package that wixl 0.101 built against its .wxs, and writes in what wixl drops.

usage: wixl-fixups.py ARCH WXS MSI     (ARCH as given to wixl -D Arch: x64, x86, arm64)
       wixl-fixups.py --source ARCH VERSION WXS OUT

What the package must hold is read from the .wxs as wixl preprocesses it for ARCH (wixl -E, with
the package's own ProductVersion), so that each architecture's rows are expected and no other:
every UpgradeVersion's Upgrade row, every CustomAction's row with the type its attributes make
and its source and target,
every Custom's InstallExecuteSequence and InstallUISequence row, every Binary's row, every launch
condition, every component's condition,
every RegistryValue's Registry row, every RegistrySearch's AppSearch and RegLocator rows and the
secure properties. Four things wixl is known to leave out are put in:

- UpgradeVersion IncludeMaximum="yes": the Upgrade row lacks msidbUpgradeAttributesVersionMaxInclusive.
- CustomAction Execute="rollback": wixl makes the action immediate, so it runs at once, while the
  sequence is walked, instead of being kept for a rollback. Its type needs the in-script and
  rollback bits.
- A Component's Condition and Property Secure="yes", which wixl refuses (a condition) or
  ignores (Secure). --source writes the .wxs preprocessed for ARCH without them, for wixl to
  build; the check then writes the Component row's Condition and the property into
  SecureCustomProperties.

Any other difference (a row missing, a row too many, a bit or a text missing that is not one of
those) fails the build. A patched table is written through msibuild, exported again and compared
whole with what was meant to be written.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

WIX = "{http://schemas.microsoft.com/wix/2006/wi}"

# Upgrade attributes (msidbUpgradeAttributes*).
MIGRATE_FEATURES, ONLY_DETECT, IGNORE_REMOVE_FAILURE = 0x1, 0x2, 0x4
VERSION_MIN_INCLUSIVE, VERSION_MAX_INCLUSIVE = 0x100, 0x200
# RegLocator types (msidbLocatorType*) and the Registry table's roots.
LOCATOR = {"directory": 0, "file": 1, "raw": 2}
LOCATOR_64BIT = 0x10
ROOTS = {"HKCR": "0", "HKCU": "1", "HKLM": "2", "HKU": "3"}
# Custom action types (msidbCustomAction*).
DLL_BINARY, EXE_PROPERTY, PROPERTY_VALUE = 1, 50, 51
CONTINUE, ASYNC = 0x40, 0x80
IN_SCRIPT, ROLLBACK, COMMIT, NO_IMPERSONATE = 0x400, 0x100, 0x200, 0x800
EXECUTE = {"immediate": 0, "deferred": IN_SCRIPT, "rollback": IN_SCRIPT | ROLLBACK, "commit": IN_SCRIPT | COMMIT}
RETURN = {"check": 0, "ignore": CONTINUE, "asyncWait": ASYNC, "asyncNoWait": ASYNC | CONTINUE}



def fail(text):
    sys.exit(f"wixl-fixups: {text}")


def export(msi, table):
    """The table as (three header lines, rows); a row is a list of column texts. Run in a folder
    of its own: msiinfo writes a table's streams (the Binary table's files) beside it."""
    with tempfile.TemporaryDirectory() as folder:
        text = subprocess.run(["msiinfo", "export", os.path.abspath(msi), table], check=True, capture_output=True,
                              cwd=folder).stdout.decode()
    lines = text.split("\r\n")
    # Names, types, table and keys; then rows; a trailing empty line.
    return lines[:3], [line.split("\t") for line in lines[3:] if line]


def columns(header, rows, *names):
    """{first named column: (the other named columns)} of each row."""
    index = [header[0].split("\t").index(n) for n in names]
    return {r[index[0]]: tuple(r[i] for i in index[1:]) for r in rows}


def import_table(msi, table, header, rows):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, table + ".idt")
        with open(path, "w", newline="") as f:
            f.write("\r\n".join(header + ["\t".join(r) for r in rows]) + "\r\n")
        subprocess.run(["msibuild", msi, "-i", path], check=True)


def flag(element, name, default):
    value = element.get(name, default)
    if value not in ("yes", "no"):
        fail(f"{element.tag[len(WIX):]} {name}={value!r} is neither yes nor no")
    return value == "yes"


def upgrade_attributes(u):
    known = {"Minimum", "Maximum", "IncludeMinimum", "IncludeMaximum", "OnlyDetect", "MigrateFeatures",
             "IgnoreRemoveFailure", "Property"}
    if set(u.attrib) - known:
        fail(f"UpgradeVersion {u.get('Property')}: this script does not know {sorted(set(u.attrib) - known)}")
    bits = ONLY_DETECT if flag(u, "OnlyDetect", "no") else 0
    bits |= MIGRATE_FEATURES if flag(u, "MigrateFeatures", "no") else 0
    bits |= IGNORE_REMOVE_FAILURE if flag(u, "IgnoreRemoveFailure", "no") else 0
    bits |= VERSION_MIN_INCLUSIVE if u.get("Minimum") and flag(u, "IncludeMinimum", "yes") else 0
    bits |= VERSION_MAX_INCLUSIVE if u.get("Maximum") and flag(u, "IncludeMaximum", "no") else 0
    return bits


def action_source(a):
    """What a CustomAction's Source and Target columns hold: the property and its value or
    command line, or the Binary row and the DLL's entry."""
    if a.get("BinaryKey"):
        return a.get("BinaryKey"), a.get("DllEntry")
    return a.get("Property"), a.get("Value", a.get("ExeCommand"))


def action_type(a):
    """The type a CustomAction's attributes make; only the forms the .wxs uses."""
    name = a.get("Id")
    rest = set(a.attrib) - {"Id"}
    if rest == {"Property", "Value"}:
        # wixl marks an immediate action not impersonating unless told otherwise; Windows
        # Installer looks at the bit only for actions in the script.
        return PROPERTY_VALUE | NO_IMPERSONATE
    # An exe a property names, or an entry of a DLL in the Binary table.
    forms = {EXE_PROPERTY: {"Property", "ExeCommand"}, DLL_BINARY: {"BinaryKey", "DllEntry"}}
    form = next((f for f, needed in forms.items() if needed <= rest), None)
    if form is None or rest - forms[form] - {"Execute", "Return", "Impersonate"}:
        fail(f"CustomAction {name}: this script does not know the form {sorted(rest)}")
    execute, ret = a.get("Execute", "immediate"), a.get("Return", "check")
    if execute not in EXECUTE or ret not in RETURN:
        fail(f"CustomAction {name}: this script does not know Execute={execute!r} or Return={ret!r}")
    bits = form | EXECUTE[execute] | RETURN[ret]
    if not flag(a, "Impersonate", "yes" if execute != "immediate" else "no"):
        bits |= NO_IMPERSONATE
    return bits


def fix_rows(msi, table, key, column, wanted, settle):
    """wanted: {key: what the column must hold}. Every key must have its row and no other row be
    there; settle(name, have, value) fails unless wixl's have may become value. Returns how many
    rows were changed."""
    header, rows = export(msi, table)
    names = header[0].split("\t")
    k, v = names.index(key), names.index(column)
    found = {r[k]: r for r in rows}
    changed = 0
    for name, value in wanted.items():
        if name not in found:
            fail(f"{table} has no row {name}")
        if found[name][v] != str(value):
            settle(name, found[name][v], value)
            found[name][v] = str(value)
            changed += 1
    extra = sorted(set(found) - set(wanted))
    if extra:
        fail(f"{table} has rows that the .wxs does not make: {extra}")
    if changed:
        write_checked(msi, table, header, rows)
    return changed


def fix(msi, table, key, column, wanted, dropped):
    """wanted: {key: the column's value as a number}; dropped: {key: the bits wixl leaves out of
    that row}. A row may lack only its dropped bits, which are put in."""
    def settle(name, text, value):
        have = int(text)
        if have & ~value:
            fail(f"{table} row {name}: {column} is 0x{have:X}, more than the 0x{value:X} meant")
        if (value & ~have) & ~dropped.get(name, 0):
            fail(f"{table} row {name}: {column} is 0x{have:X} and lacks 0x{value & ~have:X} of the 0x{value:X} meant")
    return fix_rows(msi, table, key, column, wanted, settle)


def fix_text(msi, table, key, column, wanted):
    """wanted: {key: the column's text}. A row may lack its text (wixl dropped it), which is put
    in; any other text fails."""
    def settle(name, have, text):
        if have:
            fail(f"{table} row {name}: {column} is {have!r}, not {text!r}")
    return fix_rows(msi, table, key, column, wanted, settle)


def fix_secure(msi, wanted, dropped):
    """SecureCustomProperties must name the wanted properties; it may lack only the dropped ones."""
    header, rows = export(msi, "Property")
    row = next((r for r in rows if r[0] == "SecureCustomProperties"), None)
    have = row[1].split(";") if row else []
    if set(have) - wanted:
        fail(f"SecureCustomProperties {have} names more than the {sorted(wanted)} meant")
    missing = wanted - set(have)
    if missing - dropped:
        fail(f"SecureCustomProperties {have} lacks {sorted(missing - dropped)}")
    if not missing:
        return 0
    value = ";".join(have + sorted(missing))
    if row:
        row[1] = value
    else:
        rows.append(["SecureCustomProperties", value])
    write_checked(msi, "Property", header, rows)
    return 1


def write_checked(msi, table, header, rows):
    import_table(msi, table, header, rows)
    again = export(msi, table)
    if again[0] != header or sorted(again[1]) != sorted(rows):
        fail(f"{table} as exported after the fix differs from what was written:\n"
             f"written: {sorted(rows)}\nexported: {sorted(again[1])}")


def expect(msi, table, key, wanted, *names):
    """Rows that wixl writes as it should: each key's named columns as wanted, nothing patched."""
    header, rows = export(msi, table)
    found = columns(header, rows, key, *names)
    for name, values in wanted.items():
        if found.get(name) != values:
            fail(f"{table} row {name}: {found.get(name)}, not {values}")
    return found


def preprocessed(arch, version, wxs):
    """The .wxs as wixl reads it for ARCH. The ARM64 package is built as x64: wixl knows no ARM64."""
    wixl_arch = "x64" if arch == "arm64" else arch
    return subprocess.run(["wixl", "-E", "-a", wixl_arch, "-D", f"Arch={arch}", "-D", f"Version={version}", wxs],
                          check=True, capture_output=True).stdout


def source(arch, version, wxs, out):
    """Writes the .wxs for ARCH without what wixl refuses or ignores, which the check puts in."""
    ET.register_namespace("", WIX[1:-1])
    root = ET.fromstring(preprocessed(arch, version, wxs))
    for component in root.iter(WIX + "Component"):
        for condition in component.findall(WIX + "Condition"):
            component.remove(condition)
    for prop in root.iter(WIX + "Property"):
        prop.attrib.pop("Secure", None)
    ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--source":
        source(*sys.argv[2:])
        return
    if len(sys.argv) != 4:
        sys.exit("usage: wixl-fixups.py ARCH WXS MSI\n       wixl-fixups.py --source ARCH VERSION WXS OUT")
    arch, wxs, msi = sys.argv[1:]
    (version,) = columns(*export(msi, "Property"), "Property", "Value")["ProductVersion"]
    root = ET.fromstring(preprocessed(arch, version, wxs))

    upgrades = {u.get("Property"): upgrade_attributes(u) for u in root.iter(WIX + "UpgradeVersion")}
    actions = {a.get("Id"): action_type(a) for a in root.iter(WIX + "CustomAction")}
    sequence = {c.get("Action"): ((c.text or "").strip(), c.get("Sequence"))
                for s in root.iter(WIX + "InstallExecuteSequence") for c in s.iter(WIX + "Custom")}
    ui_sequence = {c.get("Action"): ((c.text or "").strip(), c.get("Sequence"))
                   for s in root.iter(WIX + "InstallUISequence") for c in s.iter(WIX + "Custom")}
    binaries = {b.get("Id") for b in root.iter(WIX + "Binary")}
    product = root.find(WIX + "Product")
    conditions = {c.text.strip(): (c.get("Message"),) for c in product.findall(WIX + "Condition")}
    if not upgrades or not actions or not sequence or not conditions:
        fail(f"the .wxs for {arch} makes no Upgrade, CustomAction, sequence or launch condition rows")
    components = {c.get("Id"): (c.findtext(WIX + "Condition") or "").strip() for c in root.iter(WIX + "Component")}
    # Registry rows by component: wixl names the rows itself.
    registry = {}
    for c in root.iter(WIX + "Component"):
        for r in c.iter(WIX + "RegistryValue"):
            if c.get("Id") in registry or r.get("Type") != "string" or r.get("Root") not in ROOTS:
                fail(f"Component {c.get('Id')}: this script knows one string RegistryValue under HKCR, HKCU, HKLM or HKU")
            registry[c.get("Id")] = (ROOTS[r.get("Root")], r.get("Key"), r.get("Name"), r.get("Value"))
    searches, locators = {}, {}
    for prop in root.iter(WIX + "Property"):
        for r in prop.iter(WIX + "RegistrySearch"):
            searches[prop.get("Id")] = (r.get("Id"),)
            bits = LOCATOR[r.get("Type")] | (LOCATOR_64BIT if flag(r, "Win64", "no") else 0)
            locators[r.get("Id")] = (ROOTS[r.get("Root")], r.get("Key"), r.get("Name"), str(bits))
    secure = {p.get("Id") for p in root.iter(WIX + "Property") if flag(p, "Secure", "no")}

    # The two things wixl leaves out, and only where the .wxs asks for them.
    changed = fix(msi, "Upgrade", "ActionProperty", "Attributes", upgrades,
                  {u: VERSION_MAX_INCLUSIVE for u, bits in upgrades.items() if bits & VERSION_MAX_INCLUSIVE})
    changed += fix(msi, "CustomAction", "Action", "Type", actions,
                   {a.get("Id"): IN_SCRIPT | ROLLBACK for a in root.iter(WIX + "CustomAction")
                    if a.get("Execute") == "rollback"})
    expect(msi, "CustomAction", "Action", {a.get("Id"): action_source(a) for a in root.iter(WIX + "CustomAction")},
           "Source", "Target")
    expect(msi, "InstallExecuteSequence", "Action", sequence, "Condition", "Sequence")
    expect(msi, "InstallUISequence", "Action", ui_sequence, "Condition", "Sequence")
    if binaries:
        found = set(columns(*export(msi, "Binary"), "Name"))
        if found != binaries:
            fail(f"Binary has rows {sorted(found)}, the .wxs makes {sorted(binaries)}")
    expect(msi, "LaunchCondition", "Condition", conditions, "Description")
    changed += fix_text(msi, "Component", "Component", "Condition", components)
    found = expect(msi, "Registry", "Component_", registry, "Root", "Key", "Name", "Value")
    if sorted(found) != sorted(registry):
        fail(f"Registry has rows of components {sorted(found)}, the .wxs makes {sorted(registry)}")
    expect(msi, "AppSearch", "Property", searches, "Signature_")
    expect(msi, "RegLocator", "Signature_", locators, "Root", "Key", "Name", "Type")
    # Upgrade's properties are secure by what they are; wixl names those itself.
    changed += fix_secure(msi, secure | set(upgrades), secure)
    print(f"wixl-fixups: {os.path.basename(msi)}: {len(upgrades)} upgrade, {len(actions)} custom action, "
          f"{len(sequence) + len(ui_sequence)} sequence, {len(binaries)} binary, {len(conditions)} launch condition, "
          f"{len(components)} component, "
          f"{len(registry)} registry and {len(locators)} search rows as meant; {changed} fixed")


if __name__ == "__main__":
    main()
