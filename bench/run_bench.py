#!/usr/bin/env python3
"""Speed and memory of the two programs, alone, with their outputs, and next
to the floor and the peer.

    bench/run_bench.py [--tools DIR] [--runs N] [--install] [--skip-peer]
    bench/run_bench.py --trend-only [--build-dir DIR] [--runs N]
    bench/run_bench.py --history-only [--build-dir DIR] [--runs N]

Builds the programs in Release mode (build-release/), generates evaluation
folders with bench/make_data.py and times the programs with hyperfine (median
of N runs, default 10, all rows in one hyperfine run, beside the floor):
plain runs, runs at 300 dpi, and runs that write further outputs (--json,
--csv, --pdf, --svg, --summary, and all of them at once), whose files go to
the bench's temporary folder. Peak resident memory and minor page faults
come from /usr/bin/time -v. Prints one table of medians, mean user and
system time, page faults, peak memory and the size of what each run writes, then the ratios that the targets are stated in
with "ok" or "MISSED", and the load average before and after; the exit status
is 1 when a target is missed. Last, the trend program runs on a generated
history of 10,000 checks (trend_bench); --trend-only times that alone with the
programs already built in --build-dir (default build-release/). Then
history_bench times what recording a check into a history adds to a
platewatch run (SQLite, and PostgreSQL when a server answers where the PG*
variables point: run the bench under pg_virtualenv), and with a server
copy_bench times ballplate-history copying 10,000 checks onto it;
--history-only times those alone.

When the tools folder (default ../shared/bench, relative to the repository)
is there, the floor program is built from its floor.cpp and timed beside the
programs, and its numpy/matplotlib peer too (unless --skip-peer); without it
those comparisons are left out with a note. --install installs hyperfine,
time, python3-numpy and python3-matplotlib with apt-get first.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    sh(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
        "-DBALLPLATE_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2)],
       stdout=subprocess.DEVNULL)


def ratio_printer(missed):
    """A function that prints a figure against its target with "ok" or
    "MISSED" and adds the label of a missed one to `missed`; the target is
    an upper limit, or a lower one with below=False."""
    def ratio(label, value, limit, below=True):
        ok = value <= limit if below else value >= limit
        if not ok:
            missed.append(label)
        print("%-58s %7.2f  (%s %.1f) %s" % (label, value, "<=" if below else ">=", limit,
                                             "ok" if ok else "MISSED"))
    return ratio


def timed(commands, runs, work):
    """Each command's (a list of argv lists) median wall time and mean user
    and system time, in seconds, from one hyperfine run of them all."""
    out = os.path.join(work, "hyperfine.json")
    names = [" ".join(c) for c in commands]
    sh(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--style", "none",
        "--export-json", out] + names, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    return [(r["median"], r["user"], r["system"]) for r in results]


def memory_and_faults(command):
    """Peak resident memory in MB and minor page faults of one run."""
    proc = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    peak = faults = None
    for line in proc.stderr.splitlines():
        if "Maximum resident set size" in line:
            peak = int(line.split(":")[1]) / 1024.0
        elif "Minor (reclaiming a frame) page faults" in line:
            faults = int(line.split(":")[1])
    if peak is None or faults is None:
        raise RuntimeError("no memory figures from /usr/bin/time")
    return peak, faults


def folder_size_mb(folder, names):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in names) / 1e6


def files_size_mb(paths):
    """What the files hold together, in MB; None when one of them is missing."""
    if not all(os.path.isfile(p) for p in paths):
        return None
    return sum(os.path.getsize(p) for p in paths) / 1e6


# The further outputs and the names of their files; the listing and the
# summary go to standard output and error.
OUTPUT_FILES = {"--json": "results.json", "--csv": "results.csv", "--pdf": "page.pdf",
                "--svg": "page.svg", "--png": "page.png", "--record": "page.record"}
EVERY_OUTPUT = ["--json", "--csv", "--pdf", "--svg", "--png", "--summary", "--record"]


# --- The trend program on a generated history -------------------------------

def trend_bench(build_dir, work, runs, ratio):
    """Times ballplate-trend on a history of 10,000 weekly 25-sphere pair
    checks (40 machines, five years, some 3 M pair rows) that trend's
    make_history writes through the history's Record, and states the
    history's size per pair row."""
    trend = os.path.join(build_dir, "bin", "ballplate-trend")
    make_history = os.path.join(build_dir, "bin", "make_history")
    db = os.path.join(work, "trend-history.db")
    made = subprocess.run([make_history, db, "--machines", "40", "--weeks", "250"],
                          check=True, capture_output=True, text=True).stdout.strip()
    pair_rows = int(made.split(",")[1].split()[0])
    size = sum(os.path.getsize(db + ending) for ending in ("", "-wal", "-shm")
               if os.path.exists(db + ending))
    out = os.path.join(work, "trend-out")
    os.makedirs(out, exist_ok=True)

    def files(*names):
        argv = []
        for name in names:
            argv += ["--" + name.split(".")[1], os.path.join(out, name)]
        return argv

    rows = {
        "trend whole history: no output": [trend, "--history", db],
        "trend whole history: charts (SVG), CSV, HTML":
            [trend, "--history", db] + files("all.svg", "all.csv", "all.html"),
        "trend whole history: CSV": [trend, "--history", db] + files("all.csv"),
        "trend whole history: HTML": [trend, "--history", db] + files("all.html"),
        "trend one machine: charts (PNG, SVG, PDF)":
            [trend, "--history", db, "--machine", "CMM-05"] + files("one.png", "one.svg",
                                                                      "one.pdf"),
        "trend one machine: charts (PNG)":
            [trend, "--history", db, "--machine", "CMM-05"] + files("one.png"),
    }
    # Exit status 1 (signals) is a result here, not a failure.
    report = os.path.join(work, "trend-hyperfine.json")
    sh(["hyperfine", "-N", "-i", "--warmup", "1", "--runs", str(runs), "--style", "none",
        "--export-json", report] + [" ".join(argv) for argv in rows.values()],
       stdout=subprocess.DEVNULL)
    with open(report) as f:
        times = dict(zip(rows, (r["median"] for r in json.load(f)["results"])))
    print("\n%s" % made)
    print("%-46s %12s" % ("command", "median [ms]"))
    for name, seconds in times.items():
        print("%-46s %12.1f" % (name, seconds * 1000))
    print("history: %.1f MB, %.1f bytes per pair row (%d pair rows)"
          % (size / 1e6, size / pair_rows, pair_rows))
    ratio("8. trend whole history: charts, CSV, HTML [s]",
          times["trend whole history: charts (SVG), CSV, HTML"], 2)
    # One machine's charts: its page, as PNG; the three formats at once are
    # shown above for comparison.
    ratio("8. trend one machine's charts (PNG page) [s]",
          times["trend one machine: charts (PNG)"], 0.2)


# --- Recording checks into a history -------------------------------------

def postgres_bench_uri(work):
    """A fresh database on the PostgreSQL server that the PG* variables name
    (pg_virtualenv makes one), or None when no server answers."""
    if shutil.which("psql") is None:
        return None
    ok = subprocess.run(["psql", "-Atqc", "SELECT 1", "postgresql://?connect_timeout=3"],
                        capture_output=True, text=True)
    if ok.returncode != 0:
        return None
    name = "ballplate_bench_%d" % os.getpid()
    sh(["psql", "-qc", "DROP DATABASE IF EXISTS %s" % name], stdout=subprocess.DEVNULL,
       stderr=subprocess.DEVNULL)
    sh(["psql", "-qc", "CREATE DATABASE %s" % name], stdout=subprocess.DEVNULL)
    return "postgresql:///" + name


def copy_bench(build_dir, work, ratio):
    """A lab moving a machine's SQLite history onto the server: 10,000
    25-sphere pair checks (some 3 M pair rows) copied by ballplate-history
    into an empty PostgreSQL database, and the same copy run again (all
    there already). Two runs each: a copy takes seconds."""
    make_history = os.path.join(build_dir, "bin", "make_history")
    keeper = os.path.join(build_dir, "bin", "ballplate-history")
    db = os.path.join(work, "copy-history.db")
    sh([make_history, db, "--machines", "40", "--weeks", "250"], stdout=subprocess.DEVNULL)
    target = postgres_bench_uri(work)
    name = target.rsplit("/", 1)[1]
    fresh = "sh -c 'psql -q -c \"DROP DATABASE IF EXISTS %s\" && psql -q -c \"CREATE DATABASE %s\"'" % (
        name, name)
    times = {}
    for label, prepare in (("copy 10,000 checks SQLite -> PostgreSQL", fresh),
                           ("the same copy again (nothing new)", None)):
        report = os.path.join(work, "copy-hyperfine.json")
        cmd = ["hyperfine", "-N", "--runs", "2", "--style", "none", "--export-json", report]
        if prepare is not None:
            cmd += ["--prepare", prepare]
        sh(cmd + ["%s copy %s %s" % (keeper, db, target)], stdout=subprocess.DEVNULL)
        with open(report) as f:
            times[label] = json.load(f)["results"][0]["median"]
        print("%-46s %12.1f s" % (label, times[label]))
    ratio("10. copy 10,000 checks (3 M pairs) into PostgreSQL [s]",
          times["copy 10,000 checks SQLite -> PostgreSQL"], 30)
    subprocess.run(["psql", "-qc", "DROP DATABASE IF EXISTS %s" % name],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def history_bench(build_dir, work, runs, ratio):
    """What recording a check into a history adds to a platewatch run: the
    25-sphere pair check (300 pairs) and the 1000-sphere one (499,500 pairs),
    each time into a history without checks (SQLite: an empty history copied
    over it before each run; PostgreSQL: its tables emptied), against the
    same run without --history. States the history's size per pair row."""
    platewatch = os.path.join(build_dir, "bin", "platewatch")
    make_data = os.path.join(REPO, "bench", "make_data.py")
    folders = {}
    for n in (25, 1000):
        folders[n] = os.path.join(work, "history-pw%d" % n)
        sh([sys.executable, make_data, "platewatch", folders[n], "--mode", "pair", "--n", str(n),
            "--seed", "3"], stdout=subprocess.DEVNULL)
    db = os.path.join(work, "bench-history.db")
    # An existing history (the schema made, no checks) copied before each run:
    # each run adds its check as it would to a lab's history.
    template = os.path.join(work, "bench-history-empty.db")
    sh([platewatch, "--dir", folders[25], "--history", template], stdout=subprocess.DEVNULL)
    sh([sys.executable, "-c", "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
        "c.executescript('DELETE FROM inputs; DELETE FROM pairs; DELETE FROM checks; VACUUM')",
        template])
    copy_db = "sh -c 'rm -f %s-wal %s-shm && cp -f %s %s'" % (db, db, template, db)
    pg = postgres_bench_uri(work)
    if pg is not None:
        # The schema first: the rows empty its tables before each run.
        sh([platewatch, "--dir", folders[25], "--history", pg], stdout=subprocess.DEVNULL)
    # Each row: its command and what empties the history before each run.
    rows = {}
    for n in (25, 1000):
        plain = [platewatch, "--dir", folders[n]]
        rows["platewatch pair %d" % n] = (plain, None)
        rows["platewatch pair %d --history SQLite" % n] = (plain + ["--history", db], copy_db)
        if pg is not None:
            rows["platewatch pair %d --history PostgreSQL" % n] = (
                plain + ["--history", pg],
                'psql -q %s -c "TRUNCATE checks, inputs, spheres, pairs, amendments"' % pg)
    times, cpu = {}, {}
    for name, (argv, prepare) in rows.items():
        report = os.path.join(work, "history-hyperfine.json")
        cmd = ["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--style", "none",
               "--export-json", report]
        if prepare is not None:
            cmd += ["--prepare", prepare]
        # The listing goes nowhere: its writing is the same in both rows.
        sh(cmd + [" ".join(argv)], stdout=subprocess.DEVNULL)
        with open(report) as f:
            result = json.load(f)["results"][0]
        times[name] = result["median"]
        cpu[name] = result["user"] + result["system"]
    # On a busy machine the wall times wait for a core; the processor time
    # (user + system, mean) shows the work itself.
    print("\n%-46s %12s %14s" % ("command", "median [ms]", "cpu mean [ms]"))
    for name, seconds in times.items():
        print("%-46s %12.1f %14.1f" % (name, seconds * 1000, cpu[name] * 1000))
    sh(["sh", "-c", copy_db.split("'")[1]])
    sh([platewatch, "--dir", folders[1000], "--history", db], stdout=subprocess.DEVNULL)
    size = sum(os.path.getsize(db + e) for e in ("", "-wal") if os.path.exists(db + e))
    print("SQLite history of the 1000-sphere check: %.1f MB, %.1f bytes per pair row"
          % (size / 1e6, size / 499500))
    if pg is not None:
        per_row = subprocess.run(
            ["psql", "-Atq", pg, "-c",
             "SELECT pg_total_relation_size('pairs')::float8 / greatest(count(*), 1) FROM pairs"],
            capture_output=True, text=True, check=True).stdout.strip()
        print("PostgreSQL: %s bytes per pair row (table and index)" % per_row)
    added = lambda n, store: (times["platewatch pair %d --history %s" % (n, store)]
                              - times["platewatch pair %d" % n])
    ratio("9. pair 25 (300 pairs) into SQLite, added [ms]", added(25, "SQLite") * 1000, 15)
    ratio("9. pair 1000 (499,500 pairs) into SQLite, added [s]", added(1000, "SQLite"), 1.5)
    if pg is not None:
        ratio("9. pair 1000 (499,500 pairs) into PostgreSQL, added [s]",
              added(1000, "PostgreSQL"), 3)
        subprocess.run(["psql", "-qc", "DROP DATABASE IF EXISTS %s" % pg.rsplit("/", 1)[1]],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        copy_bench(build_dir, work, ratio)
    else:
        print("9. pair 1000 into PostgreSQL: left out, no server where the PG* variables "
              "point (run the bench under pg_virtualenv)")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", default=os.path.join(REPO, "..", "shared", "bench"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--install", action="store_true")
    parser.add_argument("--skip-peer", action="store_true")
    parser.add_argument("--peer-python", default=os.environ.get("PEER_PYTHON", "/usr/bin/python3"))
    parser.add_argument("--trend-only", action="store_true",
                        help="time the trend program alone, as built in --build-dir")
    parser.add_argument("--history-only", action="store_true",
                        help="time the recording into a history alone, as built in --build-dir")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-release"))
    args = parser.parse_args()

    if args.install:
        sh([os.path.join(REPO, "scripts", "install-deps.sh"), "hyperfine", "time",
            "python3", "python3-numpy", "python3-matplotlib", "python3-pil"])

    tools = os.path.abspath(args.tools)
    have_tools = os.path.isfile(os.path.join(tools, "floor.cpp"))
    make_data = os.path.join(REPO, "bench", "make_data.py")
    build_dir = os.path.abspath(args.build_dir)
    if args.history_only:
        work = tempfile.mkdtemp(prefix="ballplate-bench-")
        missed = []
        history_bench(build_dir, work, args.runs, ratio_printer(missed))
        shutil.rmtree(work, ignore_errors=True)
        return 1 if missed else 0
    if not args.trend_only:
        build(build_dir)
    else:
        work = tempfile.mkdtemp(prefix="ballplate-bench-")
        missed = []
        load_before = os.getloadavg()
        trend_bench(build_dir, work, args.runs, ratio_printer(missed))
        print("load average before: %.2f %.2f %.2f, after: %.2f %.2f %.2f (%d cores)"
              % (load_before + os.getloadavg() + (os.cpu_count() or 0,)))
        shutil.rmtree(work, ignore_errors=True)
        return 1 if missed else 0
    ballmap = os.path.join(build_dir, "bin", "ballmap")
    platewatch = os.path.join(build_dir, "bin", "platewatch")

    work = tempfile.mkdtemp(prefix="ballplate-bench-")
    floor = os.path.join(work, "floor")
    if have_tools:
        sh(["g++", "-O2", "-std=c++17", "-o", floor, os.path.join(tools, "floor.cpp")])
    else:
        print("note: %s is not there: the floor and the peer are left out, and with them "
              "the targets stated against them" % tools)

    def data(name, *gen_args):
        folder = os.path.join(work, name)
        sh([sys.executable, make_data] + list(gen_args[:1]) + [folder] + list(gen_args[1:]),
           stdout=subprocess.DEVNULL)
        return folder

    pw1000 = data("pw1000", "platewatch", "--mode", "pair", "--n", "1000", "--seed", "1")
    pw500 = data("pw500", "platewatch", "--mode", "pair", "--n", "500", "--seed", "1")
    pw5 = data("pw5", "platewatch", "--mode", "pair", "--n", "5", "--seed", "1")
    chain = data("chain", "platewatch", "--mode", "chain", "--n", "1000", "--seed", "1")
    bm = data("bm", "ballmap", "--seed", "1")

    # The files each row writes: the bitmap, and those of its output options.
    written = {}

    def run(name, exe, folder, bitmap, *extra, outputs=()):
        out_dir = os.path.join(work, "out", "%02d" % len(written))
        os.makedirs(out_dir)
        argv = [exe, "--dir", folder] + list(extra)
        files = [os.path.join(folder, bitmap)]
        for option in outputs:
            argv.append(option)
            if option in OUTPUT_FILES:
                path = os.path.join(out_dir, OUTPUT_FILES[option])
                argv.append(path)
                files.append(path)
        written[name] = files
        return argv

    def pw(name, folder, *extra, outputs=()):
        return run(name, platewatch, folder, "Graphic.bmp", *extra, outputs=outputs)

    def bmap(name, *extra, outputs=()):
        return run(name, ballmap, bm, "FehlerAnalyse.bmp", *extra, outputs=outputs)

    rows = [
        pw("platewatch pair 1000", pw1000),
        pw("platewatch pair 1000 --dpi 300", pw1000, "--dpi", "300"),
        pw("platewatch pair 1000 --json", pw1000, outputs=["--json"]),
        pw("platewatch pair 1000 --csv", pw1000, outputs=["--csv"]),
        pw("platewatch pair 1000 --pdf", pw1000, outputs=["--pdf"]),
        pw("platewatch pair 1000 --svg", pw1000, outputs=["--svg"]),
        pw("platewatch pair 1000 --summary", pw1000, outputs=["--summary"]),
        pw("platewatch pair 1000 every output", pw1000, outputs=EVERY_OUTPUT),
        pw("platewatch pair 500", pw500),
        pw("platewatch pair 5", pw5),
        pw("platewatch pair 5 --dpi 300", pw5, "--dpi", "300"),
        pw("platewatch pair 5 every output", pw5, outputs=EVERY_OUTPUT),
        pw("platewatch chain 999", chain),
        pw("platewatch chain 999 --dpi 300", chain, "--dpi", "300"),
        bmap("ballmap example"),
        bmap("ballmap example --dpi 300", "--dpi", "300"),
        bmap("ballmap example every output", outputs=EVERY_OUTPUT),
        bmap("ballmap example --geometry", "--geometry"),
    ]
    commands = dict(zip(written, rows))
    if have_tools:
        commands["floor platewatch 1000"] = [floor, "platewatch", "--dir", pw1000]
        commands["floor platewatch 5"] = [floor, "platewatch", "--dir", pw5]
        commands["floor ballmap"] = [floor, "ballmap", "--dir", bm]
        if not args.skip_peer:
            peer = os.path.join(tools, "peer_platewatch.py")
            commands["peer platewatch 1000"] = [args.peer_python, peer, "--dir", pw1000]
    names = list(commands)
    load_before = os.getloadavg()
    # All rows in one hyperfine run: the floor is timed beside the programs,
    # under the same load.
    measured = dict(zip(names, timed([commands[n] for n in names], args.runs, work)))
    times = {n: measured[n][0] for n in names}
    # One more run of each for its memory and page faults; the sizes of its
    # files are taken right after it, before another row writes the same
    # bitmap.
    memory, faults, sizes = {}, {}, {}
    for n in names:
        memory[n], faults[n] = memory_and_faults(commands[n])
        sizes[n] = files_size_mb(written[n]) if n in written else None
    load_after = os.getloadavg()
    inputs_1000 = folder_size_mb(pw1000, ["NOM.txt", "MESSDATA.txt"])

    def size(n):
        if n not in written:
            return "-"
        return "missing" if sizes[n] is None else "%.2f" % sizes[n]

    print("\n%-38s %12s %9s %9s %8s %10s %12s" % ("command", "median [ms]", "user [ms]",
                                                   "sys [ms]", "faults", "peak [MB]",
                                                   "files [MB]"))
    for n in names:
        _, user, system = measured[n]
        print("%-38s %12.1f %9.1f %9.1f %8d %10.1f %12s" % (n, times[n] * 1000, user * 1000,
                                                          system * 1000, faults[n], memory[n],
                                                          size(n)))
    print("(user, sys: mean processor time of a run; faults: the minor page faults of one run; "
          "files: the bitmap and the files of the row's output options that one run writes)")
    print("\ninputs of the 1000-point folder (NOM.txt + MESSDATA.txt): %.1f MB" % inputs_1000)

    missed = []
    ratio = ratio_printer(missed)

    print()
    t = times
    m = memory
    if have_tools:
        ratio("1. pair 1000 / floor 1000", t["platewatch pair 1000"] / t["floor platewatch 1000"],
              1.2)
        ratio("1. pair 1000 / floor 1000, page faults",
              faults["platewatch pair 1000"] / faults["floor platewatch 1000"], 1.3)
        if not args.skip_peer:
            ratio("1. peer 1000 / pair 1000",
                  t["peer platewatch 1000"] / t["platewatch pair 1000"], 8, below=False)
    else:
        print("1. and 4. (against the floor and the peer): left out, no %s" % tools)
    ratio("2. peak memory 1000 / input size", m["platewatch pair 1000"] / inputs_1000, 3)
    ratio("2. peak memory of the 5-point run [MB]", m["platewatch pair 5"], 12)
    ratio("3. pair 1000 / pair 500", t["platewatch pair 1000"] / t["platewatch pair 500"], 4.5)
    if have_tools:
        # Start-up included: what a program loads before it reads its first
        # file is part of the run.
        ratio("4. ballmap example / floor ballmap", t["ballmap example"] / t["floor ballmap"], 1.5)
        ratio("4. ballmap example / floor 5", t["ballmap example"] / t["floor platewatch 5"], 3)
        ratio("4. platewatch 5 / floor 5", t["platewatch pair 5"] / t["floor platewatch 5"], 1.5)
    # Item 5: each variant against its own 96-dpi figure. The chain of 999
    # steps is a small run like those of item 4, so its figure is the 5-point
    # pair run's.
    ratio("5. chain 999 / pair 5 (both 96 dpi)",
          t["platewatch chain 999"] / t["platewatch pair 5"], 2)
    ratio("5. chain 999 at 300 dpi / at 96 dpi",
          t["platewatch chain 999 --dpi 300"] / t["platewatch chain 999"], 2)
    ratio("5. pair 1000 at 300 dpi / at 96 dpi",
          t["platewatch pair 1000 --dpi 300"] / t["platewatch pair 1000"], 2)
    ratio("5. pair 5 at 300 dpi / at 96 dpi",
          t["platewatch pair 5 --dpi 300"] / t["platewatch pair 5"], 2)
    ratio("5. ballmap example at 300 dpi / at 96 dpi",
          t["ballmap example --dpi 300"] / t["ballmap example"], 2)
    # Item 6: the further outputs, each against the plain run of its folder.
    plain = "platewatch pair 1000"
    for option, time_limit, memory_limit in (("--json", 4, 1.5), ("--csv", 3, 1.2),
                                             ("--pdf", 3, 2), ("--svg", 3, 2),
                                             ("--summary", 1.2, 1.2)):
        row = "%s %s" % (plain, option)
        ratio("6. pair 1000 %s / plain, time" % option, t[row] / t[plain], time_limit)
        ratio("6. pair 1000 %s / plain, peak memory" % option, m[row] / m[plain], memory_limit)
    ratio("6. pair 1000 every output / plain, time",
          t[plain + " every output"] / t[plain], 8)
    ratio("6. pair 5 every output / plain, time",
          t["platewatch pair 5 every output"] / t["platewatch pair 5"], 2)
    ratio("6. ballmap example every output / plain, time",
          t["ballmap example every output"] / t["ballmap example"], 2)
    ratio("7. ballmap --geometry minus plain [ms]",
          (t["ballmap example --geometry"] - t["ballmap example"]) * 1000, 1)
    trend_bench(build_dir, work, args.runs, ratio)
    history_bench(build_dir, work, args.runs, ratio)
    print("\nload average before: %.2f %.2f %.2f, after: %.2f %.2f %.2f (%d cores)"
          % (load_before + load_after + (os.cpu_count() or 0,)))
    print("targets missed: %s" % (", ".join(missed) if missed else "none"))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
