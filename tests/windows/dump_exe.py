#!/usr/bin/env python3
"""corvel-dump.exe under Wine, where the Windows build differs from the native tool: it stops when
the reader of its output goes away (Windows has no SIGPIPE), and it says why a DLL does not load
in the system's words. The module is named, so the registry is not needed.

usage: dump_exe.py WINE_RUN CORVEL_DUMP_EXE CORVEL_DLL CORPUS_DIR VERSION
"""
import re
import subprocess
import sys
import unittest

WINE_RUN = DUMP = DLL = CORPUS = VERSION = None


def run(*args):
    p = subprocess.run([WINE_RUN, DUMP, *args], capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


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


if __name__ == "__main__":
    WINE_RUN, DUMP, DLL, CORPUS, VERSION = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
