#!/usr/bin/env python3
"""Sets the platform a package is for, in its Summary Information's Template (Arm64;1033):
usage: set-template.py MSI TEMPLATE.

wixl knows x86 and x64 only, so the ARM64 package is built as x64 and given its platform here;
Windows Installer reads the Template's platform to refuse a package meant for another processor,
and to install a 64-bit component of an Arm64 package as native ARM64. msibuild -s rewrites the
Subject, Author, Template and package code together: the others are written back as they were,
and every field is read back afterwards; any difference but the Template fails the build.
"""
import subprocess
import sys


def suminfo(msi):
    text = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def main():
    msi, template = sys.argv[1:3]
    before = suminfo(msi)
    subprocess.run(["msibuild", msi, "-s", before["Subject"], before["Author"], template,
                    before["Revision number (UUID)"]], check=True)
    after = suminfo(msi)
    wanted = dict(before, Template=template)
    changed = sorted(k for k in set(wanted) | set(after) if k != "Last saved" and wanted.get(k) != after.get(k))
    if changed:
        sys.exit("set-template: %s: %s" % (msi, ", ".join(f"{k} {wanted.get(k)!r} became {after.get(k)!r}"
                                                          for k in changed)))


if __name__ == "__main__":
    main()
