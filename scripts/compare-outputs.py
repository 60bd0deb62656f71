#!/usr/bin/env python3
"""Captures everything the two programs produce on a fixed set of evaluation
folders, and compares two such captures.

    scripts/compare-outputs.py capture BIN_DIR OUT_DIR [--work DIR] [--jobs N]
                                       [--make-data FILE] [--keep-work]
    scripts/compare-outputs.py compare DIR_A DIR_B
    scripts/compare-outputs.py list

capture copies BIN_DIR/ballmap and BIN_DIR/platewatch to WORK/bin and runs
them on every case of the table below, each case in the folder
WORK/<locale>/<case>/run (WORK defaults to build-compare/ in the repository).
The folder is made afresh for every run. The results name the folder and the
input files by their absolute paths, so two captures compare only when WORK is
the same for both: leave it at its default and capture from the same checkout.

Each case runs three times: --dpi 96 and --dpi 300, each with --json, --pdf,
--svg, --png, --summary and --record, and once with nothing but --dir. A case
of command-line arguments runs once with its own arguments. Every run is kept
in OUT_DIR/<locale>/<case>/<run>/:

    command.txt          the arguments (the program's path is WORK/bin/...)
    status.txt           exit status
    stdout.txt, stderr.txt
    FehlerAnalyse.bmp or Graphic.bmp, when the folder holds one as a file
    results.json, page.pdf, page.svg, page.png, record.txt, when written
    folder.txt           what the case's folders hold after the run: every
                         entry with its kind, permissions, size and SHA-256
                         (the outputs' folder by names only, its files are
                         kept whole)

All runs are under LC_ALL=C; the example folders and the locale caption case
run again under LC_ALL=de_DE.UTF-8 (install it with locale-gen).

compare checks that both captures hold the same files and that every file is
byte for byte the same, with three exceptions that change from run to run
or from commit to commit:
  - results.json: the value of "run_time" (the time of the run). When the
    bytes differ elsewhere, both files are parsed and the first differing key
    is named (a difference in formatting alone is a difference too).
  - page.pdf: the /CreationDate of the document information, written from
    the clock.
  - stdout.txt of the --version cases: the commit the program was built
    from, "(git 1a2b3c4)".
It prints one line of figures and every difference; exit status 0 when there
is none, 1 when there are differences, 2 when it cannot compare.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(REPO, "examples")
DEFAULT_WORK = os.path.join(REPO, "build-compare")
DEFAULT_MAKE_DATA = os.path.join(REPO, "..", "shared", "bench", "make-data")
PROGRAMS = ("ballmap", "platewatch")
BITMAP = {"ballmap": "FehlerAnalyse.bmp", "platewatch": "Graphic.bmp"}
COMMA_LOCALE = "de_DE.UTF-8"
RUN_TIMEOUT = 300  # seconds per run
INFO_FILE = "capture-info.json"


# ---------------------------------------------------------------------------
# Folder contents, written the way the end-to-end tests write them.

def crlf(lines):
    return "".join(line + "\r\n" for line in lines)


def var_text(lines):
    """VAR.txt of 21 lines, "0" on every line (1-based) that `lines` leaves out."""
    return crlf([lines.get(n, "0") for n in range(1, 22)])


def grid_xy(sphere):
    """The 5 x 5 grid of 100 mm pitch, sphere 1 at (0, 0), rows of five with Y growing."""
    return 100.0 * ((sphere - 1) % 5), 100.0 * ((sphere - 1) // 5)


def nominal_file_text(sphere_lines):
    header = ["KUGELPLATTE;25", "", "TEMPERATUR;20.0", "EINHEIT;MM", "", "", "", "",
              "NR;X;Y;Z"]
    return crlf(header + list(sphere_lines))


def grid_sphere_lines():
    return ["%d;%.5f;%.5f;0.00000" % ((i,) + grid_xy(i)) for i in range(1, 26)]


def grid_meas_pos_lines(form, x_offsets=None, forms=None):
    """MEAS_POS.txt lines "X;Y;0;FORM" of the grid measured at its nominal places."""
    lines = []
    for i in range(1, 26):
        x, y = grid_xy(i)
        x += (x_offsets or {}).get(i, 0.0)
        lines.append("%.5f;%.5f;0.00000;%.5f" % (x, y, (forms or {}).get(i, form)))
    return lines


def example_file(folder, name):
    with open(os.path.join(EXAMPLES, folder, name), "rb") as f:
        return f.read()


TEN_MB = "7" * (10 << 20)

# Folders generated with make-data, with the arguments and seeds of
# bench/run_bench.py.
GENERATED = {
    "pw1000": ["platewatch", "--mode", "pair", "--n", "1000", "--seed", "1"],
    "pw500": ["platewatch", "--mode", "pair", "--n", "500", "--seed", "1"],
    "pw5": ["platewatch", "--mode", "pair", "--n", "5", "--seed", "1"],
    "chain": ["platewatch", "--mode", "chain", "--n", "1000", "--seed", "1"],
    "bm": ["ballmap", "--seed", "1"],
}

# How a case's folder starts: the lines of VAR.txt (None: VAR.txt is among
# the files or missing) and the other files.
BASES = {
    "empty": (None, lambda: {}),
    # tests/hostile_input_e2e_test.cpp, Scene::Ballmap: the example plate.
    "plate": ({13: "1.5", 14: "400", 16: "NOMINAL", 21: "0.5"},
              lambda: {name: example_file("ballmap", name)
                       for name in ("NOMINAL.TXT", "MEAS_POS.txt")}),
    # Scene::Platewatch: three spheres in pair mode.
    "three-spheres": ({2: "3", 13: "1.5", 14: "400", 21: "1.06"},
                      lambda: {"NOM.txt": crlf(["100", "200", "100"]),
                               "MESSDATA.txt": crlf(["MESSDATA", "I,J,DIST", "1,2,100.001",
                                                     "1,3,199.998", "2,3,100.0005"])}),
    # Scene::Chain: a chain of two steps measured twice.
    "chain-of-two": ({2: "2", 13: "1.5", 14: "400", 20: "KO"},
                     lambda: {"NOM.txt": crlf(["100", "100"]),
                              "MESSDATA.txt": crlf(["MESSDATA", "I,J,DIST", "1,2,100.001",
                                                    "2,3,99.999", "3,4,100.002", "4,5,100"])}),
    # Scene::BallmapWithoutDeviation: every sphere at its nominal place.
    "grid-exact": ({16: "GRID", 21: "0.5"},
                   lambda: {"GRID.TXT": nominal_file_text(grid_sphere_lines()),
                            "MEAS_POS.txt": crlf(grid_meas_pos_lines(0.001))}),
    # tests/ballmap_e2e_test.cpp, WriteGoodFolder: the grid, sphere 3
    # measured 0.004 mm off in X, every form value 0.0005 mm.
    "grid": ({16: "NOMINAL", 21: "0.5"},
             lambda: {"NOMINAL.TXT": nominal_file_text(grid_sphere_lines()),
                      "MEAS_POS.txt": crlf(grid_meas_pos_lines(0.0005, x_offsets={3: 0.004}))}),
    # tests/platewatch_e2e_test.cpp, Folder: three spheres.
    "three-spheres-e2e": ({2: "3", 13: "1.5", 14: "400", 20: "", 21: "0.875"},
                          lambda: {"NOM.txt": crlf(["100", "200", "100"]),
                                   "MESSDATA.txt": crlf(["MESSDATA", "I,J,DIST", "1,2,100.001",
                                                         "1,3,200.002", "2,3,99.999"])}),
}
# "example:NAME" copies examples/NAME; "generated:NAME" a folder of GENERATED.


def case(name, program, base, var=None, files=None, ops=(), locales=("C",), args=None,
         own_folder=False):
    """One row of the table.

    var:   VAR.txt lines that replace the base's.
    files: files written into the folder (text written as Windows-1252 bytes,
           so "\\xB0" is the byte B0); a name with "/" makes the folders on
           its way.
    ops:   further changes, done in order after the files:
             ("remove", NAME)            delete NAME
             ("line", NAME, K, TEXT)     line K (1-based) of NAME becomes TEXT
             ("folder", NAME)            NAME becomes a folder holding inside/file.txt
             ("fifo", NAME)              NAME becomes a named pipe
             ("sparse", NAME, SIZE)      NAME grows to SIZE bytes without using the disk
             ("move-out", NAME, OTHER)   NAME moves beside the folder as OTHER
             ("outside", NAME, TEXT)     NAME is written beside the folder
             ("link", NAME, TARGET)      NAME becomes a symbolic link to TARGET;
                                         "{outer}" in TARGET is the folder beside
    args:  arguments instead of the three standard runs ("{out}" is the
           outputs' folder)
    own_folder: the program is copied into the folder and runs without --dir.
    """
    return dict(name=name, program=program, base=base, var=var or {}, files=files or {},
                ops=list(ops), locales=locales, args=args, own_folder=own_folder)


BM, PW = "ballmap", "platewatch"
BOTH_LOCALES = ("C", COMMA_LOCALE)


def _cases():
    rows = [
        # The bundled examples, under both locales.
        case("example-ballmap", BM, "example:ballmap", locales=BOTH_LOCALES),
        case("example-platewatch-pair", PW, "example:platewatch-pair", locales=BOTH_LOCALES),
        case("example-platewatch-chain", PW, "example:platewatch-chain", locales=BOTH_LOCALES),

        # The benchmark's folders.
        case("generated-pair-1000", PW, "generated:pw1000"),
        case("generated-pair-500", PW, "generated:pw500"),
        case("generated-pair-5", PW, "generated:pw5"),
        case("generated-chain-999", PW, "generated:chain"),
        case("generated-ballmap", BM, "generated:bm"),

        # tests/hostile_input_e2e_test.cpp, row by row.
        # Empty files.
        case("hostile-empty-var", BM, "plate", files={"VAR.txt": ""}),
        case("hostile-empty-nominal-file", BM, "plate", files={"NOMINAL.TXT": ""}),
        case("hostile-empty-meas-pos", BM, "plate", files={"MEAS_POS.txt": ""}),
        case("hostile-empty-nom", PW, "three-spheres", files={"NOM.txt": ""}),
        case("hostile-empty-messdata", PW, "three-spheres", files={"MESSDATA.txt": ""}),
        # NUL bytes.
        case("hostile-var-of-nul-bytes", BM, "plate", files={"VAR.txt": "\0" * 1024}),
        case("hostile-nul-in-meas-pos-number", BM, "plate",
             files={"MEAS_POS.txt": crlf(["0.1\0;0;0;0.001"])}),
        case("hostile-cp1252-in-meas-pos-number", BM, "plate",
             files={"MEAS_POS.txt": crlf(["12\xB0;0;0;0.001"])}),
        case("hostile-nul-in-nominal-name", BM, "plate", var={16: "NOMINAL.TXT\0"}),
        case("hostile-nom-of-nul-bytes-chain", PW, "chain-of-two", files={"NOM.txt": "\0" * 1024}),
        # Lines of 10 MB without a line end.
        case("hostile-var-10mb-line", BM, "plate", files={"VAR.txt": TEN_MB}),
        case("hostile-meas-pos-10mb-number", BM, "plate", files={"MEAS_POS.txt": "1;2;;" + TEN_MB}),
        case("hostile-nominal-name-10mb", BM, "plate", var={16: TEN_MB}),
        case("hostile-nom-10mb-number-chain", PW, "chain-of-two", files={"NOM.txt": TEN_MB}),
        case("hostile-nom-10mb-number-pair", PW, "three-spheres", var={2: "2"},
             files={"NOM.txt": TEN_MB}),
        case("hostile-var-lf-line-ends", PW, "three-spheres", files={"VAR.txt": "\n" * 21}),
        case("hostile-messdata-10mb-line", PW, "three-spheres", files={"MESSDATA.txt": TEN_MB}),
        case("hostile-input-beyond-256mib", PW, "three-spheres",
             ops=[("sparse", "MESSDATA.txt", 300 << 20)]),
        # Number texts.
        case("hostile-vector-length-1e400", BM, "plate", var={21: "1e400"}),
        case("hostile-nominal-x-nan", BM, "plate",
             files={"NOMINAL.TXT": nominal_file_text(["1;nan;0"])}),
        case("hostile-measured-y-inf", BM, "plate", files={"MEAS_POS.txt": crlf(["0;inf;0;0"])}),
        case("hostile-vector-length-minus-0", BM, "plate", var={21: "-0"}),
        case("hostile-measured-x-20-digits", BM, "plate",
             files={"MEAS_POS.txt": crlf(["12345678901234567890;0;0;0.001"])}),
        case("hostile-vector-length-minus-1e300", BM, "plate", var={21: "-1e300"}),
        case("hostile-no-deviation", BM, "grid-exact"),
        case("hostile-nominal-x-all-equal", BM, "plate",
             files={"NOMINAL.TXT": nominal_file_text(["1;50;0", "2;50;100"])}),
        case("hostile-measured-distance-1e400", PW, "three-spheres",
             files={"MESSDATA.txt": crlf(["M", "I,J,DIST", "1,2,1e400", "1,3,200", "2,3,100"])}),
        case("hostile-nominal-distance-nan", PW, "three-spheres",
             files={"NOM.txt": crlf(["100", "nan", "100"])}),
        case("hostile-mpe-a-inf", PW, "three-spheres", var={13: "inf"}),
        case("hostile-mpe-k-minus-0", PW, "three-spheres", var={14: "-0"}),
        case("hostile-deviation-beyond-single", PW, "three-spheres",
             files={"MESSDATA.txt": crlf(["M", "I,J,DIST", "1,2,1e36", "1,3,200", "2,3,100"])}),
        case("hostile-measured-distance-20-digits", PW, "three-spheres",
             files={"MESSDATA.txt": crlf(["M", "I,J,DIST", "1,2,12345678901234567890", "1,3,200",
                                          "2,3,100"])}),
        case("hostile-mpe-a-1e6", PW, "three-spheres", var={13: "1e6"}),
        case("hostile-distances-20-digits-no-deviation", PW, "three-spheres", var={2: "2"},
             files={"NOM.txt": crlf(["12345678901234567890"]),
                    "MESSDATA.txt": crlf(["M", "I,J,DIST", "1,2,12345678901234567890"])}),
        case("hostile-monitoring-factor-1e400", PW, "three-spheres", var={21: "1e400"}),
        case("hostile-monitoring-factor-minus-1e300", PW, "three-spheres", var={21: "-1e300"}),
        # CountN.
        case("hostile-count-negative", PW, "three-spheres", var={2: "-3"}),
        case("hostile-count-zero", PW, "three-spheres", var={2: "0"}),
        case("hostile-count-fractional", PW, "three-spheres", var={2: "2.5"}),
        case("hostile-count-1001", PW, "three-spheres", var={2: "1001"}),
        case("hostile-count-20-digits", PW, "three-spheres", var={2: "12345678901234567890"}),
        case("hostile-count-1e400", PW, "three-spheres", var={2: "1e400"}),
        case("hostile-count-1001-chain", PW, "chain-of-two", var={2: "1001"}),
        # Files where folders are expected, and the other way round.
        case("hostile-var-is-folder-ballmap", BM, "plate", ops=[("folder", "VAR.txt")]),
        case("hostile-var-is-folder-platewatch", PW, "three-spheres", ops=[("folder", "VAR.txt")]),
        case("hostile-var-is-named-pipe", BM, "plate", ops=[("fifo", "VAR.txt")]),
        case("hostile-meas-pos-links-to-dev-zero", BM, "plate",
             ops=[("link", "MEAS_POS.txt", "/dev/zero")]),
        case("hostile-messdata-links-to-nowhere", PW, "three-spheres",
             ops=[("link", "MESSDATA.txt", "missing.txt")]),
        case("hostile-inputs-link-outside", BM, "plate",
             ops=[("move-out", "VAR.txt", "VAR.txt"), ("link", "VAR.txt", "{outer}/VAR.txt"),
                  ("move-out", "MEAS_POS.txt", "measured.txt"),
                  ("link", "MEAS_POS.txt", "../measured.txt")]),
        case("hostile-nom-links-outside", PW, "three-spheres",
             ops=[("move-out", "NOM.txt", "NOM.txt"), ("link", "NOM.txt", "{outer}/NOM.txt")]),
        # The bitmap's name.
        case("hostile-bitmap-is-link-ballmap", BM, "plate",
             ops=[("outside", "victim.bmp", "not a bitmap"),
                  ("link", "FehlerAnalyse.bmp", "{outer}/victim.bmp")]),
        case("hostile-bitmap-is-link-failing-platewatch", PW, "three-spheres",
             files={"NOM.txt": ""},
             ops=[("outside", "victim.bmp", "not a bitmap"),
                  ("link", "Graphic.bmp", "../victim.bmp")]),
        case("hostile-bitmap-is-folder-ballmap", BM, "plate",
             ops=[("folder", "FehlerAnalyse.bmp")]),
        case("hostile-bitmap-is-folder-failing-ballmap", BM, "plate", var={21: "x"},
             ops=[("folder", "FehlerAnalyse.bmp")]),
        case("hostile-bitmap-is-folder-platewatch", PW, "three-spheres",
             ops=[("folder", "Graphic.bmp")]),
        # Left out: the two rows "folder not writable" run the program as
        # another user (root writes into any folder).

        # tests/ballmap_e2e_test.cpp.
        case("ballmap-captions-follow-locale", BM, "grid", locales=BOTH_LOCALES,
             ops=[("line", "MEAS_POS.txt", 9, "300.00000;100.00000;0.00000;0.00240")]),
        case("ballmap-nominal-file-in-subfolder", BM, "grid", var={16: "PLATES\\P1"},
             files={"plates/p1.txt": nominal_file_text(grid_sphere_lines())},
             ops=[("remove", "NOMINAL.TXT")]),
        case("ballmap-var-too-short", BM, "grid", files={"VAR.txt": crlf(["0", "25", "0"])}),
        case("ballmap-nominal-file-missing", BM, "grid", var={16: "PLATTE7"}),
        case("ballmap-nominal-y-not-a-number", BM, "grid",
             ops=[("line", "NOMINAL.TXT", 14, "5;400.0;0.0.0")]),
        case("ballmap-nominal-x-all-equal", BM, "grid",
             files={"NOMINAL.TXT": nominal_file_text(["%d;50;%d" % (i, i) for i in range(1, 26)])}),
        case("ballmap-form-not-a-number", BM, "grid",
             ops=[("line", "MEAS_POS.txt", 7, "100;100;0;0.0x2")]),
        case("ballmap-vector-length-not-a-number", BM, "grid", var={21: "1/2"}),
        case("ballmap-no-deviation", BM, "grid", ops=[("line", "MEAS_POS.txt", 3, "200;0;0;0.0005")]),
        case("ballmap-form-bar-beyond-single", BM, "grid",
             ops=[("line", "MEAS_POS.txt", 12, "100;200;0;1e35")]),
        case("ballmap-report-cannot-be-saved", BM, "grid", files={"FehlerAnalyse.bmp/inside": "x"}),

        # tests/platewatch_e2e_test.cpp.
        case("platewatch-nom-missing", PW, "three-spheres-e2e", ops=[("remove", "NOM.txt")]),
        case("platewatch-count-not-whole", PW, "three-spheres-e2e", var={2: "3.5"}),
        case("platewatch-measured-not-a-number", PW, "three-spheres-e2e",
             files={"MESSDATA.txt": crlf(["h", "h", "1,2,100", "1,3,2OO", "2,3,100"])}),
        case("platewatch-nominal-not-a-number", PW, "three-spheres-e2e",
             files={"NOM.txt": crlf(["100", "200", "1OO"])}),
        case("platewatch-mpe-k-zero", PW, "three-spheres-e2e", var={14: "0"}),
        case("platewatch-monitoring-factor-text", PW, "three-spheres-e2e", var={21: "eins"}),
        case("platewatch-deviation-axis-too-long", PW, "three-spheres-e2e",
             files={"MESSDATA.txt": crlf(["h", "h", "1,2,10000", "1,3,200", "2,3,100"])}),
        case("platewatch-report-cannot-be-saved", PW, "three-spheres-e2e",
             files={"Graphic.bmp/inside": "x"}),
    ]

    # tests/frame_e2e_test.cpp, for each program.
    for p in PROGRAMS:
        rows += [
            case("%s-missing-var-earlier-bitmap" % p, p, "empty",
                 files={BITMAP[p]: "an earlier bitmap"}),
            case("%s-sheet-cannot-be-saved" % p, p, "empty", files={BITMAP[p] + "/inside": "x"}),
            case("%s-own-folder" % p, p, "empty", own_folder=True),
        ]
        for label, args in [
                ("unknown-argument", ["--bogus"]),
                ("dpi-not-a-number", ["--dpi", "abc"]),
                ("dpi-0", ["--dpi", "0"]),
                ("dpi-1201", ["--dpi", "1201"]),
                ("dir-without-value", ["--dir"]),
                ("help", ["--help"]),
                ("version", ["--version"])]:
            rows.append(case("%s-args-%s" % (p, label), p, "empty", args=args))
    # A further output that cannot be written: exit 2, the bitmap stays.
    rows += [
        case("ballmap-args-json-in-missing-folder", BM, "example:ballmap",
             args=["--json", "{out}/missing/results.json"]),
        case("platewatch-args-json-in-missing-folder", PW, "example:platewatch-pair",
             args=["--json", "{out}/missing/results.json"]),
    ]
    names = [row["name"] for row in rows]
    assert len(names) == len(set(names)), "case names must be unique"
    return rows


CASES = _cases()


def standard_runs():
    """The runs of a case: name and arguments after --dir."""
    def outputs(dpi):
        return ["--dpi", str(dpi), "--json", "{out}/results.json", "--pdf", "{out}/page.pdf",
                "--svg", "{out}/page.svg", "--png", "{out}/page.png", "--summary",
                "--record", "{out}/record.txt"]
    return [("dpi96", outputs(96)), ("dpi300", outputs(300)), ("plain", [])]


OUTPUT_FILES = ("results.json", "page.pdf", "page.svg", "page.png", "record.txt")


# ---------------------------------------------------------------------------
# capture

def as_bytes(content):
    return content if isinstance(content, bytes) else content.encode("latin-1")


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(as_bytes(content))


def remove_path(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def make_folder(row, outer, run, generated):
    """Makes the case's folder `run` inside `outer` (both made afresh)."""
    if os.path.lexists(outer):
        shutil.rmtree(outer)
    os.makedirs(run)
    base = row["base"]
    if base.startswith("example:") or base.startswith("generated:"):
        kind, name = base.split(":", 1)
        source = os.path.join(EXAMPLES, name) if kind == "example" else generated[name]
        if row["var"]:
            raise ValueError("%s: VAR.txt lines of a copied folder" % row["name"])
        for entry in sorted(os.listdir(source)):
            shutil.copyfile(os.path.join(source, entry), os.path.join(run, entry))
    else:
        var, files = BASES[base]
        if var is not None:
            write_file(os.path.join(run, "VAR.txt"), var_text({**var, **row["var"]}))
        elif row["var"]:
            raise ValueError("%s: base %s has no VAR.txt lines" % (row["name"], base))
        for name, content in files().items():
            write_file(os.path.join(run, name), content)
    for name, content in row["files"].items():
        write_file(os.path.join(run, name), content)
    for op in row["ops"]:
        kind, name = op[0], op[1]
        path = os.path.join(run, name)
        if kind == "remove":
            remove_path(path)
        elif kind == "line":
            with open(path, "rb") as f:
                lines = f.read().split(b"\r\n")
            lines[op[2] - 1] = as_bytes(op[3])
            write_file(path, b"\r\n".join(lines))
        elif kind == "folder":
            remove_path(path)
            write_file(os.path.join(path, "inside", "file.txt"), "kept")
        elif kind == "fifo":
            remove_path(path)
            os.mkfifo(path, 0o644)
        elif kind == "sparse":
            os.truncate(path, op[2])
        elif kind == "move-out":
            os.rename(path, os.path.join(outer, op[2]))
        elif kind == "outside":
            write_file(os.path.join(outer, name), op[2])
        elif kind == "link":
            remove_path(path)
            os.symlink(op[2].replace("{outer}", outer), path)
        else:
            raise ValueError("%s: unknown change %r" % (row["name"], kind))


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_listing(outer, names_only, skip):
    """One line per entry under `outer` (links not followed), sorted by path."""
    lines = []

    def walk(folder, prefix):
        for entry in sorted(os.listdir(folder)):
            path = os.path.join(folder, entry)
            rel = prefix + entry
            st = os.lstat(path)
            mode = "%04o" % stat.S_IMODE(st.st_mode)
            if rel in skip:
                lines.append("%s\t%s" % (rel, skip[rel]))
            elif stat.S_ISLNK(st.st_mode):
                lines.append("%s\tlink to %s" % (rel, os.readlink(path)))
            elif stat.S_ISDIR(st.st_mode):
                lines.append("%s\tfolder %s" % (rel, mode))
                walk(path, rel + "/")
            elif stat.S_ISREG(st.st_mode):
                if any(rel.startswith(n + "/") for n in names_only):
                    lines.append("%s\tfile %s" % (rel, mode))
                else:
                    lines.append("%s\tfile %s %d bytes sha256 %s"
                                 % (rel, mode, st.st_size, sha256_of(path)))
            elif stat.S_ISFIFO(st.st_mode):
                lines.append("%s\tnamed pipe %s" % (rel, mode))
            else:
                lines.append("%s\tother %s" % (rel, mode))

    walk(outer, "")
    return "".join(line + "\n" for line in lines)


def locale_env(name):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env["LC_ALL"] = name
    return env


def run_case(row, locale_name, work, bins, out_dir, generated, keep_work):
    """Runs one case under one locale; returns the number of runs."""
    program = row["program"]
    outer = os.path.join(work, "work", locale_name, row["name"])
    run = os.path.join(outer, "run")
    out = os.path.join(outer, "out")
    runs = [("args", row["args"])] if row["args"] is not None else standard_runs()
    for run_name, args in runs:
        make_folder(row, outer, run, generated)
        os.makedirs(out)
        skip = {}
        if row["own_folder"]:
            exe = os.path.join(run, program)
            shutil.copy2(bins[program], exe)
            skip["run/" + program] = "the program"
            argv = [exe]
        else:
            argv = [bins[program], "--dir", run]
        argv += [a.replace("{out}", out) for a in args]
        keep = os.path.join(out_dir, locale_name, row["name"], run_name)
        os.makedirs(keep)
        write_file(os.path.join(keep, "command.txt"), "\n".join(argv) + "\n")
        with open(os.path.join(keep, "stdout.txt"), "wb") as so, \
                open(os.path.join(keep, "stderr.txt"), "wb") as se:
            try:
                proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=so, stderr=se,
                                      env=locale_env(locale_name), timeout=RUN_TIMEOUT)
                status = ("%d" % proc.returncode if proc.returncode >= 0
                          else "signal %d" % -proc.returncode)
            except subprocess.TimeoutExpired:
                status = "timed out after %d s" % RUN_TIMEOUT
        write_file(os.path.join(keep, "status.txt"), status + "\n")
        bitmap = os.path.join(run, BITMAP[program])
        if os.path.isfile(bitmap) and not os.path.islink(bitmap):
            shutil.copyfile(bitmap, os.path.join(keep, BITMAP[program]))
        for name in OUTPUT_FILES:
            if os.path.isfile(os.path.join(out, name)):
                shutil.copyfile(os.path.join(out, name), os.path.join(keep, name))
        write_file(os.path.join(keep, "folder.txt"), folder_listing(outer, ["out"], skip))
    if not keep_work:
        shutil.rmtree(outer)
    return len(runs)


def comma_locale_installed():
    names = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE, text=True).stdout.split()
    wanted = COMMA_LOCALE.lower().replace("-", "")
    return any(n.lower().replace("-", "") == wanted for n in names)


def capture(args):
    start = time.monotonic()
    os.umask(0o022)
    work = os.path.abspath(args.work)
    out_dir = os.path.abspath(args.out_dir)
    if os.path.exists(out_dir) and os.listdir(out_dir):
        sys.exit("capture: %s is not empty" % out_dir)
    if not comma_locale_installed():
        sys.exit("capture: the locale %s is not installed (enable it in /etc/locale.gen and run "
                 "locale-gen)" % COMMA_LOCALE)
    # The programs run from the same place in every capture.
    os.makedirs(os.path.join(work, "bin"), exist_ok=True)
    bins = {}
    for p in PROGRAMS:
        bins[p] = os.path.join(work, "bin", p)
        shutil.copy2(os.path.join(args.bin_dir, p), bins[p])
    for sub in ("work", "data"):
        if os.path.lexists(os.path.join(work, sub)):
            shutil.rmtree(os.path.join(work, sub))
    generated = {}
    for name, gen in GENERATED.items():
        folder = os.path.join(work, "data", name)
        made = subprocess.run([sys.executable, args.make_data, gen[0], folder] + gen[1:],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if made.returncode != 0:
            sys.exit("capture: make-data %s failed:\n%s" % (name, made.stdout))
        generated[name] = folder
    os.makedirs(out_dir, exist_ok=True)

    jobs = [(row, loc) for row in CASES for loc in row["locales"]]
    runs = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_case, row, loc, work, bins, out_dir, generated,
                               args.keep_work): (row["name"], loc) for row, loc in jobs}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            runs += future.result()
            if sys.stderr.isatty():
                print("\r%d/%d" % (done, len(jobs)), end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    if not args.keep_work:
        shutil.rmtree(os.path.join(work, "data"))
    seconds = time.monotonic() - start
    files = sum(len(f) for _, _, f in os.walk(out_dir))
    info = {"bin_dir": os.path.abspath(args.bin_dir), "work": work, "cases": len(jobs),
            "runs": runs, "files": files, "seconds": round(seconds, 1),
            "captured": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
    with open(os.path.join(out_dir, INFO_FILE), "w") as f:
        json.dump(info, f, indent=2)
        f.write("\n")
    print("capture: %d cases (%d runs), %d files in %s, %.1f s"
          % (len(jobs), runs, files, out_dir, seconds))
    return 0


# ---------------------------------------------------------------------------
# compare

RUN_TIME = re.compile(rb'"run_time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"')
PDF_DATE = re.compile(rb"/CreationDate \(D:\d{14}[^)]{0,16}\)")
# The commit in --version's line: "ballmap 0.1.0 (git 1a2b3c4-dirty)".
GIT_COMMIT = re.compile(rb" \(git [0-9a-f]+(-dirty)?\)\n")


def mask(pattern, data):
    """`data` with every match of `pattern` made into x's of the same length."""
    return pattern.subn(lambda m: b"x" * len(m.group(0)), data)


def first_difference(a, b):
    """Offset of the first byte that differs (the shorter length when one is a prefix)."""
    block = 1 << 16
    for at in range(0, min(len(a), len(b)), block):
        if a[at:at + block] != b[at:at + block]:
            # The last block of the shorter file may end early: then the
            # shorter length is where they part.
            for i in range(at, min(at + block, len(a), len(b))):
                if a[i] != b[i]:
                    return i
    return min(len(a), len(b))


def clip(data, limit=160):
    return repr(data[:limit]) + ("..." if len(data) > limit else "")


def describe_bytes(a, b, text):
    at = first_difference(a, b)
    sizes = "" if len(a) == len(b) else " (%d against %d bytes)" % (len(a), len(b))
    if text:
        line = a.count(b"\n", 0, at) + 1
        start = a.rfind(b"\n", 0, at) + 1

        def line_of(data):
            end = data.find(b"\n", start)
            return data[start:end if end >= 0 else len(data)]
        return "line %d%s: %s | %s" % (line, sizes, clip(line_of(a)), clip(line_of(b)))
    return "byte %d%s" % (at, sizes)


def json_difference(a, b, path="$"):
    """The first place where two parsed JSON values differ, or None."""
    if type(a) is not type(b):
        return "%s: %s | %s" % (path, clip(json.dumps(a)), clip(json.dumps(b)))
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return "%s: key %r only in %s" % (path, key, "A" if key in a else "B")
            found = json_difference(a[key], b[key], "%s.%s" % (path, key))
            if found:
                return found
        return None
    if isinstance(a, list):
        for i, (x, y) in enumerate(zip(a, b)):
            found = json_difference(x, y, "%s[%d]" % (path, i))
            if found:
                return found
        if len(a) != len(b):
            return "%s: %d against %d entries" % (path, len(a), len(b))
        return None
    if a != b:
        return "%s: %s | %s" % (path, clip(json.dumps(a)), clip(json.dumps(b)))
    return None


def parse_json(data):
    try:
        value = json.loads(data.decode("utf-8", errors="surrogateescape"))
    except ValueError as error:
        return None, str(error)
    if isinstance(value, dict):
        value.pop("run_time", None)
    return value, None


def compare_file(path_a, path_b, counts):
    """None when the files match, else what differs."""
    with open(path_a, "rb") as f:
        a = f.read()
    with open(path_b, "rb") as f:
        b = f.read()
    if path_a.endswith(".json"):
        masked_a, na = mask(RUN_TIME, a)
        masked_b, nb = mask(RUN_TIME, b)
        counts["run_time"] += na + nb
        if masked_a == masked_b:
            return None
        where = describe_bytes(masked_a, masked_b, True)
        va, ea = parse_json(a)
        vb, eb = parse_json(b)
        if ea or eb:
            return "not JSON (A: %s, B: %s); bytes differ at %s" % (ea or "ok", eb or "ok", where)
        found = json_difference(va, vb)
        if found:
            return "JSON content differs at %s; bytes differ at %s" % (found, where)
        return "same JSON content apart from run_time, bytes differ at %s" % where
    if path_a.endswith(".pdf"):
        a, na = mask(PDF_DATE, a)
        b, nb = mask(PDF_DATE, b)
        counts["pdf_date"] += na + nb
    if path_a.endswith("-args-version/args/stdout.txt"):
        a, na = GIT_COMMIT.subn(b"\n", a)
        b, nb = GIT_COMMIT.subn(b"\n", b)
        counts["commit"] += na + nb
    if a == b:
        return None
    text = not path_a.endswith((".bmp", ".png", ".pdf"))
    return describe_bytes(a, b, text)


def files_under(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), root)
            if rel != INFO_FILE:
                found.add(rel)
    return found


def compare(args):
    for d in (args.dir_a, args.dir_b):
        if not os.path.isdir(d):
            print("compare: %s is not a folder" % d, file=sys.stderr)
            return 2
    infos = []
    for d in (args.dir_a, args.dir_b):
        try:
            with open(os.path.join(d, INFO_FILE)) as f:
                infos.append(json.load(f))
        except (OSError, ValueError):
            infos.append({})
    if infos[0].get("work") != infos[1].get("work"):
        print("note: the captures ran in different work folders (%s, %s): the absolute paths "
              "in the outputs differ" % (infos[0].get("work"), infos[1].get("work")))

    files_a, files_b = files_under(args.dir_a), files_under(args.dir_b)
    common = sorted(files_a & files_b)
    counts = {"run_time": 0, "pdf_date": 0, "commit": 0}
    differences = []
    for rel in common:
        found = compare_file(os.path.join(args.dir_a, rel), os.path.join(args.dir_b, rel), counts)
        if found:
            differences.append("DIFFERENT %s: %s" % (rel, found))
    only_a, only_b = sorted(files_a - files_b), sorted(files_b - files_a)
    differences += ["ONLY IN A %s" % rel for rel in only_a]
    differences += ["ONLY IN B %s" % rel for rel in only_b]

    def cases_of(files):
        return {tuple(rel.split(os.sep)[:2]) for rel in files}
    def runs_of(files):
        return {tuple(rel.split(os.sep)[:3]) for rel in files}
    different = len(differences) - len(only_a) - len(only_b)
    print("compare: %d cases, %d runs, %d files compared: %d identical, %d different, "
          "%d only in A, %d only in B (masked: %d run_time values, %d PDF creation dates, "
          "%d commits)"
          % (len(cases_of(files_a | files_b)), len(runs_of(files_a | files_b)), len(common),
             len(common) - different, different, len(only_a), len(only_b),
             counts["run_time"], counts["pdf_date"], counts["commit"]))
    for line in differences:
        print(line)
    return 1 if differences else 0


def list_cases(_args):
    for row in CASES:
        what = "args " + " ".join(row["args"]) if row["args"] is not None else "3 runs"
        print("%-48s %-10s %-26s %-24s %s" % (row["name"], row["program"], row["base"],
                                               ",".join(row["locales"]), what))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("capture", help="run the programs on every case and keep what they write")
    p.add_argument("bin_dir", help="folder that holds ballmap and platewatch")
    p.add_argument("out_dir", help="where the capture goes (new or empty)")
    p.add_argument("--work", default=DEFAULT_WORK,
                   help="the folder the cases run in; the same for captures to compare "
                        "(default: build-compare/ in the repository)")
    p.add_argument("--make-data", default=DEFAULT_MAKE_DATA,
                   help="the data generator (default: ../shared/bench/make-data beside the "
                        "repository)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                   help="cases run side by side")
    p.add_argument("--keep-work", action="store_true",
                   help="keep the cases' folders after their last run")
    p.set_defaults(func=capture)
    p = sub.add_parser("compare", help="compare two captures")
    p.add_argument("dir_a")
    p.add_argument("dir_b")
    p.set_defaults(func=compare)
    p = sub.add_parser("list", help="list the cases")
    p.set_defaults(func=list_cases)
    args = parser.parse_args()
    return args.func(args)


if __name__ == "__main__":
    sys.exit(main())
