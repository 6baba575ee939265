#!/usr/bin/env python3
"""corvel-dump.exe under Wine, where the Windows build differs from the native tool: it stops when
the reader of its output goes away (Windows has no SIGPIPE), and it says why a DLL does not load
in the system's words; and --jobs, on Windows threads, prints what --jobs 1 prints, by a named
module and through the registry, where each worker joins the COM runtime's apartment.

usage: dump_exe.py WINE_RUN CORVEL_DUMP_EXE CORVEL_DLL CORPUS_DIR VERSION
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

WINE_RUN = DUMP = DLL = CORPUS = VERSION = None


def run(*args, env=None):
    p = subprocess.run([WINE_RUN, DUMP, *args], capture_output=True, timeout=300, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def jobs_run(jobs, *args, env=None):
    """(status, stdout, stderr) of a run with --jobs, the summary's time and Wine's prefix making left out."""
    code, out, err = run(*(["--jobs", str(jobs)] if jobs else []), *args, env=env)
    err = "".join(line for line in err.splitlines(True) if not line.startswith("wine-run: "))
    return code, out, re.sub(r", \d+\.\d\d s\r?\n$", "\n", err)


class DumpExeTest(unittest.TestCase):
    def test_version(self):
        self.assertEqual((0, "corvel-dump %s\n" % VERSION, ""), run("--version"))

    def test_stops_when_the_output_is_closed(self):
        # As `| head -1` does, after enough output for several writes: the tool ends with the
        # status a shell shows for the native tool ended by SIGPIPE, and gives no summary.
        with subprocess.Popen([WINE_RUN, DUMP, "--module", DLL, *[CORPUS] * 12], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as p:
            self.assertTrue(p.stdout.readline().endswith(b": Init S_OK\n"))
            p.stdout.close()
            err = p.stderr.read().decode("utf-8")
            p.wait(timeout=300)
        self.assertEqual(141, p.returncode, err)
        self.assertNotIn("read", err)

    def test_module_that_does_not_load(self):
        code, _, err = run("--module", "C:\\nowhere\\Corvel.DLL", "photo.jpg")
        self.assertEqual(1, code)
        # The system's text, on one line, then the code.
        self.assertRegex(err, r"^corvel-dump: cannot load 'C:\\nowhere\\Corvel\.DLL': [^\r\n]*\S \(126\)\r?\n$")

    def test_jobs_print_what_one_job_prints(self):
        mixed = [CORPUS, os.path.join(CORPUS, "missing.jpg"), CORPUS]
        for form in ([], ["--json"]):
            expected = jobs_run(1, "--module", DLL, *form, *mixed)
            self.assertEqual(1, expected[0], expected[2])
            self.assertRegex(expected[2], r"corvel-dump: 90 files read, 1 could not be read\r?\n$")
            for jobs in (4, None):
                self.assertEqual(expected, jobs_run(jobs, "--module", DLL, *form, *mixed), (form, jobs))

    def test_jobs_through_the_registry(self):
        # In a prefix of its own where the DLL is registered: the workers create the filter
        # through the COM runtime, each in the apartment the tool's main thread joined.
        prefix = os.path.join(os.path.dirname(os.path.abspath(DLL)), "..", "wineprefix-dump-jobs")
        shutil.rmtree(prefix, ignore_errors=True)
        env = dict(os.environ, CORVEL_WINEPREFIX=prefix)
        with open(DLL, "rb") as f:
            image = f.read(4096)
        machine = struct.unpack_from("<H", image, struct.unpack_from("<I", image, 0x3C)[0] + 4)[0]
        regsvr32 = "C:\\windows\\%s\\regsvr32.exe" % ("syswow64" if machine == 0x14C else "system32")
        try:
            subprocess.run([WINE_RUN, regsvr32, "/s", DLL], check=True, env=env, timeout=300)
            expected = jobs_run(1, "--json", CORPUS, CORPUS, env=env)
            self.assertEqual(0, expected[0], expected[2])
            self.assertEqual(90, len(expected[1].splitlines()))
            self.assertEqual(expected, jobs_run(4, "--json", CORPUS, CORPUS, env=env))
        finally:
            subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True)
            shutil.rmtree(prefix, ignore_errors=True)

    def test_jobs_stop_when_the_output_is_closed(self):
        with subprocess.Popen([WINE_RUN, DUMP, "--jobs", "4", "--module", DLL, *[CORPUS] * 12],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as p:
            self.assertTrue(p.stdout.readline().endswith(b": Init S_OK\n"))
            p.stdout.close()
            err = p.stderr.read().decode("utf-8")
            p.wait(timeout=300)
        self.assertEqual((141, ""), (p.returncode, err))


if __name__ == "__main__":
    WINE_RUN, DUMP, DLL, CORPUS, VERSION = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
