#!/usr/bin/env python3
"""corvel-dump end to end, as a person or a program runs it: real photos with tags set by an
ordinary tool (exiftool), damaged and odd inputs, folders, JSON shape and exit codes.

usage: test_dump.py CORVEL_DUMP CORPUS_DIR VERSION FAILING_MODULE
  FAILING_MODULE  a module whose filter fails, or misbehaves, as CORVEL_FAILING_STEP names
"""
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

DUMP = CORPUS = VERSION = FAILING_MODULE = None

STORAGE = "B725F130-47EF-101A-A5F1-02608C9EEBAC"
SUMMARY = "F29F85E0-4FF9-1068-AB91-08002B27B3D9"


def run(*args, env=None):
    # The timeout bounds a walk that would never end.
    p = subprocess.run([DUMP, *args], capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def records(*args, env=None):
    code, out, err = run("--json", *args, env=env)
    return code, [json.loads(line) for line in out.split("\n") if line], err


class DumpTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvel-dump-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def copy(self, corpus_name, name):
        shutil.copy(os.path.join(CORPUS, corpus_name), self.path(name))
        return self.path(name)

    def test_tags_set_by_exiftool(self):
        photo = self.copy("no-exif.jpg", "tagged.jpg")
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-XPTitle=Sunset over the quay",
                        "-ImageDescription=Harbour", "-XPAuthor=Ann Author", "-Artist=Art Ist",
                        "-XPComment=Windy \u00e9t\u00e9", photo], check=True)
        code, recs, err = records(photo)
        self.assertEqual(0, code, err)
        (r,) = recs
        self.assertEqual(photo, r["file"])
        self.assertEqual("S_OK", r["init"])
        chunks = r["chunks"]
        self.assertEqual([1, 2, 3, 4], [c["id"] for c in chunks])
        self.assertEqual(["CHUNK_TEXT"] + ["CHUNK_VALUE"] * 3, [c["flags"] for c in chunks])
        self.assertEqual([STORAGE, SUMMARY, SUMMARY, SUMMARY], [c["propset"] for c in chunks])
        self.assertEqual([19, 2, 4, 6], [c["propid"] for c in chunks])
        self.assertEqual([1] * 4, [c["source"] for c in chunks])
        # exiftool writes IFD0 in tag order: ImageDescription, Artist, then the XP tags.
        self.assertEqual("Harbour\r\nArt Ist\r\nSunset over the quay\r\nWindy \u00e9t\u00e9\r\nAnn Author\r\n",
                         chunks[0]["text"])
        self.assertEqual(["Sunset over the quay", "Ann Author", "Windy \u00e9t\u00e9"], [c["value"] for c in chunks[1:]])

    def test_json_line_form(self):
        photo = self.copy("gopro-hero6-backslash.jpg", "gopro.jpg")
        code, out, _ = run("--json", photo)
        self.assertEqual(0, code)
        line = out.splitlines()[0]
        self.assertTrue(line.startswith('{"file":"%s","init":"S_OK","chunks":[{"id":1,"flags":"CHUNK_TEXT",'
                                        '"propset":"%s","propid":19,"locale":' % (photo, STORAGE)), line)
        self.assertIn("\\r\\n", line, "CR LF must stay visible as escapes")
        self.assertIn("\\\\", line, "the backslashes of the description are escaped")

    def test_line_separators_escaped(self):
        photo = self.copy("xp-all-five-goalie.jpg", "goalie.jpg")
        code, out, _ = run("--json", photo)
        self.assertEqual(0, code)
        self.assertIn("\\u2028", out)
        self.assertEqual(1, len(out.splitlines()), "one object, one line, whatever splits it")

    def test_bindings_agree_on_the_corpus(self):
        # By name, through a stream over each file, and by default: the same bytes out.
        outputs = []
        for bind in (["--bind=file"], ["--bind=stream"], []):
            p = subprocess.run([DUMP, "--json", *bind, CORPUS], capture_output=True)
            self.assertEqual(0, p.returncode, p.stderr)
            outputs.append(p.stdout)
        self.assertEqual(45, len(outputs[0].splitlines()))
        self.assertEqual(outputs[0], outputs[1], "--bind=stream differs from --bind=file")
        self.assertEqual(outputs[0], outputs[2], "the default is not --bind=file")

    def test_odd_inputs(self):
        text = self.path("notes.jpg")
        open(text, "w").write("not an image\n")
        empty = self.path("empty.jpg")
        open(empty, "w").close()
        missing = self.path("missing.jpg")
        code, recs, err = records(text, missing, empty)
        self.assertEqual(1, code, "a missing file makes the run fail")
        self.assertEqual([text, missing, empty], [r["file"] for r in recs], "every path in its place")
        self.assertEqual({"file": missing, "error": "No such file or directory"}, recs[1])
        for r in (recs[0], recs[2]):
            self.assertEqual("S_OK", r["init"])
            self.assertEqual("", r["chunks"][0]["text"])
            self.assertEqual(["", "", ""], [c["value"] for c in r["chunks"][1:]])
        self.assertIn("corvel-dump: cannot read '%s': No such file or directory\n" % missing, err)
        self.assertIn("corvel-dump: 2 files read, 1 could not be read, ", err)

    def test_folder_walk(self):
        os.makedirs(self.path("b/deeper"))
        self.copy("canon-40d.jpg", "b/Z.JPG")
        self.copy("canon-40d.jpg", "b/deeper/a.jfif")
        self.copy("canon-40d.jpg", "a.jpe")
        self.copy("canon-40d.jpg", "c.jpeg")
        self.copy("canon-40d.jpg", "skipped.png")
        # A folder named like a photo is a folder, below a folder and on the command line.
        os.makedirs(self.path("d.jpg"))
        self.copy("canon-40d.jpg", "d.jpg/in.jpg")
        code, recs, err = records(self.dir, self.path("d.jpg"))
        self.assertEqual(0, code, err)
        self.assertEqual([self.path(p) for p in ("a.jpe", "b/Z.JPG", "b/deeper/a.jfif", "c.jpeg", "d.jpg/in.jpg",
                                                 "d.jpg/in.jpg")],
                         [r["file"] for r in recs])
        self.assertIn("corvel-dump: 6 files read, ", err)

    def test_formats_option(self):
        # --formats adds the named formats' extensions to the walk, in any letter case; the
        # filter reads by content, so JPEG content under those names is read as it is.
        for name in ("a.jpe", "b.png", "c.TIF", "d.dng", "e.webp", "f.heic", "g.xmp"):
            self.copy("canon-40d.jpg", name)
        for option, taken in (([], ["a.jpe"]),
                              (["--formats=tiff,PNG"], ["a.jpe", "b.png", "c.TIF", "d.dng"]),
                              (["--formats=heif; xmp"], ["a.jpe", "f.heic", "g.xmp"]),
                              (["--formats=all"], ["a.jpe", "b.png", "c.TIF", "d.dng", "e.webp", "f.heic", "g.xmp"]),
                              (["--formats="], ["a.jpe"])):
            code, recs, err = records(*option, self.dir)
            self.assertEqual(0, code, err)
            self.assertEqual([self.path(p) for p in taken], [r["file"] for r in recs], option)
        for bad in ("gif", "png,jpeg", "tif"):
            code, out, err = run("--formats=" + bad, self.dir)
            self.assertEqual((2, ""), (code, out), bad)
            self.assertIn("corvel-dump: --formats takes tiff, png, webp, heif, avif, xmp or all, separated by "
                          "commas, not '%s'\n" % ("jpeg" if bad == "png,jpeg" else bad), err)

    def test_folder_walk_links_depth_and_unreadable_folders(self):
        # Links to folders are not followed, a link to a photo is read by its own name, one that
        # names nothing or a folder is passed over, as is a name that is all extension; a folder
        # far below the first (opened by its whole path rather than from its parent's) is read
        # in its place; a folder that cannot be read is said in its place.
        photo = self.copy("canon-40d.jpg", "a.jpg")
        os.makedirs(self.path("sub"))
        os.symlink(self.path("sub"), self.path("b-link-to-folder"))
        os.symlink(photo, self.path("c-link.jpg"))
        os.symlink(self.path("missing.jpg"), self.path("d-dangling.jpg"))
        os.symlink(self.path("sub"), self.path("e-folder-link.jpg"))
        self.copy("canon-40d.jpg", ".jpg")
        self.copy("canon-40d.jpg", "sub/in.jpg")
        deep = os.path.join(self.dir, "f", *["d%02d" % i for i in range(40)])
        os.makedirs(deep)
        shutil.copy(photo, os.path.join(deep, "deep.jpg"))
        os.makedirs(self.path("g-closed"))
        self.copy("canon-40d.jpg", "g-closed/hidden.jpg")
        self.copy("canon-40d.jpg", "h.jpg")
        os.chmod(self.path("g-closed"), 0)
        try:
            code, recs, err = records(self.dir)
        finally:
            os.chmod(self.path("g-closed"), 0o755)
        expected = [self.path("a.jpg"), self.path("c-link.jpg"), os.path.join(deep, "deep.jpg")]
        if os.geteuid() != 0:  # root reads the folder whatever its mode
            expected.append(self.path("g-closed"))
        else:
            expected.append(self.path("g-closed/hidden.jpg"))
        expected += [self.path("h.jpg"), self.path("sub/in.jpg")]
        self.assertEqual(expected, [r["file"] for r in recs])
        if os.geteuid() != 0:
            self.assertEqual({"file": self.path("g-closed"), "error": "Permission denied"}, recs[3])
            self.assertEqual(1, code)
        self.assertTrue(all(r.get("init") == "S_OK" for r in recs if "error" not in r), recs)

    def test_summary(self):
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        missing = self.path("missing.jpg")
        for args, code, summary in (([photo], 0, "1 file read"), ([photo, photo], 0, "2 files read"),
                                    ([missing], 1, "0 files read, 1 could not be read")):
            got, _, err = run(*args)
            self.assertEqual(code, got, args)
            self.assertRegex(err.splitlines()[-1], r"^corvel-dump: %s, \d+\.\d\d s$" % re.escape(summary))

    def test_version(self):
        self.assertEqual((0, "corvel-dump %s\n" % VERSION, ""), run("--version"))

    def test_readable_listing(self):
        photo = self.copy("xp-all-five-multiscript.jpg", "multi.jpg")
        code, out, _ = run(photo)
        self.assertEqual(0, code)
        self.assertIn("chunk 1  CHUNK_TEXT", out)
        for name in ("/19 (Contents)", "/2 (Title)", "/4 (Author)", "/6 (Comments)"):
            self.assertIn(name, out)
        self.assertIn("\u05e2\u05d1\u05e8\u05d9\u05ea", out)  # Hebrew, as UTF-8

    def test_listing_keeps_breaks_indented_and_escapes_controls(self):
        photo = self.copy("no-exif.jpg", "breaks.jpg")
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-ImageDescription=first\nsecond\rthird\tend\x1b[0m",
                        photo], check=True)
        code, out, _ = run(photo)
        self.assertEqual(0, code)
        self.assertIn("\n    first\n    second\n    third\\tend\\u001B[0m\n  chunk 2", out)
        self.assertIn('    "first\\nsecond\\rthird\\tend\\u001B[0m"\n', out, "the value, escaped the same way")

    def test_usage_errors(self):
        for args in ([], ["--bogus", "x.jpg"], ["--module"], ["--bind=pipe", "x.jpg"], ["--bind", "x.jpg"],
                     ["--registration", "x.jpg"], ["--registration", "--module", "m.so"]):
            code, _, err = run(*args)
            self.assertEqual(2, code, args)
            self.assertIn("usage:", err)

    def test_metadata_option_names_its_values(self):
        for given, said in (("--metadata=bogus", ", not 'bogus'"), ("--metadata=ALL", ", not 'ALL'"),
                            ("--metadata=", ""), ("--metadata", "")):
            code, _, err = run(given, "x.jpg")
            self.assertEqual(2, code, given)
            self.assertIn("corvel-dump: --metadata takes all or tags (--metadata=all or --metadata=tags)%s\n" % said,
                          err, given)

    def test_metadata_key_on_files_not_read(self):
        # "metadata":"all" where the file was to be read so, read or not: by the filter's own word
        # when one was made, by --metadata=all when none was. A file that cannot be opened: one
        # that not even root may read.
        locked, missing = self.path("locked.jpg"), self.path("missing.jpg")
        os.symlink("/proc/sys/vm/drop_caches", locked)
        if os.access(locked, os.R_OK):
            self.skipTest("/proc/sys/vm/drop_caches is readable here")
        for args, path, error, metadata in (
                (["--metadata=all", "--bind=stream"], locked, "cannot bind the filter: 0x80070005", "all"),
                (["--bind=stream"], locked, "cannot bind the filter: 0x80070005", None),
                (["--metadata=all"], missing, "No such file or directory", "all"),
                (["--metadata=tags"], missing, "No such file or directory", None)):
            code, recs, err = records(*args, path)
            self.assertEqual(1, code, (args, err))
            want = {"file": path, "error": error}
            if metadata:
                want["metadata"] = metadata
            self.assertEqual([want], recs, args)

    def test_registration_over_the_empty_stand_in_registry(self):
        # The native tool's registry is the stand-in's, empty in a fresh process: every row
        # says which key it looked for, and the run fails.
        code, recs, err = records("--registration")
        self.assertEqual(1, code)
        self.assertEqual([("stand-in", t) for t in (".jpg", ".jpeg", ".jpe", ".jfif", "image/jpeg")],
                         [(r["view"], r["extension"]) for r in recs])
        self.assertEqual("no filter registered for '.jfif': HKEY_CLASSES_ROOT\\.jfif\\PersistentHandler is missing",
                         recs[3]["problem"])
        self.assertTrue(all(r["ok"] is False and r["server"] is None for r in recs))
        self.assertEqual("corvel-dump: 0 of 5 types and views resolve to a DLL for their view's machine\n", err)
        code, out, _ = run("--registration")
        self.assertEqual(1, code)
        self.assertTrue(out.startswith("stand-in view\n  Metadata setting: tags (no Metadata value under "
                                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel: the default)\n"
                                       "  Formats setting: none (no Formats value under "
                                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvel: JPEG alone)\n"
                                       "  .jpg: broken: no filter registered for '.jpg'"), out)

    def test_not_a_regular_file(self):
        fifo = self.path("pipe.jpg")
        os.mkfifo(fifo)
        code, recs, err = records(fifo)
        self.assertEqual(1, code)
        self.assertEqual([{"file": fifo, "error": "not a regular file"}], recs)
        self.assertIn("cannot read '%s': not a regular file" % fifo, err)

    def test_filter_failures(self):
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        # A filter that cannot be created or bound leaves the file unread; one whose Init fails
        # keeps its record, which says what Init answered. Each is said on stderr and counted.
        for step, record, why in (("create", {"error": "cannot create the filter: E_OUTOFMEMORY"}, None),
                                  ("load", {"error": "cannot bind the filter: E_FAIL"}, None),
                                  ("init", {"init": "FILTER_E_ACCESS"}, "the filter's Init failed: FILTER_E_ACCESS")):
            env = dict(os.environ, CORVEL_FAILING_STEP=step)
            code, recs, err = records("--module", FAILING_MODULE, photo, env=env)
            self.assertEqual(1, code, step)
            self.assertEqual([dict(file=photo, **record)], recs, step)
            self.assertIn("corvel-dump: cannot read '%s': %s\n" % (photo, why or record["error"]), err, step)
            self.assertIn("corvel-dump: 0 files read, 1 could not be read, ", err, step)
        code, recs, err = records("--module", FAILING_MODULE, photo, env=dict(os.environ, CORVEL_FAILING_STEP=""))
        self.assertEqual((0, [{"file": photo, "init": "S_OK", "chunks": []}]), (code, recs), err)

    def test_filters_that_break_the_walk(self):
        # The tool hosts whatever filter the registry names, so it trusts none: each breach of
        # IFilter's rules stops the walk and is named, a failure of GetChunk or GetText is told,
        # and the file counts as not read.
        photo = self.copy("canon-40d.jpg", "photo.jpg")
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
                ("chunk-fails", "the filter failed: GetChunk answered E_FAIL after 1 chunk"),
                ("text-fails", "the filter failed: GetText answered FILTER_E_ACCESS in chunk 1")):
            with self.subTest(step):
                env = dict(os.environ, CORVEL_FAILING_STEP=step)
                code, recs, err = records("--module", FAILING_MODULE, photo, env=env)
                self.assertEqual((1, [{"file": photo, "error": error}]), (code, recs))
                self.assertIn("corvel-dump: cannot read '%s': %s\n" % (photo, error), err)
                self.assertIn("corvel-dump: 0 files read, 1 could not be read, ", err)

    def test_out_of_memory_fails_only_that_file(self):
        # A filter that gives text without end, in a tool with too little memory to reach the
        # bound of a chunk's text: that file is not read, and the files after it are. The
        # address space is limited just past what the tool needs to start.
        with open(DUMP, "rb") as f:
            if re.search(rb"__(asan|tsan)_init", f.read()):
                self.skipTest("a sanitizer's shadow memory takes more address space than any limit here")
        spews = self.copy("canon-40d.jpg", "spews.jpg")
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        env = dict(os.environ, CORVEL_FAILING_STEP="endless-text", CORVEL_FAILING_ONLY="spews")
        for mib in range(16, 512, 4):
            limit = mib << 20
            p = subprocess.run([DUMP, "--json", "--jobs", "1", "--module", FAILING_MODULE, spews, photo, spews],
                               capture_output=True, env=env, timeout=120,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            if p.returncode == 1 and len(p.stdout.splitlines()) == 3:
                break
        else:
            self.fail("the tool did not run under any limit up to 512 MiB: %r" % p.stderr)
        recs = [json.loads(line) for line in p.stdout.splitlines()]
        oom = {"file": spews, "error": "out of memory for what the filter gave, in chunk 1"}
        self.assertEqual([oom, {"file": photo, "init": "S_OK", "chunks": []}, oom], recs, "at %d MiB" % mib)
        self.assertIn("corvel-dump: 1 file read, 2 could not be read, ", p.stderr.decode())

    def test_sound_answers_of_other_filters(self):
        # A value that is no string (here VT_I4) is named by its type; an embedding that no
        # filter reads is passed over to the chunk after it. The file is read.
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        env = dict(os.environ, CORVEL_FAILING_STEP="number-value")
        code, recs, err = records("--module", FAILING_MODULE, photo, env=env)
        self.assertEqual(0, code, err)
        self.assertEqual([{"id": 1, "flags": "CHUNK_VALUE", "propset": STORAGE, "propid": 2, "locale": 1033,
                           "source": 1, "value": None, "type": 3}], recs[0]["chunks"])
        code, out, err = run("--module", FAILING_MODULE, photo, env=env)
        self.assertEqual(0, code, err)
        self.assertIn("\n    (a value of type 3, which corvel-dump does not print)\n", out)
        code, recs, err = records("--module", FAILING_MODULE, photo,
                                  env=dict(os.environ, CORVEL_FAILING_STEP="embedding"))
        self.assertEqual((0, [1, 2]), (code, [c["id"] for c in recs[0]["chunks"]]), err)

    def test_output_closed_or_failing(self):
        # Output enough for several writes, so that the reader leaves while the tool still writes.
        many = [CORPUS] * 12
        # The reader goes after one line, as `| head -1` does: SIGPIPE ends the tool, or where
        # the signal is ignored, the tool stops itself with the status a shell shows for that.
        for name, ignore, expected in (("SIGPIPE", False, -signal.SIGPIPE), ("SIGPIPE ignored", True, 141)):
            with subprocess.Popen([DUMP, *many], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore
                                  else None) as p:
                self.assertTrue(p.stdout.readline().endswith(b": Init S_OK\n"), name)
                p.stdout.close()
                err = p.stderr.read().decode()
            self.assertEqual(expected, p.returncode, name)
            self.assertEqual("", err, name + ": the run stops with no summary")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([DUMP, *many], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(1, p.returncode)
        self.assertEqual("corvel-dump: cannot write the output: No space left on device (28)\n", p.stderr.decode())

    def blocking_run(self, jobs, *paths, ignore_sigpipe=False, stdout=subprocess.PIPE):
        """A run over the files named, whose filter's Init never returns for a name holding "blocks"."""
        env = dict(os.environ, CORVEL_FAILING_STEP="block-init", CORVEL_FAILING_ONLY="blocks")
        # The run ends the process with threads left on purpose, which ThreadSanitizer reports.
        env["TSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("TSAN_OPTIONS"), "report_thread_leaks=0"]))
        return subprocess.Popen([DUMP, "--jobs", jobs, "--module", FAILING_MODULE, *paths], stdout=stdout,
                                stderr=subprocess.PIPE, env=env,
                                preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore_sigpipe
                                else None)

    @staticmethod
    def line_within(stream, seconds):
        """The next line of the stream, or None when none comes within the time."""
        ready, _, _ = select.select([stream], [], [], seconds)
        return stream.readline().decode() if ready else None

    def test_filter_that_never_returns(self):
        # While a filter's Init keeps a file waiting, stderr says which and for how long, every
        # 5 s; Ctrl-C ends the run at once, as it ends any program.
        blocks = self.copy("canon-40d.jpg", "blocks.jpg")
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        for jobs, reports in (("1", 1), ("4", 2)):
            with self.subTest(jobs=jobs), self.blocking_run(jobs, photo, blocks, photo) as p:
                try:
                    for n in range(1, reports + 1):
                        self.assertEqual("corvel-dump: still waiting for '%s': the filter's Init has not returned "
                                         "for %d s\n" % (blocks, 5 * n), self.line_within(p.stderr, 8))
                    p.send_signal(signal.SIGINT)
                    self.assertEqual(-signal.SIGINT, p.wait(timeout=5))
                finally:
                    p.kill()

    def test_output_closed_while_a_filter_never_returns(self):
        # The reader goes while the run waits for a filter that never returns: the run ends
        # promptly, as any run whose output closes (SIGPIPE, or 141 where it is ignored).
        blocks = self.copy("canon-40d.jpg", "blocks.jpg")
        for jobs in ("1", "4"):
            for ignore, expected in ((False, -signal.SIGPIPE), (True, 141)):
                # Output enough for a write before the file that blocks (2.7 KB a folder here),
                # and none for a write after it.
                for paths in ([CORPUS] * 30 + [blocks, CORPUS], [blocks, CORPUS]):
                    with self.subTest(jobs=jobs, ignore=ignore, first=paths[0]), \
                            self.blocking_run(jobs, *paths, ignore_sigpipe=ignore) as p:
                        try:
                            if paths[0] == CORPUS:
                                self.assertTrue(p.stdout.readline().endswith(b": Init S_OK\n"))
                            p.stdout.close()
                            self.assertEqual(expected, p.wait(timeout=10))
                            self.assertEqual(b"", p.stderr.read())
                        finally:
                            p.kill()
        # An output that fails, found on a write while a worker is inside the filter that never
        # returns (the file after the one whose output fills the first 64 KiB block): the worker
        # is left, and the run ends with the error.
        photo = self.copy("canon-40d.jpg", "photo.jpg")
        first_block = 65536 // len(photo + ": Init S_OK\n") + 1
        with open("/dev/full", "wb") as full, \
                self.blocking_run("4", *[photo] * first_block, blocks, photo, stdout=full) as p:
            try:
                self.assertEqual(1, p.wait(timeout=10))
                self.assertEqual(b"corvel-dump: cannot write the output: No space left on device (28)\n",
                                 p.stderr.read())
            finally:
                p.kill()

    def test_whole_corpus(self):
        code, recs, err = records(CORPUS)
        self.assertEqual(0, code, err)
        self.assertEqual(45, len(recs))
        for r in recs:
            self.assertEqual("S_OK", r["init"], r["file"])
            self.assertEqual(4, len(r["chunks"]), r["file"])

    def jobs_run(self, jobs, *args, env=None):
        """(status, stdout, stderr) of a run, the summary's time left out; a pool that hangs fails."""
        p = subprocess.run([DUMP, *(["--jobs", str(jobs)] if jobs else []), *args], capture_output=True, env=env,
                           timeout=120)
        return p.returncode, p.stdout.decode("utf-8"), re.sub(r", \d+\.\d\d s\n$", "\n", p.stderr.decode("utf-8"))

    def test_jobs_print_what_one_job_prints(self):
        # Folders and files, read and unread, more of them than a pool of 2 or 4 holds at once:
        # every number of jobs, and the default, prints what --jobs 1 prints, in the same order,
        # with the same messages, summary and status.
        text = self.path("notes.jpg")
        open(text, "w").write("not an image\n")
        fifo = self.path("pipe.jpg")
        os.mkfifo(fifo)
        photo = os.path.join(CORPUS, "canon-40d.jpg")
        mixed = [CORPUS, self.path("missing.jpg"), photo, fifo, text, self.dir, CORPUS]
        for form in ([], ["--json"], ["--json", "--bind=stream"]):
            expected = self.jobs_run(1, *form, *mixed)
            self.assertEqual(1, expected[0])
            self.assertIn("corvel-dump: 93 files read, 2 could not be read\n", expected[2])
            for jobs in (2, 4, 16, None):
                self.assertEqual(expected, self.jobs_run(jobs, *form, *mixed), (form, jobs))

    def test_jobs_filter_failures_in_order(self):
        # Every file fails at one step, on whichever worker takes it.
        for step in ("create", "load", "init"):
            env = dict(os.environ, CORVEL_FAILING_STEP=step)
            args = ["--json", "--module", FAILING_MODULE, CORPUS, self.path("missing.jpg"), CORPUS]
            expected = self.jobs_run(1, *args, env=env)
            self.assertEqual(91, len(expected[1].splitlines()), step)
            self.assertIn("corvel-dump: 0 files read, 91 could not be read\n", expected[2], step)
            self.assertEqual(expected, self.jobs_run(4, *args, env=env), step)

    def test_jobs_usage_errors(self):
        for value in ("0", "x", "-1", "", "2x", "257", "99999999999999999999"):
            for args in (["--jobs", value, "x.jpg"], ["--jobs=" + value, "x.jpg"]):
                code, out, err = run(*args)
                self.assertEqual((2, ""), (code, out), args)
                self.assertIn("corvel-dump: --jobs takes a number of threads from 1 to 256, not '%s'\n" % value,
                              err, args)
                self.assertIn("usage:", err, args)
        code, _, err = run("x.jpg", "--jobs")
        self.assertEqual(2, code)
        self.assertIn("usage:", err)
        code, _, err = run("--jobs=256", os.path.join(CORPUS, "canon-40d.jpg"))
        self.assertEqual(0, code, "the largest value is taken")
        self.assertIn("corvel-dump: 1 file read, ", err)

    def test_jobs_output_closed_or_failing(self):
        # As `corvel-dump --jobs 4 corpus | head -1`: the run ends as --jobs 1 does, with no
        # summary, the workers stopped with it.
        many = [CORPUS] * 12
        for jobs in ("1", "4"):
            for ignore, expected in ((False, -signal.SIGPIPE), (True, 141)):
                with subprocess.Popen([DUMP, "--jobs", jobs, *many], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore
                                      else None) as p:
                    self.assertTrue(p.stdout.readline().endswith(b": Init S_OK\n"), jobs)
                    p.stdout.close()
                    err = p.stderr.read().decode()
                    p.wait(timeout=60)
                self.assertEqual((expected, ""), (p.returncode, err), (jobs, ignore))
            with open("/dev/full", "wb") as full:
                p = subprocess.run([DUMP, "--jobs", jobs, *many], stdout=full, stderr=subprocess.PIPE, timeout=60)
            self.assertEqual((1, "corvel-dump: cannot write the output: No space left on device (28)\n"),
                             (p.returncode, p.stderr.decode()), jobs)


if __name__ == "__main__":
    DUMP, CORPUS, VERSION, FAILING_MODULE = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
