#!/usr/bin/env python3
"""Speed and memory of the two programs next to the floor and the peer.

    bench/run_bench.py [--tools DIR] [--runs N] [--install] [--skip-peer]

Builds the programs in Release mode (build-release/), generates evaluation
folders with the data generator of the tools folder (default ../shared/bench,
relative to the repository), builds the floor program from floor.cpp there,
and times the product, the floor and the numpy/matplotlib peer side by side
with hyperfine (median of N runs, default 10). Peak resident memory comes from
/usr/bin/time -v. Prints one table of medians and the ratios that the targets
are stated in. --install installs hyperfine, time, python3-numpy and
python3-matplotlib with apt-get first.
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


def median_seconds(commands, runs, work):
    """Median wall time of each command (a list of argv lists), one hyperfine run."""
    out = os.path.join(work, "hyperfine.json")
    names = [" ".join(c) for c in commands]
    sh(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--style", "none",
        "--export-json", out] + names, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    return [r["median"] for r in results]


def peak_rss_mb(command):
    proc = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    for line in proc.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024.0
    raise RuntimeError("no memory figure from /usr/bin/time")


def folder_size_mb(folder, names):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in names) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", default=os.path.join(REPO, "..", "shared", "bench"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--install", action="store_true")
    parser.add_argument("--skip-peer", action="store_true")
    parser.add_argument("--peer-python", default=os.environ.get("PEER_PYTHON", "/usr/bin/python3"))
    args = parser.parse_args()

    if args.install:
        sh([os.path.join(REPO, "scripts", "install-deps.sh"), "hyperfine", "time",
            "python3", "python3-numpy", "python3-matplotlib", "python3-pil"])

    tools = os.path.abspath(args.tools)
    make_data = os.path.join(tools, "make-data")
    build_dir = os.path.join(REPO, "build-release")
    build(build_dir)
    ballmap = os.path.join(build_dir, "bin", "ballmap")
    platewatch = os.path.join(build_dir, "bin", "platewatch")

    work = tempfile.mkdtemp(prefix="ballplate-bench-")
    floor = os.path.join(work, "floor")
    sh(["g++", "-O2", "-std=c++17", "-o", floor, os.path.join(tools, "floor.cpp")])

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

    def pw(folder, *extra):
        return [platewatch, "--dir", folder] + list(extra)

    commands = {
        "platewatch pair 1000": pw(pw1000),
        "platewatch pair 1000 --dpi 300": pw(pw1000, "--dpi", "300"),
        "platewatch pair 500": pw(pw500),
        "platewatch pair 5": pw(pw5),
        "platewatch pair 5 --dpi 300": pw(pw5, "--dpi", "300"),
        "platewatch chain 999": pw(chain),
        "platewatch chain 999 --dpi 300": pw(chain, "--dpi", "300"),
        "ballmap example": [ballmap, "--dir", bm],
        "ballmap example --dpi 300": [ballmap, "--dir", bm, "--dpi", "300"],
        "floor platewatch 1000": [floor, "platewatch", "--dir", pw1000],
        "floor platewatch 5": [floor, "platewatch", "--dir", pw5],
    }
    if not args.skip_peer:
        peer = os.path.join(tools, "peer_platewatch.py")
        commands["peer platewatch 1000"] = [args.peer_python, peer, "--dir", pw1000]
    names = list(commands)
    load_before = os.getloadavg()
    times = dict(zip(names, median_seconds([commands[n] for n in names], args.runs, work)))
    memory = {n: peak_rss_mb(commands[n]) for n in names}
    load_after = os.getloadavg()
    inputs_1000 = folder_size_mb(pw1000, ["NOM.txt", "MESSDATA.txt"])

    print("\n%-34s %12s %12s" % ("command", "median [ms]", "peak [MB]"))
    for n in names:
        print("%-34s %12.1f %12.1f" % (n, times[n] * 1000, memory[n]))
    print("\ninputs of the 1000-point folder (NOM.txt + MESSDATA.txt): %.1f MB" % inputs_1000)

    missed = []

    def ratio(label, value, limit, below=True):
        ok = value <= limit if below else value >= limit
        if not ok:
            missed.append(label)
        print("%-58s %7.2f  (%s %.1f) %s" % (label, value, "<=" if below else ">=", limit,
                                             "ok" if ok else "MISSED"))

    print()
    t = times
    ratio("1. pair 1000 / floor 1000", t["platewatch pair 1000"] / t["floor platewatch 1000"], 1.5)
    if not args.skip_peer:
        ratio("1. peer 1000 / pair 1000", t["peer platewatch 1000"] / t["platewatch pair 1000"],
              8, below=False)
    ratio("2. peak memory 1000 / input size",
          memory["platewatch pair 1000"] / inputs_1000, 3)
    ratio("2. peak memory of the 5-point run [MB]", memory["platewatch pair 5"], 12)
    ratio("3. pair 1000 / pair 500", t["platewatch pair 1000"] / t["platewatch pair 500"], 4.5)
    ratio("4. ballmap example / floor 5", t["ballmap example"] / t["floor platewatch 5"], 3)
    ratio("4. platewatch 5 / floor 5", t["platewatch pair 5"] / t["floor platewatch 5"], 3)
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
    print("\nload average before: %.2f %.2f %.2f, after: %.2f %.2f %.2f (%d cores)"
          % (load_before + load_after + (os.cpu_count() or 0,)))
    print("targets missed: %s" % (", ".join(missed) if missed else "none"))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
