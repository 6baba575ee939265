#!/usr/bin/env python3
"""Signed packages, as scripts/package --sign makes them with a throw-away CA and code-signing
certificate made here with openssl: every DLL, tool and package verifies against that CA, a file
changed by one byte after signing does not, the signed DLLs register and work under Wine and the
signed packages install and remove there; a .pfx encrypted the legacy way (RC2-40, as OpenSSL 1.x
and many Windows exports write it) signs as well, and so does one without its CA given the CA
with --ca; a certificate that cannot be read, cannot sign code, is out of its validity, a wrong
or missing password, a signature that does not verify against the CA and one that fails stop
the run, say why, and leave the output folder as it was; the password shows in no command line,
in the environment of no program the build runs, in nothing it prints or writes.

usage: tests/packaging/test_sign.py
"""
import http.server
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import threading
import time
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WORK = os.path.join(ROOT, "build", "signing-test")
CORPUS = os.path.join(ROOT, "tests", "data", "corpus")
PASSWORD = "corvel-" + secrets.token_hex(12)
EXTENSIONS = (".jpg", ".jpeg", ".jpe", ".jfif")

CERT_CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = Corvel Test CA
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ca_db]
database = ca.index
new_certs_dir = .
serial = ca.serial
default_md = sha256
policy = ca_policy
unique_subject = no
[ca_policy]
commonName = supplied
[tsa_config]
serial = tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
crypto_device = builtin
"""

# (.pfx, the certificate in it, what else openssl pkcs12 -export is told)
PFX = (
    ("signer.pfx", "signer", ("-certfile", "ca.pem")),
    # OpenSSL 3's -legacy: the certificates in an RC2-40 bag, the key with 3DES.
    ("legacy.pfx", "signer", ("-certfile", "ca.pem", "-legacy")),
    # No CA in it: its signatures verify only against a CA given with --ca.
    ("no-chain.pfx", "signer", ()),
    ("server.pfx", "server", ("-certfile", "ca.pem")),
    ("expired.pfx", "expired", ("-certfile", "ca.pem")),
    ("future.pfx", "future", ("-certfile", "ca.pem")),
)

failures = []


def step(text):
    print("== " + text, flush=True)


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)
    return ok


def work(*parts):
    return os.path.join(WORK, *parts)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=WORK)


def make_certificates():
    """A CA, a code-signing certificate it issued, and that certificate with its key in a .pfx
    locked with PASSWORD (given to openssl in a file, as the test's own business). Beside it, .pfx
    files that must be refused or that sign only with help: see PFX."""
    with open(work("cert.cnf"), "w") as f:
        f.write(CERT_CONFIG)
    with open(work("password"), "w") as f:
        f.write(PASSWORD)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-config", "cert.cnf", "-extensions", "ca")

    def issue(name, extensions, *dates):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=Corvel Test " + name)
        if dates:
            # openssl x509 -req sets no dates in the past; openssl ca does.
            open(work("ca.index"), "a").close()
            with open(work("ca.serial"), "w") as f:
                f.write(secrets.token_hex(8) + "\n")
            openssl("ca", "-batch", "-config", "cert.cnf", "-name", "ca_db", "-cert", "ca.pem", "-keyfile", "ca.key",
                    "-in", name + ".csr", "-out", name + ".pem", "-startdate", dates[0], "-enddate", dates[1],
                    "-extfile", "cert.cnf", "-extensions", extensions)
        else:
            openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", name + ".pem", "-days", "2", "-extfile", "cert.cnf", "-extensions", extensions)

    issue("signer", "signer")
    issue("server", "server")
    issue("expired", "signer", "20200101000000Z", "20200102000000Z")
    issue("future", "signer", "20990101000000Z", "20990102000000Z")
    for pfx, cert, extra in PFX:
        openssl("pkcs12", "-export", "-inkey", cert + ".key", "-in", cert + ".pem", *extra, "-out", pfx,
                "-passout", "file:password")
    os.remove(work("password"))
    # The time-stamp authority's certificate, from the same CA.
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr", "-subj", "/CN=Corvel Test TSA")
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "tsa.pem", "-days", "2", "-extfile", "cert.cnf", "-extensions", "tsa")
    with open(work("tsa.serial"), "w") as f:
        f.write("01\n")
    with open(work("not-a-certificate.pfx"), "wb") as f:
        f.write(b"not a certificate\n")


class Watch:
    """Looks at every process's command line, and at the environment of every process but the
    one the test starts (which is handed the password in its environment, as a user would hand
    it), while a run goes on."""

    def __init__(self, top):
        self.top, self.seen, self.running = top, set(), True
        self.thread = threading.Thread(target=self.loop)
        self.thread.start()

    def loop(self):
        needle = PASSWORD.encode()
        while self.running:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                for what in ("cmdline", "environ"):
                    if what == "environ" and int(pid) == self.top:
                        continue
                    try:
                        with open("/proc/%s/%s" % (pid, what), "rb") as f:
                            if needle in f.read():
                                self.seen.add((int(pid), what))
                    except OSError:
                        pass
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.seen


class TimeStampAuthority(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 server on this machine: openssl ts answers each request."""

    def do_POST(self):
        request = self.rfile.read(int(self.headers["Content-Length"]))
        p = subprocess.run(["openssl", "ts", "-reply", "-queryfile", "/dev/stdin", "-inkey", "tsa.key",
                            "-signer", "tsa.pem", "-chain", "ca.pem", "-config", "cert.cnf",
                            "-section", "tsa_config", "-out", "/dev/stdout"], input=request, capture_output=True,
                           cwd=WORK)
        self.send_response(200 if p.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(p.stdout)))
        self.end_headers()
        self.wfile.write(p.stdout)

    def log_message(self, *args):
        pass


def wrappers():
    """openssl and osslsigncode, the programs that take the password, run through wrappers that
    write down the command line and the environment each was started with."""
    folder = work("wrappers")
    os.makedirs(folder, exist_ok=True)
    for program in ("openssl", "osslsigncode"):
        path = os.path.join(folder, program)
        with open(path, "w") as f:
            f.write('#!/bin/sh\n{ echo "== %s"; printf "%%s\\n" "$@"; env; } >>"%s"\nexec %s "$@"\n'
                    % (program, work("started.log"), shutil.which(program)))
        os.chmod(path, 0o755)
    return folder


def package(*args, password=PASSWORD):
    env = dict(os.environ, PATH=wrappers() + os.pathsep + os.environ["PATH"])
    env.pop("CORVEL_SIGN_PASSWORD", None)
    if password is not None:
        env["CORVEL_SIGN_PASSWORD"] = password
    if os.path.exists(work("started.log")):
        os.remove(work("started.log"))
    p = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "package"), *args], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    watch = Watch(p.pid)
    out, err = p.communicate()
    seen = watch.stop()
    out, err, code = out.decode(), err.decode(), p.returncode
    check(not seen, "no process showed the password: %r" % sorted(seen))
    check(PASSWORD not in out + err, "the output holds no password")
    started = ""
    if os.path.exists(work("started.log")):
        with open(work("started.log")) as f:
            started = f.read()
    if code == 0 and "--sign" in args:
        check("== osslsigncode" in started, "osslsigncode ran through its wrapper")
    check(PASSWORD not in started, "no command line or environment of openssl or osslsigncode holds the password")
    return p.returncode, out, err


def files_below(folder):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names)


def verify(path):
    p = subprocess.run(["osslsigncode", "verify", "-CAfile", work("ca.pem"), "-in", path], capture_output=True,
                       text=True)
    return p.returncode, p.stdout + p.stderr


def unpacked(dist):
    """The zip's and the MSIs' files, unpacked below WORK/unpacked."""
    top = work("unpacked")
    shutil.rmtree(top, ignore_errors=True)
    for name in sorted(os.listdir(dist)):
        path = os.path.join(dist, name)
        into = os.path.join(top, name)
        os.makedirs(into)
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as z:
                z.extractall(into)
        else:
            subprocess.run(["msiextract", "-C", into, path], check=True, capture_output=True)
    return top


def signed_run(pfx="signer.pfx", *extra, out="dist"):
    step("scripts/package --sign %s %s, no time stamp" % (pfx, " ".join(os.path.basename(a) for a in extra)))
    dist = work(out)
    code, out, err = package("--sign", work(pfx), *extra, "--out", dist)
    print(err.strip() + "\n" + out.strip())
    if not check(code == 0, "the signed run with %s succeeds (exit %d)" % (pfx, code)):
        return None
    check("signing with subject=CN = Corvel Test signer" in err, "the output names the certificate")
    check("the signatures have no time stamp" in out, "the output says the signatures have no time stamp")
    packages = [os.path.join(dist, n) for n in sorted(os.listdir(dist))]
    msis = [p for p in packages if p.endswith(".msi")]
    check(len(msis) >= 2, "both MSIs made: %r" % msis)
    binaries = [f for f in files_below(unpacked(dist)) if f.lower().endswith((".dll", ".exe"))]
    # Both DLLs and tools in the zip, and each MSI's own.
    check(len(binaries) >= 4 + 3 + 2, "the DLLs and tools unpacked: %r" % binaries)
    for path in msis + binaries:
        rc, text = verify(path)
        check(rc == 0 and "Signature verification: ok" in text and "Warning" not in text and
              re.search(r"^Message digest algorithm *: SHA256$", text, re.M),
              "%s verifies: %s" % (os.path.relpath(path, WORK), text[-300:]))
    for path in (next(b for b in binaries if b.endswith("x64/Corvel.DLL")), msis[0]):
        print("$ osslsigncode verify -CAfile ca.pem -in %s\n%s" % (os.path.relpath(path, WORK), verify(path)[1]))
    for path in files_below(dist) + files_below(work("unpacked")):
        with open(path, "rb") as f:
            check(PASSWORD.encode() not in f.read(), "%s holds no password" % path)
    return dist


def timestamped_run():
    step("scripts/package --sign --timestamp, with a time-stamp server on this machine")
    server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampAuthority)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    dist = work("timestamped")
    try:
        code, out, err = package("--sign", work("signer.pfx"), "--timestamp", url, "--out", dist)
    finally:
        server.shutdown()
    check(code == 0, "the time-stamped run succeeds (exit %d): %s" % (code, err[-400:]))
    check("time-stamped by " + url in out, "the output names the time-stamp server")
    binaries = [f for f in files_below(unpacked(dist)) if f.lower().endswith((".dll", ".exe", ".msi"))]
    for path in binaries + [os.path.join(dist, n) for n in os.listdir(dist) if n.endswith(".msi")]:
        p = subprocess.run(["osslsigncode", "verify", "-CAfile", work("ca.pem"), "-TSA-CAfile", work("ca.pem"),
                            "-in", path], capture_output=True, text=True)
        check(p.returncode == 0 and "Timestamp Server Signature verification: ok" in p.stdout,
              "%s carries a time stamp that verifies" % os.path.relpath(path, WORK))


def tampered(dist):
    step("a file changed by one byte after signing")
    x64 = os.path.join(work("unpacked"), next(n for n in os.listdir(work("unpacked")) if n.endswith(".zip")))
    dll = next(f for f in files_below(x64) if f.endswith("x64/Corvel.DLL"))
    msi = next(os.path.join(dist, n) for n in sorted(os.listdir(dist)) if n.endswith("-x64.msi"))
    for path in (dll, msi):
        copy = work("tampered-" + os.path.basename(path))
        shutil.copy(path, copy)
        with open(copy, "r+b") as f:
            size = os.path.getsize(copy)
            f.seek(size // 3)
            byte = f.read(1)
            f.seek(size // 3)
            f.write(bytes([byte[0] ^ 0x01]))
        rc, text = verify(copy)
        print("$ osslsigncode verify -CAfile ca.pem -in %s -> exit %d\n%s" % (os.path.basename(copy), rc, text))
        check(rc != 0 and "Signature verification: ok" not in text, "%s does not verify" % os.path.basename(copy))


def refused_runs():
    """Each stops the run, says why, and leaves the output folder as it was."""
    out = work("kept")
    cases = (
        ("a certificate that is not there", ("--sign", work("missing.pfx")), PASSWORD, "cannot read the certificate"),
        ("a file that is no certificate", ("--sign", work("not-a-certificate.pfx")), PASSWORD,
         "is not a PKCS#12 certificate file"),
        ("a wrong password", ("--sign", work("signer.pfx")), PASSWORD[::-1],
         "the password in CORVEL_SIGN_PASSWORD does not open the certificate"),
        ("no password", ("--sign", work("signer.pfx")), None,
         "CORVEL_SIGN_PASSWORD is not set, and the certificate"),
        ("a legacy .pfx and a wrong password", ("--sign", work("legacy.pfx")), PASSWORD[::-1],
         "the password in CORVEL_SIGN_PASSWORD does not open the certificate"),
        ("a certificate for servers only", ("--sign", work("server.pfx")), PASSWORD,
         "cannot sign code: its extended key usage is TLS Web Server Authentication, without Code Signing"),
        ("a certificate whose validity ended", ("--sign", work("expired.pfx")), PASSWORD,
         "the certificate's validity ended on Jan  2 00:00:00 2020 GMT"),
        ("a certificate not yet valid", ("--sign", work("future.pfx")), PASSWORD,
         "the certificate is valid only from Jan  1 00:00:00 2099 GMT"),
        ("a CA file that is not there", ("--sign", work("signer.pfx"), "--ca", work("missing.pem")), PASSWORD,
         "cannot read the CA file"),
        # Signed, then checked: the .pfx holds nothing that its certificate verifies against.
        ("signatures that do not verify", ("--sign", work("no-chain.pfx")), PASSWORD,
         "does not verify against the CA certificates in"),
        # Nothing listens there: the first signature fails, after the build.
        ("a time stamp that fails", ("--sign", work("signer.pfx"), "--timestamp", "http://127.0.0.1:9/"), PASSWORD,
         "cannot sign 'Corvel.DLL'"),
    )
    for name, args, password, message in cases:
        step("refused: " + name)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        with open(os.path.join(out, "earlier.txt"), "w") as f:
            f.write("from an earlier run\n")
        code, stdout, err = package(*args, "--out", out, password=password)
        print(err.strip().splitlines()[-1] if err.strip() else "(no output)")
        check(code == 1, "%s: exit %d" % (name, code))
        check(message in err and "nothing was written to the output folder" in err, "%s: says %r: %r"
              % (name, message, err[-400:]))
        check(os.listdir(out) == ["earlier.txt"], "%s: the output folder is as it was: %r" % (name, os.listdir(out)))


def unsigned_run():
    step("scripts/package without --sign")
    dist = work("unsigned")
    code, out, _ = package("--out", dist)
    check(code == 0, "the unsigned run succeeds (exit %d)" % code)
    check("the packages and their files are unsigned" in out, "the output says the packages are unsigned")
    msi = next(os.path.join(dist, n) for n in sorted(os.listdir(dist)) if n.endswith(".msi"))
    check(verify(msi)[0] != 0, "an unsigned MSI does not verify")


class Prefix:
    """A Wine prefix made fresh for the run: WoW64 (win64) or 32-bit (win32)."""

    def __init__(self, arch):
        self.path = work("wineprefix-" + arch)
        shutil.rmtree(self.path, ignore_errors=True)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEARCH=arch, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, check=True, timeout=300)

    def run(self, *args):
        p = subprocess.run(["wine", *args], env=self.env, capture_output=True, timeout=300)
        return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", "")

    def c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def registration(prefix, tool):
    rc, out = prefix.run(tool, "--registration", "--json")
    rows = [json.loads(line) for line in out.splitlines() if line.strip()]
    return {(r["view"], r["extension"]): r for r in rows}


def expect_working(prefix, tool, dlls, what):
    """Both views' four extensions resolve to the DLLs given, and a photo is read through them."""
    rows = registration(prefix, tool)
    for view, dll in dlls.items():
        for ext in EXTENSIONS:
            r = rows.get((view, ext), {})
            check(r.get("ok") is True and (r.get("server") or "").lower() == dll.lower(),
                  "%s: %s %s resolves to %s: %r" % (what, view, ext, dll, r.get("problem") or r.get("server")))
    rc, listing = prefix.run(tool, "--registration")
    print("$ wine %s --registration  (%s)\n%s" % (os.path.basename(tool), what, listing.rstrip()))
    rc, out = prefix.run(tool, "--json", "C:\\photo.jpg")
    check(rc == 0 and '"init":"S_OK"' in out, "%s: the photo is read through the registry: %r" % (what, out[:200]))


def expect_gone(prefix, tool, what):
    rows = registration(prefix, tool)
    check(all(not rows.get((v, ".jpg"), {"ok": True})["ok"] for v in ("64-bit", "32-bit")),
          "%s: no view resolves .jpg" % what)


def install_and_remove(prefix, msi, installed, tool, what):
    """The signed package installs, its DLLs signed and working through the registry, and removes."""
    rc, _ = prefix.run("msiexec", "/i", "Z:" + msi.replace("/", "\\"), "/qn")
    check(rc == 0, "%s: installs (exit %d)" % (what, rc))
    check(os.path.isfile(prefix.c(*tool[3:].split("\\"))), "%s: installed its tool" % what)
    for path in installed.values():
        rc, _ = verify(prefix.c(*path[3:].split("\\")))
        check(rc == 0, "%s: installed a signed %s" % (what, path))
    expect_working(prefix, tool, installed, what + " installed")
    rc, _ = prefix.run("msiexec", "/x", "Z:" + msi.replace("/", "\\"), "/qn")
    check(rc == 0, "%s: removes (exit %d)" % (what, rc))
    check(not os.path.exists(prefix.c(*tool[3:].split("\\"))), "%s: removed its tool" % what)


def under_wine(dist):
    step("the signed DLLs and packages under Wine")
    msi = {arch: next(os.path.join(dist, n) for n in sorted(os.listdir(dist)) if n.endswith("-%s.msi" % arch))
           for arch in ("x64", "x86")}
    top = next(os.path.join(work("unpacked"), n) for n in os.listdir(work("unpacked")) if n.endswith(".zip"))
    top = os.path.join(top, os.listdir(top)[0])
    photo = os.path.join(CORPUS, sorted(n for n in os.listdir(CORPUS) if n.endswith(".jpg"))[0])
    zip_tool = os.path.join(top, "x64", "corvel-dump.exe")

    prefix = Prefix("win64")
    try:
        shutil.copy(photo, prefix.c("photo.jpg"))
        dlls = {}
        regsvr32 = {"64-bit": "C:\\windows\\system32\\regsvr32.exe", "32-bit": "C:\\windows\\syswow64\\regsvr32.exe"}
        for arch, view in (("x64", "64-bit"), ("x86", "32-bit")):
            os.makedirs(prefix.c("signed-" + arch))
            shutil.copy(os.path.join(top, arch, "Corvel.DLL"), prefix.c("signed-" + arch, "Corvel.DLL"))
            dlls[view] = "C:\\signed-%s\\Corvel.DLL" % arch
            rc, _ = prefix.run(regsvr32[view], "/s", dlls[view])
            check(rc == 0, "regsvr32 registers the signed %s DLL (exit %d)" % (arch, rc))
        expect_working(prefix, zip_tool, dlls, "the signed DLLs registered with regsvr32")
        for view, dll in dlls.items():
            rc, _ = prefix.run(regsvr32[view], "/s", "/u", dll)
            check(rc == 0, "regsvr32 /u unregisters the signed %s DLL (exit %d)" % (view, rc))
        expect_gone(prefix, zip_tool, "after regsvr32 /u")
        install_and_remove(prefix, msi["x64"], {"64-bit": "C:\\Program Files\\Corvel\\Corvel.DLL",
                                                "32-bit": "C:\\Program Files (x86)\\Corvel\\Corvel.DLL"},
                           "C:\\Program Files\\Corvel\\corvel-dump.exe", "the signed x64 MSI")
        expect_gone(prefix, zip_tool, "after the x64 MSI is removed")
    finally:
        prefix.stop()

    # The x86 package is for 32-bit Windows (64-bit Windows refuses it).
    prefix = Prefix("win32")
    try:
        shutil.copy(photo, prefix.c("photo.jpg"))
        install_and_remove(prefix, msi["x86"], {"32-bit": "C:\\Program Files\\Corvel\\Corvel.DLL"},
                           "C:\\Program Files\\Corvel\\corvel-dump.exe", "the signed x86 MSI")
    finally:
        prefix.stop()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    make_certificates()
    dist = signed_run()
    if dist is not None:
        tampered(dist)
        under_wine(dist)
    signed_run("legacy.pfx", out="legacy")
    signed_run("no-chain.pfx", "--ca", work("ca.pem"), out="with-ca")
    timestamped_run()
    refused_runs()
    unsigned_run()
    if failures:
        print("test_sign: %d check(s) failed; kept %s" % (len(failures), WORK), file=sys.stderr)
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    print("test_sign: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
