#!/usr/bin/env python3
"""Runs the benchmarks of a native-bench build, prints a table and writes bench/RESULTS.md.

usage: run.py BIN_DIR [--quick] [--before OLD_BIN_DIR]
  --before: the rows of 5. also for another build's corvel-dump (an older source's native-bench
  bin/), in the same turns as this build's.

1. corvel_bench: medians over repetitions, interleaved at random; each case timed in turns
   with the floor and libexif alone on the same file, so that its ratios to both hold on a
   noisy machine.
2. corvel_xmp_bench: the XMP reader alone on the corpus photo's packet and on made packets of 1
   and 8 MiB, each the worst of its kind for one of the reader's checks, whose cost per byte
   must not grow with their size; corvel_costly_bench: the Metadata setting's harvest on the
   costliest files of each kind at two sizes, likewise.
3. corvel_container_bench: the container walkers alone, per format on its fixture and on a
   12-MP file with the same payloads: the cost must not grow with the image data, and the HEIC
   walk reads only meta and the two items' extents (and a read-ahead).
4. corvel-dump --json at --jobs 1, 2, 4, 8 (as the cores allow) and by default against
   exiftool -j over one folder of generated JPEGs, whole processes, warm and (where the page
   cache can be dropped) cold: files per second, peak RSS, speed-ups over --jobs 1;
   corvel-dump's peak RSS after 1,000 and after 10,000 files.
5. corvel-dump --json over 30,000 small files at --jobs 1, 2, 4 and 8, wall and CPU time, with
   the floor (open, read 64 KiB, close) in the same turns; whole processes over files of 100,
   1,000 and 4,000 IFD entries (the marginal cost per entry, page faults per file); the corpus
   photo with XMP and IPTC, copied 2,000 times, with the Metadata setting on and off.
"""
import datetime
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Targets; a figure that misses one is marked, never fails the run.
MAX_FLOOR_RATIO = 4.0
MAX_LIBEXIF_RATIO = 0.5  # the whole walk against libexif's parse alone
MAX_LARGE_RATIO = 1.2
MAX_STREAM_RATIO = 1.10  # bound to a stream over the file, against bound by name
MAX_METADATA_RATIO = 1.5  # the Metadata setting on, against off, for a photo with XMP and IPTC
XMP_PATTERNS = ["flat", "alike_names", "many_prefixes"]  # bench/XmpBench.cpp's made packets
# bench/CostlyBench.cpp's files: (kind, smaller, larger, why), the pair whose cost per byte is compared.
COSTLY_PAIRS = [("alike_keywords", 16000, 64000, "IIM keywords alike under an unkeyed hash"),
                ("alike_subjects", 20000, 160000, "dc:subject items alike, past the count bound"),
                ("long_contents", 6400, 64000, "the longest contents, captions holding CR LF"),
                ("crlf_captions", 7000, 57000, "captions holding CR LF, up to the IIM budget"),
                ("caption_lines", 4000, 32000, "captions that are lines of the contents"),
                ("short_lines", 4000, 32000, "the same among the most lines")]
COSTLY_MORE = ["alike_keywords/113000"]  # past the count bound
MAX_SLOPE_GROWTH = 1.5  # per-unit cost at the largest size over the smallest: linear if below
MIN_DUMP_RATIO = 20.0
CONTAINER_ROWS = [("TIFF", "tiff_small", "tiff_12mp"), ("PNG", "png_small", "png_12mp"),
                  ("PNG, 8 KB IDAT chunks", "png_small", "png_12mp_8k_idat"), ("WebP", "webp_small", "webp_12mp"),
                  ("HEIC", "heic_small", None),
                  ("HEIC, a grid of 48 tiles", "heic_grid_small", "heic_12mp"), ("AVIF", "avif_small", None), ("XMP sidecar", "xmp_sidecar", None)]
HEIC_READ_AHEAD = 2 * 4096  # the window's read-ahead past meta and past the items' extents
MAX_RSS_GROWTH = 0.10
MIN_JOBS8_SPEEDUP = 6.0  # --jobs 8 against --jobs 1, wall time, over the many small files
MAX_JOBS_CPU_RATIO = 1.2  # CPU time (user + sys) of any --jobs against --jobs 1's
MAX_ENTRY_SLOPE_RATIO = 1.3  # marginal cost per IFD entry, 1,000 to 4,000 over 100 to 1,000
ENTRY_SIZES = [100, 1000, 4000]


def run_bench(bin_dir, quick, program="corvel_bench"):
    out = os.path.join(tempfile.mkdtemp(prefix="corvel-bench-"), "bench.json")
    args = [os.path.join(bin_dir, program),
            "--benchmark_repetitions=%d" % (3 if quick else 9),
            "--benchmark_report_aggregates_only=true",
            "--benchmark_enable_random_interleaving=true",
            "--benchmark_min_time=%s" % ("0.02" if quick else "0.05"),
            "--benchmark_out=" + out, "--benchmark_out_format=json"]
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("run.py: %s failed:\n%s" % (program, done.stderr))
    with open(out) as f:
        data = json.load(f)
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/min_time:[0-9.]+|/manual_time", "", b["run_name"])
        medians[name] = dict(b, us=b["real_time"] * scale[b["time_unit"]])
    return medians


def timed(args, stdout_path):
    """Runs args, standard output to a file: the whole process's wall seconds."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(args, stdout=out, stderr=subprocess.DEVNULL, check=False)
        return time.perf_counter() - start


def timed_cpu(args, stdout_path):
    """Runs args, standard output to a file: the whole process's wall seconds, its CPU seconds
    (user + sys) and its minor page faults."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(p.pid, 0)
        return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def peak_rss(args, stdout_path):
    """Runs args under /usr/bin/time -v (the process's own figure, not that of the fork that
    started it): its peak RSS in KiB."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t, open(stdout_path, "wb") as out:
        subprocess.run(["/usr/bin/time", "-v", "-o", t.name] + args, stdout=out, stderr=subprocess.DEVNULL,
                       check=False)
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t.read()).group(1))


def check_dump(path, files):
    with open(path, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f]
    good = sum(1 for r in lines if r.get("init") == "S_OK" and r["chunks"] and r["chunks"][0].get("text"))
    if len(lines) != files or good != files:
        sys.exit("run.py: corvel-dump gave %d records, %d with text, for %d files" % (len(lines), good, files))


def drop_page_cache(folder):
    """None when the page cache was dropped, else why it could not be."""
    fstype = None
    with open("/proc/mounts") as f:
        best = ""
        for line in f:
            mount, kind = line.split()[1:3]
            if folder.startswith(mount) and len(mount) >= len(best):
                best, fstype = mount, kind
    if fstype in ("tmpfs", "ramfs"):
        return "the folder is on %s, which lives in the page cache" % fstype
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError as e:
        return "cannot write /proc/sys/vm/drop_caches: " + e.strerror
    return None


def run_folders(bin_dir, quick):
    """corvel-dump --json at several --jobs and exiftool -j over the same folder, whole processes,
    in turns: each turn runs every configuration once in a random order, so that the machine's
    noise falls on all of them alike; speed-ups are medians of the ratios within each turn."""
    # On the build's disk, not in /tmp, which may be a tmpfs that no cache drop empties.
    work = tempfile.mkdtemp(prefix="corvel-folders-", dir=os.path.dirname(os.path.abspath(bin_dir)))
    try:
        # Memory is compared after 1,000 files, past the fill of the pool's ring, and 10,000.
        sizes = {"few": 1000, "many": 1000 if quick else 3000, "most": 10000}
        for key, n in sizes.items():
            os.mkdir(os.path.join(work, key))
            subprocess.run([os.path.join(bin_dir, "corvel-bench-gen"), os.path.join(work, key), str(n)], check=True)
        dump = os.path.join(bin_dir, "corvel-dump")
        many = os.path.join(work, "many")
        out = os.path.join(work, "out.json")
        cores = len(os.sched_getaffinity(0))
        default = os.cpu_count() or 1  # what the tool takes when --jobs is not given
        jobs = [1] + [n for n in (2, 4, 8) if n <= cores]
        configs = {n: [dump, "--json", "--jobs", str(n), many] for n in jobs}
        configs["default"] = [dump, "--json", many]
        # The output is the same at every --jobs; the default's is checked against --jobs 1's.
        timed(configs[1], out)
        check_dump(out, sizes["many"])
        with open(out, "rb") as f:
            one = f.read()
        timed(configs["default"], out)
        with open(out, "rb") as f:
            if f.read() != one:
                sys.exit("run.py: corvel-dump prints otherwise by default than at --jobs 1")

        walls = {c: [] for c in configs}
        for _ in range(3 if quick else 15):
            order = list(configs)
            random.shuffle(order)
            for c in order:
                walls[c].append(timed(configs[c], out))
        rss = {c: peak_rss(configs[c], out) for c in configs}
        exif_args = ["exiftool", "-j", "-q", many]
        exif, exif_rss = [], 0
        for _ in range(1 if quick else 3):
            # Seconds a run: /usr/bin/time's own start costs nothing against them.
            start = time.perf_counter()
            exif_rss = max(exif_rss, peak_rss(exif_args, out))
            exif.append(time.perf_counter() - start)
        with open(out, encoding="utf-8") as f:
            if len(json.load(f)) != sizes["many"]:
                sys.exit("run.py: exiftool did not report every file")
        exif_fps = sizes["many"] / statistics.median(exif)
        warm = {c: sizes["many"] / statistics.median(w) for c, w in walls.items()}
        speedup = {c: statistics.median(a / b for a, b in zip(walls[1], walls[c])) for c in configs}

        # Cold: the page cache dropped before every run, where the machine lets us.
        cold, cold_why = {}, drop_page_cache(work)
        if cold_why is None:
            cold_walls = {1: [], "default": []}
            for _ in range(2 if quick else 5):
                for c in cold_walls:
                    drop_page_cache(work)
                    cold_walls[c].append(timed(configs[c], out))
            exif_cold = []
            for _ in range(1 if quick else 2):
                drop_page_cache(work)
                exif_cold.append(timed(exif_args, out))
            cold = {c: sizes["many"] / statistics.median(w) for c, w in cold_walls.items()}
            cold["exiftool"] = sizes["many"] / statistics.median(exif_cold)

        memory = {}
        for c in (1, "default"):
            args = lambda folder: configs[c][:-1] + [os.path.join(work, folder)]
            few = min(peak_rss(args("few"), out) for _ in range(3))
            most = min(peak_rss(args("most"), out) for _ in range(3))
            check_dump(out, sizes["most"])
            memory[c] = (few, most)
        return {"files": sizes["many"], "few": sizes["few"], "most": sizes["most"], "default": default,
                "cores": cores, "turns": len(walls[1]), "warm": warm, "rss": rss, "speedup": speedup,
                "exif_fps": exif_fps, "exif_rss": exif_rss, "exif_runs": len(exif),
                "cold": cold, "cold_why": cold_why, "memory": memory}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def eight_at_once(dump, folders, work):
    """corvel-dump --json --jobs 1 over each folder, all started together: the wall seconds until
    the last ends, and their CPU seconds together."""
    outs = [open(os.path.join(work, "out%d.json" % k), "wb") for k in range(len(folders))]
    start = time.perf_counter()
    procs = [subprocess.Popen([dump, "--json", "--jobs", "1", d], stdout=o, stderr=subprocess.DEVNULL)
             for d, o in zip(folders, outs)]
    cpu = 0.0
    for p in procs:
        _, _, usage = os.wait4(p.pid, 0)
        cpu += usage.ru_utime + usage.ru_stime
    wall = time.perf_counter() - start
    for o in outs:
        o.close()
    return wall, cpu, 0


def run_scaling(bin_dir, quick, before_dir=None):
    """corvel-dump --json over many small files at --jobs 1, 2, 4 and 8 in turns (each turn every
    --jobs once, in a random order), wall and CPU time, with the floor (corvel-bench-floor: open,
    read 64 KiB, close) and eight processes at once in the same turns; the per-entry sizes
    (folders of files with 100, 1,000 and 4,000 text items, --jobs 1); the corpus photo with XMP
    and IPTC, copied, with the Metadata setting on and off (--jobs 1). With before_dir, that
    build's corvel-dump runs the same rows in the same turns. A dict of results by build:
    "this", "before"."""
    work = tempfile.mkdtemp(prefix="corvel-scaling-", dir=os.path.dirname(os.path.abspath(bin_dir)))
    gen = os.path.join(bin_dir, "corvel-bench-gen")
    dumps = {"this": os.path.join(bin_dir, "corvel-dump")}
    if before_dir:
        dumps["before"] = os.path.join(before_dir, "corvel-dump")
    out = os.path.join(work, "out.json")
    turns = 3 if quick else 11
    med = statistics.median

    def in_turns(configs):
        runs = {c: [] for c in configs}
        for _ in range(turns):
            order = list(configs)
            random.shuffle(order)
            for c in order:
                runs[c].append(configs[c]())
        return runs

    try:
        files = 3000 if quick else 30000
        small = os.path.join(work, "small")
        os.mkdir(small)
        subprocess.run([gen, small, str(files)], check=True)
        jobs = [n for n in (1, 2, 4, 8) if n <= len(os.sched_getaffinity(0))]
        one = None
        for label, dump in dumps.items():
            for n in jobs:
                timed([dump, "--json", "--jobs", str(n), small], out)
                if n == 1 and one is None:
                    check_dump(out, files)
                with open(out, "rb") as f:
                    got = f.read()
                one = got if one is None else one
                if got != one:
                    sys.exit("run.py: corvel-dump (%s) --jobs %d prints otherwise than --jobs 1" % (label, n))
        # What the machine gives eight at once, as it is loaded then: eight processes at --jobs 1,
        # each over an eighth of the files (hard links), started together; no thread shares
        # anything with another. --jobs 8 can do no better.
        eighths = [os.path.join(work, "eighth%d" % k) for k in range(8)]
        for d in eighths:
            os.mkdir(d)
        for i, name in enumerate(sorted(os.listdir(small))):
            os.link(os.path.join(small, name), os.path.join(eighths[i % 8], name))
        # The walk alone: the same entries under names that are no image's, so that none is read.
        walk = os.path.join(work, "walk")
        os.mkdir(walk)
        for name in os.listdir(small):
            os.link(os.path.join(small, name), os.path.join(walk, name[:-4] + ".dat"))
        run = lambda args: lambda: timed_cpu(args, out)
        configs = {"floor": run([os.path.join(bin_dir, "corvel-bench-floor"), small]),
                   "eight": lambda: eight_at_once(dumps["this"], eighths, work)}
        for label, dump in dumps.items():
            for n in jobs:
                configs[(label, n)] = run([dump, "--json", "--jobs", str(n), small])
            configs[(label, "walk")] = run([dump, "--json", "--jobs", "1", walk])

        per_size = 200 if quick else 1000
        for n in ENTRY_SIZES:
            folder = os.path.join(work, "items%d" % n)
            os.mkdir(folder)
            subprocess.run([gen, folder, str(per_size), "--items", str(n)], check=True)
            for label, dump in dumps.items():
                configs[(label, "items", n)] = run([dump, "--json", "--jobs", "1", folder])
        photo = os.path.join(work, "photo")
        os.mkdir(photo)
        photos = 400 if quick else 2000
        subprocess.run([gen, photo, str(photos), "--copy", os.path.join(HERE, "..", "tests", "data", "corpus",
                                                                         "xp-title-nikon-d2x-iptc.jpg")], check=True)
        for label, dump in dumps.items():
            for setting in ("all", "tags"):
                configs[(label, "metadata", setting)] = run([dump, "--json", "--jobs", "1", "--metadata=" + setting,
                                                             photo])
        runs = in_turns(configs)

        results = {}
        floor = runs["floor"]
        for label in dumps:
            r1 = runs[(label, 1)]
            scaling = {"files": files, "turns": turns, "jobs": {}, "floor_us": 1e6 * med(r[0] for r in floor) / files}
            for n in jobs:
                r = runs[(label, n)]
                scaling["jobs"][n] = {
                    "wall_ms": 1e3 * med(x[0] for x in r), "cpu_ms": 1e3 * med(x[1] for x in r),
                    "speedup": med(a[0] / b[0] for a, b in zip(r1, r)),
                    "cpu_ratio": med(b[1] / a[1] for a, b in zip(r1, r)),
                    "x_floor": med(b[0] / f[0] for f, b in zip(floor, r))}
            scaling["walk_ms"] = 1e3 * med(x[0] for x in runs[(label, "walk")])
            e = runs["eight"]
            scaling["eight"] = {"wall_ms": 1e3 * med(x[0] for x in e), "cpu_ms": 1e3 * med(x[1] for x in e),
                                "speedup": med(a[0] / b[0] for a, b in zip(r1, e)),
                                "cpu_ratio": med(b[1] / a[1] for a, b in zip(r1, e))}
            size_runs = {n: runs[(label, "items", n)] for n in ENTRY_SIZES}
            sizes = {n: {"us": 1e6 * med(x[0] for x in r) / per_size, "faults": med(x[2] for x in r) / per_size}
                     for n, r in size_runs.items()}
            # Marginal cost per entry: the difference of whole processes over the same number of files.
            slope = lambda a, b: [(y[0] - x[0]) * 1e9 / per_size / (b - a) for x, y in zip(size_runs[a], size_runs[b])]
            low, high = slope(100, 1000), slope(1000, 4000)
            on, off = runs[(label, "metadata", "all")], runs[(label, "metadata", "tags")]
            results[label] = {
                "scaling": scaling, "sizes": sizes, "per_size": per_size, "slope_low": med(low),
                "slope_high": med(high), "slope_ratio": med(h / l for l, h in zip(low, high)), "photos": photos,
                "meta": {"all": 1e3 * med(x[0] for x in on), "tags": 1e3 * med(x[0] for x in off)},
                "meta_ratio": med(a[0] / b[0] for a, b in zip(on, off))}
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


def scaling_lines(sc, checks):
    lines = []
    add = lines.append
    s = sc["scaling"]
    add("| corvel-dump --json over %d small files | wall ms | CPU ms (user + sys) | ×--jobs 1 wall | "
        "CPU ×--jobs 1 | ×floor |" % s["files"])
    add("|---|---:|---:|---:|---:|---:|")
    for n, j in s["jobs"].items():
        add("| --jobs %d | %.1f | %.1f | %.2f | %.2f | %.2f |" % (n, j["wall_ms"], j["cpu_ms"], j["speedup"],
                                                                 j["cpu_ratio"], j["x_floor"]))
    e = s["eight"]
    add("| 8 processes at once, --jobs 1, an eighth of the files each | %.1f | %.1f | %.2f | %.2f | |" % (
        e["wall_ms"], e["cpu_ms"], e["speedup"], e["cpu_ratio"]))
    one = s["jobs"][1]
    add("")
    add("Per small file at --jobs 1: %.2f µs, against the floor (open, read the first 64 KiB, close; "
        "corvel-bench-floor) %.2f µs in the same turns: %.2f× (the median of the ratios)." % (
            1e3 * one["wall_ms"] / s["files"], s["floor_us"], one["x_floor"]))
    add("The walk alone (the same %d entries named as no image, so that none is read; --jobs 1, whole "
        "process): %.1f ms." % (s["files"], s["walk_ms"]))
    add("Medians of %d turns, each running every --jobs and the floor once in a random order; ×: the median "
        "of the ratios within each turn." % s["turns"])
    if 8 in s["jobs"]:
        j8 = s["jobs"][8]
        checks.append(("--jobs 8 ≥ %.0f× --jobs 1, wall" % MIN_JOBS8_SPEEDUP, j8["speedup"],
                       j8["speedup"] >= MIN_JOBS8_SPEEDUP))
    worst = max(j["cpu_ratio"] for j in s["jobs"].values())
    checks.append(("CPU time of every --jobs ≤ %.1f× --jobs 1's" % MAX_JOBS_CPU_RATIO, worst,
                   worst <= MAX_JOBS_CPU_RATIO))
    add("")
    add("| IFD entries a file (%d files, --jobs 1) | µs/file | page faults/file | marginal ns/entry |" % sc["per_size"])
    add("|---:|---:|---:|---:|")
    for i, n in enumerate(ENTRY_SIZES):
        z = sc["sizes"][n]
        m = "" if i == 0 else "%.1f" % (sc["slope_low"] if i == 1 else sc["slope_high"])
        add("| %d | %.1f | %.1f | %s |" % (n, z["us"], z["faults"], m))
    add("")
    add("Whole processes; the marginal cost is the difference between two sizes' runs of the same turn, per "
        "file and per entry; its ratio, 1,000 to 4,000 over 100 to 1,000, the median within turns: %.2f." %
        sc["slope_ratio"])
    checks.append(("marginal cost per entry, 1,000 to 4,000 over 100 to 1,000, ≤ %.1f" % MAX_ENTRY_SLOPE_RATIO,
                   sc["slope_ratio"], sc["slope_ratio"] <= MAX_ENTRY_SLOPE_RATIO))
    add("")
    add("| %d copies of the photo with XMP and IPTC (--jobs 1) | ms | ×off |" % sc["photos"])
    add("|---|---:|---:|")
    add("| --metadata=all (the setting on) | %.1f | %.2f |" % (sc["meta"]["all"], sc["meta_ratio"]))
    add("| --metadata=tags (off) | %.1f | 1.00 |" % sc["meta"]["tags"])
    return lines


def folder_lines(folders, checks):
    lines = []
    add = lines.append
    default = "default, --jobs %d" % folders["default"]
    exif = folders["exif_fps"]
    add("| folder of %d JPEGs, warm cache | files/s | ×exiftool | peak RSS |" % folders["files"])
    add("|---|---:|---:|---:|")
    for c, name in ((1, "--jobs 1"), ("default", default)):
        add("| corvel-dump --json (%s) | %.0f | %.1f× | %.1f MiB |" % (
            name, folders["warm"][c], folders["warm"][c] / exif, folders["rss"][c] / 1024))
    add("| exiftool -j | %.0f | 1.0× | %.1f MiB |" % (exif, folders["exif_rss"] / 1024))
    add("")
    add("| corvel-dump --json --jobs N | files/s | ×--jobs 1 |")
    add("|---|---:|---:|")
    for c in folders["speedup"]:
        add("| %s | %.0f | %.2f |" % (default if c == "default" else c, folders["warm"][c], folders["speedup"][c]))
    add("")
    if folders["cold"]:
        cold = folders["cold"]
        add("| folder of %d JPEGs, cold cache | files/s | ×exiftool |" % folders["files"])
        add("|---|---:|---:|")
        for c, name in ((1, "--jobs 1"), ("default", default)):
            add("| corvel-dump --json (%s) | %.0f | %.1f× |" % (name, cold[c], cold[c] / cold["exiftool"]))
        add("| exiftool -j | %.0f | 1.0× |" % cold["exiftool"])
    else:
        add("Cold cache: not measured (%s)." % folders["cold_why"])
    add("")
    add("Whole processes, stdout to a file on the same disk. Warm: medians of %d turns, each running every\n"
        "--jobs once in a random order (×--jobs 1: the median of the ratios within each turn); exiftool: the\n"
        "median of %d runs. Cold: the page cache dropped before each run. %d cores available to the run;\n"
        "the machine is shared, so the figures move from run to run." % (
            folders["turns"], folders["exif_runs"], folders["cores"]))
    ratio = folders["warm"][1] / exif
    checks.append(("corvel-dump --jobs 1 ≥ %.0f× exiftool's files/s" % MIN_DUMP_RATIO, ratio, ratio >= MIN_DUMP_RATIO))
    add("")
    for c, name in ((1, "--jobs 1"), ("default", "the default --jobs")):
        few, most = folders["memory"][c]
        growth = most / few - 1
        add("corvel-dump peak RSS at %s: %d KiB after %d files, %d KiB after %d files (%+.1f %%)" % (
            name, few, folders["few"], most, folders["most"], 100 * growth))
        checks.append(("memory flat at %s: peak RSS after %d files within %.0f %% of after %d" % (
            name, folders["most"], 100 * MAX_RSS_GROWTH, folders["few"]), 1 + growth, growth <= MAX_RSS_GROWTH))
    return lines


def mark(ok):
    return "ok" if ok else "MISS"


def tables(m, folders, scaling):
    lines = []
    add = lines.append
    checks = []

    add("| case | µs/file (median) | ×floor | ×libexif | floor µs | libexif µs |")
    add("|---|---:|---:|---:|---:|---:|")
    for case in ["small_tags", "12mp_tags", "no_exif", "text_file", "items_10", "items_100", "items_1000", "items_4000"]:
        b = m["file/" + case]
        add("| %s | %.1f | %.2f | %.2f | %.1f | %.1f |" % (case, b["us"], b["x_floor"], b["x_libexif"], b["floor_us"],
                                                        b["libexif_us"]))
    small = m["file/small_tags"]
    checks.append(("small JPEG ≤ %.0f× floor" % MAX_FLOOR_RATIO, small["x_floor"], small["x_floor"] <= MAX_FLOOR_RATIO))
    checks.append(("small JPEG ≤ %.2f× libexif alone" % MAX_LIBEXIF_RATIO, small["x_libexif"],
                   small["x_libexif"] <= MAX_LIBEXIF_RATIO))
    large = m["file/12mp_tags"]["x_small_tags"]
    checks.append(("12-MP JPEG ≤ %.1f× small JPEG" % MAX_LARGE_RATIO, large, large <= MAX_LARGE_RATIO))

    add("")
    add("| small_tags bound | µs/file (median) | ×by name | by name µs |")
    add("|---|---:|---:|---:|")
    stream = m["stream/small_tags"]
    add("| to a stream over the file | %.1f | %.2f | %.1f |" % (stream["us"], stream["x_file"], stream["file_us"]))
    checks.append(("stream-bound small JPEG ≤ %.2f× bound by name" % MAX_STREAM_RATIO, stream["x_file"],
                   stream["x_file"] <= MAX_STREAM_RATIO))

    add("")
    add("| Metadata setting | on µs/file (median) | off µs/file | ×off |")
    add("|---|---:|---:|---:|")
    for case in ["xmp_iptc_photo", "small_tags"]:
        b = m["metadata/" + case]
        add("| %s | %.1f | %.1f | %.2f |" % (case, b["us"], b["off_us"], b["x_off"]))
    photo = m["metadata/xmp_iptc_photo"]
    checks.append(("photo with XMP and IPTC, setting on ≤ %.1f× off" % MAX_METADATA_RATIO, photo["x_off"],
                   photo["x_off"] <= MAX_METADATA_RATIO))

    add("")
    add("| XMP reader alone | bytes | µs (median) | MB/s |")
    add("|---|---:|---:|---:|")
    for name in ["xmp/photo"] + ["xmp/%s/%d" % (p, n) for p in XMP_PATTERNS for n in (1, 8)]:
        b = m[name]
        add("| %s | %d | %.1f | %.0f |" % (name[4:], b["bytes"], b["us"], b["bytes"] / b["us"]))
    for p in XMP_PATTERNS:
        per_byte = lambda n: m["xmp/%s/%d" % (p, n)]["us"] / m["xmp/%s/%d" % (p, n)]["bytes"]
        growth = per_byte(8) / per_byte(1)
        checks.append(("XMP %s: cost per byte at 8 MiB over 1 MiB ≤ %.1f" % (p, MAX_SLOPE_GROWTH), growth,
                       growth <= MAX_SLOPE_GROWTH))

    add("")
    add("| costliest files, setting on | bytes | ms (median) | ns/byte |")
    add("|---|---:|---:|---:|")
    costly = ["%s/%d" % (k, n) for k, a, b, _ in COSTLY_PAIRS for n in (a, b)] + COSTLY_MORE
    for name in costly:
        b = m["costly/" + name]
        add("| %s | %d | %.2f | %.2f |" % (name, b["bytes"], b["us"] / 1e3, b["us"] * 1e3 / b["bytes"]))
    for kind, small, large, why in COSTLY_PAIRS:
        per_byte = lambda n: m["costly/%s/%d" % (kind, n)]["us"] / m["costly/%s/%d" % (kind, n)]["bytes"]
        growth = per_byte(large) / per_byte(small)
        checks.append(("%s (%s): cost per byte at %d over %d ≤ %.1f" % (kind, why, large, small, MAX_SLOPE_GROWTH),
                       growth, growth <= MAX_SLOPE_GROWTH))

    add("")
    lines += container_lines(m, checks)

    add("")
    add("| items | filter µs/item | libexif µs/item | filter marginal µs/item |")
    add("|---:|---:|---:|---:|")
    prev = None
    per_item = {}
    for n in [10, 100, 1000, 4000]:
        b = m["file/items_%d" % n]
        f, lx = b["us"], b["libexif_us"]
        slope = "" if prev is None else "%.3f" % ((f - prev[1]) / (n - prev[0]))
        per_item[n] = f / n
        add("| %d | %.3f | %.3f | %s |" % (n, f / n, lx / n, slope))
        prev = (n, f)
    growth = per_item[4000] / per_item[100]
    checks.append(("cost linear in items (µs/item at 4000 over at 100 ≤ %.1f)" % MAX_SLOPE_GROWTH, growth,
                   growth <= MAX_SLOPE_GROWTH))

    add("")
    add("| GetText | pieces | µs | ns/piece | ns/unit |")
    add("|---|---:|---:|---:|---:|")
    for name in ["gettext/4k/1", "gettext/64k/1", "gettext/64k/64", "gettext/64k/4096"]:
        b = m[name]
        add("| %s units, buffer %s | %d | %.1f | %.1f | %.3f |" % (
            name.split("/")[1], name.split("/")[2], b["pieces"], b["us"], 1e3 * b["us"] / b["pieces"],
            1e3 * b["us"] / b["text_units"]))
    per_piece = lambda n: m[n]["us"] / m[n]["pieces"]
    g = per_piece("gettext/64k/1") / per_piece("gettext/4k/1")
    checks.append(("GetText cost per piece independent of text length (64k over 4k ≤ %.1f)" % MAX_SLOPE_GROWTH, g,
                   g <= MAX_SLOPE_GROWTH))

    add("")
    lines += folder_lines(folders, checks)
    add("")
    lines += scaling_lines(scaling, checks)
    add("")
    add("| target | figure | |")
    add("|---|---:|---|")
    for what, figure, ok in checks:
        add("| %s | %.2f | %s |" % (what, figure, mark(ok)))
    return lines


def container_lines(m, checks):
    lines = ["| container walk | small µs (median) | bytes read | 12-MP µs (median) | bytes read | reads | ×small |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for what, small, large in CONTAINER_ROWS:
        s = m["container/" + small]
        if large is None:
            lines.append("| %s | %.2f | %d | | | | |" % (what, s["us"], s["bytes_read"]))
            continue
        b = m["container/" + large]
        ratio = b["us"] / s["us"]
        lines.append("| %s | %.2f | %d | %.2f | %d | %d | %.2f |" % (what, s["us"], s["bytes_read"], b["us"], b["bytes_read"],
                                                                   b["reads"], ratio))
        # Libpng's small IDAT chunks cost a header read each: reported, not held to the bound.
        if "8 KB" not in what:
            checks.append(("12-MP %s walk ≤ %.1f× small" % (what, MAX_LARGE_RATIO), ratio, ratio <= MAX_LARGE_RATIO))
    heic = m["container/heic_12mp"]
    lines.append("")
    lines.append("HEIC 12 MP: %d bytes read, meta and the two items' extents %d." % (heic["bytes_read"],
                                                                                heic["meta_and_extents"]))
    over = heic["bytes_read"] - heic["meta_and_extents"]
    checks.append(("12-MP HEIC walk reads meta and the items' extents, + ≤ %d B read-ahead" % HEIC_READ_AHEAD, over,
                   over <= HEIC_READ_AHEAD))
    return lines


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return [" ".join(platform.uname()), "nproc: %d" % os.cpu_count(), "CPU: " + cpu]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    quick = "--quick" in sys.argv[2:]
    before_dir = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv[2:-1] else None
    load_before = os.getloadavg()
    medians = run_bench(bin_dir, quick)
    medians.update(run_bench(bin_dir, quick, "corvel_xmp_bench"))
    medians.update(run_bench(bin_dir, quick, "corvel_costly_bench"))
    medians.update(run_bench(bin_dir, quick, "corvel_container_bench"))
    folders = run_folders(bin_dir, quick)
    scaling = run_scaling(bin_dir, quick, before_dir)
    lines = tables(medians, folders, scaling["this"])
    if before_dir:
        lines += ["", "The same rows for the build before (%s), in the same turns as the rows above (the floor and "
                  "the eight processes are the same runs):" % before_dir, ""]
        lines += scaling_lines(scaling["before"], [])
    load_after = os.getloadavg()
    uname = subprocess.run(["uname", "-a"], capture_output=True, text=True).stdout.strip()
    info = machine()
    info[0] = uname or info[0]
    # A shared machine: how busy it was, as uptime says, when the run started and ended.
    info.append("load average (1, 5, 15 min): %.2f, %.2f, %.2f at the start, %.2f, %.2f, %.2f at the end" % (
        load_before + load_after))
    # The tree is shared: say which source was measured.
    rev = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"], capture_output=True, text=True)
    if rev.returncode == 0:
        info.append("source: " + rev.stdout.strip().replace("-dirty", ", with uncommitted changes"))
    print("%s, %s\n" % (info[2], info[1]))
    print("\n".join(lines))
    if quick:
        return
    with open(os.path.join(HERE, "RESULTS.md"), "w", encoding="utf-8") as f:
        f.write("# Benchmark results\n\nThe last run of `scripts/bench` (`bench/run.py %s`), %s.\n\n" % (
                " ".join(sys.argv[1:]), datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")))
        f.write("".join("    %s\n" % s for s in info))
        f.write("\nPer file: the filter through the module's exports as a host uses it (Load, Init, every chunk,\n"
                "text in 4 KiB pieces); floor: open, read 64 KiB, close; libexif: the field's usual EXIF library\n"
                "(the stand-in's reader before its own walk) alone on the same file, its load and a look at every\n"
                "entry. The three run in turns on the same file within every iteration, and ×floor and\n"
                "×libexif are medians over repetitions of the ratios so measured. Bound to a stream: the host opens\n"
                "a read-only stream over the file (SHCreateStreamOnFileEx) and binds it with IPersistStream::Load,\n"
                "timed in turns with the walk bound by name on the same file. 64k units is about the longest\n"
                "contents text a file can give: the tags come from one APP1 segment of at most 64 KiB.\n\n")
        f.write("\n".join(lines) + "\n")
    print("\nwritten to bench/RESULTS.md")


if __name__ == "__main__":
    main()
