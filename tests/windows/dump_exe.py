#!/usr/bin/env python3
"""corvel-dump.exe under Wine, where the Windows build differs from the native tool: it stops when
the reader of its output goes away (Windows has no SIGPIPE), it says why a DLL does not load in
the system's words (or, for a DLL of the other bitness, in its own), and it hosts a misbehaving
filter safely; and --jobs, on Windows threads, prints what --jobs 1 prints, by a named module and
through the registry, where each worker joins the COM runtime's apartment.

usage: dump_exe.py WINE_RUN CORVEL_DUMP_EXE CORVEL_DLL CORPUS_DIR VERSION FAILING_DLL [X86_BIN]
  FAILING_DLL  a module whose filter fails, or misbehaves, as CORVEL_FAILING_STEP names
  X86_BIN      given by the 64-bit build: the 32-bit build's bin folder, for each tool given the
               other's DLL. Missing, that test is skipped, unless CORVEL_SIDE_BY_SIDE_REQUIRED is set.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = DUMP = DLL = CORPUS = VERSION = FAILING_DLL = X86_BIN = None


def run(*args, dump=None, env=None):
    # The timeout bounds a walk that would never end.
    p = subprocess.run([WINE_RUN, dump or DUMP, *args], capture_output=True, env=env, timeout=300)
    # stderr is in text mode, its line ends CR LF.
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8").replace("\r\n", "\n")


def jobs_run(jobs, *args, env=None):
    """(status, stdout, stderr) of a run with --jobs, the summary's time and Wine's prefix making left out."""
    code, out, err = run(*(["--jobs", str(jobs)] if jobs else []), *args, env=env)
    err = "".join(line for line in err.splitlines(True) if not line.startswith("wine-run: "))
    return code, out, re.sub(r", \d+\.\d\d s\r?\n$", "\n", err)


def kill_group(p):
    """Ends p and every process of its group, and waits for p."""
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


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
        photo = os.path.join(CORPUS, "canon-40d.jpg")
        # The system's text, on one line, then the code; an insert for the file reads "the file"
        # (a photo is no DLL: the system's text for that has one).
        for module, code in (("C:\\nowhere\\Corvel.DLL", 126), (photo, 193)):
            with self.subTest(module):
                status, _, err = run("--module", module, "photo.jpg")
                self.assertEqual(1, status)
                self.assertRegex(err, r"^corvel-dump: cannot load '%s': [^\n%%]*\S \(%d\)\n$"
                                 % (re.escape(module), code))
        self.assertIn("the file", run("--module", photo, "photo.jpg")[2].lower())

    def test_module_of_the_other_bitness(self):
        x86 = X86_BIN and (os.path.join(X86_BIN, "corvel-dump.exe"), os.path.join(X86_BIN, "Corvel.DLL"))
        if not x86:
            self.skipTest("run by the 64-bit build, which has the 32-bit one beside it")
        if not all(os.path.isfile(f) for f in x86):
            if os.environ.get("CORVEL_SIDE_BY_SIDE_REQUIRED"):
                self.fail("missing %s (build the windows preset)" % " or ".join(x86))
            self.skipTest("no 32-bit build in " + X86_BIN)
        x86_dump, x86_dll = x86
        photo = os.path.join(CORPUS, "canon-40d.jpg")
        for dump, dll, message in (
                (DUMP, x86_dll, "it is a 32-bit (x86) DLL, and this corvel-dump is 64-bit (x64); a program loads "
                                "only DLLs of its own kind: use the 32-bit corvel-dump.exe (x86\\corvel-dump.exe "
                                "in the zip)"),
                (x86_dump, DLL, "it is a 64-bit (x64) DLL, and this corvel-dump is 32-bit (x86); a program loads "
                                "only DLLs of its own kind: use the 64-bit corvel-dump.exe, on 64-bit Windows "
                                "(C:\\Program Files\\Corvel\\ from the x64 package, or x64\\corvel-dump.exe in the "
                                "zip)")):
            with self.subTest(dump):
                self.assertEqual((1, "", "corvel-dump: cannot load '%s': %s\n" % (dll, message)),
                                 run("--module", dll, photo, dump=dump))
        # Each tool with its own DLL, to be sure the two are what the messages say.
        for dump, dll in ((DUMP, DLL), (x86_dump, x86_dll)):
            self.assertEqual(0, run("--module", dll, photo, dump=dump)[0], dump)

    def test_filters_that_break_the_walk(self):
        # As natively (tests/tools/test_dump.py): each breach of IFilter's rules stops the walk
        # and is named, a failure of GetChunk or GetText is told, and the file counts as not read.
        photo = os.path.join(CORPUS, "canon-40d.jpg")
        bound = 1 << 20
        misbehaves = "the filter misbehaves: "
        for step, error in (
                ("overcount", misbehaves + "GetText answered S_OK with a count of 10000 characters for a buffer "
                 "of 4096"),
                ("no-text", misbehaves + "GetText answered S_OK with no text %d times in a row and never "
                 "FILTER_E_NO_MORE_TEXT" % bound),
                ("endless-text", misbehaves + "GetText gave more than %d characters in chunk 1 and never "
                 "FILTER_E_NO_MORE_TEXT" % (1 << 24)),
                ("endless-chunks", misbehaves + "GetChunk gave more than %d chunks and never "
                 "FILTER_E_END_OF_CHUNKS" % bound),
                ("null-value", misbehaves + "GetValue answered S_OK and left its PROPVARIANT pointer null"),
                ("chunk-fails", "the filter failed: GetChunk answered E_FAIL after 1 chunk")):
            with self.subTest(step):
                code, out, err = run("--json", "--module", FAILING_DLL, photo,
                                     env=dict(os.environ, CORVEL_FAILING_STEP=step))
                self.assertEqual((1, [{"file": photo, "error": error}]),
                                 (code, [json.loads(line) for line in out.splitlines()]))
                self.assertIn("corvel-dump: cannot read '%s': %s\n" % (photo, error), err)
                self.assertIn("corvel-dump: 0 files read, 1 could not be read, ", err)

    def test_filter_that_never_returns(self):
        # Said on stderr while it waits; an output that fails while a worker is inside it (the
        # file after those that fill the first 64 KiB block) ends the run with the error, the
        # worker left: TerminateProcess, no DLL detach code while a thread is inside the DLL.
        photo = os.path.join(CORPUS, "canon-40d.jpg")
        # In the build tree: only the clone's folders are seen inside the emulated arm64 Wine.
        here = tempfile.mkdtemp(prefix="corvel-dump-exe-", dir=os.path.dirname(os.path.abspath(FAILING_DLL)))
        self.addCleanup(shutil.rmtree, here)
        blocks = os.path.join(here, "blocks.jpg")
        shutil.copy(photo, blocks)
        env = dict(os.environ, CORVEL_FAILING_STEP="block-init", CORVEL_FAILING_ONLY="blocks")
        # A group of its own, ended whole: the ARM64 runner is a chain of processes, and a tool left
        # waiting in the filter would keep the prefix's Wine server, and ctest, waiting with it.
        with subprocess.Popen([WINE_RUN, DUMP, "--module", FAILING_DLL, photo, blocks], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, start_new_session=True) as p:
            try:
                line = p.stderr.readline().decode("utf-8")
                while line.startswith("wine-run: "):  # the runner making the prefix first
                    line = p.stderr.readline().decode("utf-8")
                self.assertEqual("corvel-dump: still waiting for '%s': the filter's Init has not returned for 5 s"
                                 "\r\n" % blocks, line)
            finally:
                kill_group(p)
        # Short names given from their folder: a command line holds 32,767 characters.
        shutil.copy(photo, os.path.join(here, "p.jpg"))
        first_block = 65536 // len("p.jpg: Init S_OK\n") + 1
        with open("/dev/full", "wb") as full, \
                subprocess.Popen([WINE_RUN, os.path.abspath(DUMP), "--jobs", "4", "--module",
                                  os.path.abspath(FAILING_DLL), *["p.jpg"] * first_block, "blocks.jpg", "p.jpg"],
                                 stdout=full, stderr=subprocess.PIPE, env=env, cwd=here, start_new_session=True) as p:
            try:
                self.assertEqual(1, p.wait(timeout=60))
                self.assertIn("corvel-dump: cannot write the output: ", p.stderr.read().decode("utf-8"))
            finally:
                kill_group(p)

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
    WINE_RUN, DUMP, DLL, CORPUS, VERSION, FAILING_DLL = sys.argv[1:7]
    X86_BIN = sys.argv[7] if len(sys.argv) > 7 else None
    unittest.main(argv=sys.argv[:1], verbosity=2)
