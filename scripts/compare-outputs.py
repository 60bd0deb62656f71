#!/usr/bin/env python3
"""Captures everything the programs produce on a fixed set of evaluation
folders and histories, and compares two such captures.

    scripts/compare-outputs.py capture BIN_DIR OUT_DIR [--work DIR] [--jobs N]
                                       [--make-data FILE] [--keep-work]
    scripts/compare-outputs.py compare DIR_A DIR_B
    scripts/compare-outputs.py list

capture copies BIN_DIR/ballmap and BIN_DIR/platewatch (and ballplate-trend
and make_history, when there) to WORK/bin and runs them on every case of the
table below, each case in the folder WORK/cases/<locale>/<case>/run (WORK
defaults to build-compare/ in the repository). The folder is made afresh for
every run. The results name the folder and the input files by their absolute
paths, so two captures compare only when WORK is the same for both: leave it
at its default and capture from the same checkout, or give the same --work.

Each case runs four times: --dpi 96 and --dpi 300, each with --json, --csv,
--pdf, --svg, --png, --summary and --record; once with nothing but --dir; and
once annotated: --annotate --strict with --machine, --plate and --measured-at
fixed (the page's header shows them and the folder, WORK/cases/...), --json,
--csv, --pdf, --svg, --summary and --record at the default resolution, and
for ballmap --geometry with --geometry-page (a PNG, or the case's SVG or
PDF). A case of command-line arguments runs once with its own arguments.
Every run is kept in OUT_DIR/<locale>/<case>/<run>/:

    command.txt          the arguments (the program's path is WORK/bin/...)
    status.txt           exit status
    stdout.txt, stderr.txt
    FehlerAnalyse.bmp or Graphic.bmp, when the folder holds one as a file
    results.json, results.csv, page.pdf, page.svg, page.png, record.txt,
    page-geometry.png (.svg, .pdf), when written
    folder.txt           what the case's folders hold after the run: every
                         entry with its kind, permissions, size and SHA-256
                         (the outputs' folder by names only, its files are
                         kept whole)

All runs are under LC_ALL=C; the example folders and the locale caption case
run again under LC_ALL=de_DE.UTF-8 (install it with locale-gen). The BALLPLATE_
variables of the environment are left out of every run, so that no run
records into a history or takes a machine's name by accident.

What a run records in a history: under each locale, the runs of HISTORY_RUNS
(the example folders, generated folders, failing folders, a check seen again,
one without --machine and --measured-at) go one after the other into one
SQLite file, WORK/history/<locale>/db/history.db. Each run is kept like a
case's, in OUT_DIR/<locale>/history-NN-<case>/record/. The file's tables are
then kept as text in OUT_DIR/<locale>/history/dump/:

    schema.txt           the journal mode and every table's and index's SQL
    <table>.txt          a line per row in primary key order (rowid where
                         there is none): integers and NULL as they are,
                         reals by repr (exact), text as JSON strings. The
                         column checks.evaluated_at, the clock's time of the
                         run, is "(blanked)".
    folder.txt           what the history's folder holds (names only)

The trend program, when BIN_DIR holds ballplate-trend and make_history
(else that part is skipped with a note): make_history writes a history of
fixed seed, WORK/trend/db/generated.db, kept like a run and dumped
(nothing blanked: its times are made up too) in OUT_DIR/C/trend-history/;
then every row of TREND_CASES runs ballplate-trend, on that history or on
the locale's recorded one ("trend-recorded..."), with its outputs kept in
OUT_DIR/<locale>/trend-<case>/args/ as trend.html, trend.png, trend.svg,
trend.pdf, trend.csv, trend.json beside command.txt, status.txt,
stdout.txt, stderr.txt and folder.txt.

compare checks that both captures hold the same files and that every file is
byte for byte the same, with these exceptions that change from run to run
or from commit to commit:
  - results.json: the value of "run_time" (the time of the run), and of
    "measured_at" where it is the measured file's modification time
    ("measured_at_source": "time of ..."), which every capture makes. When the
    bytes differ elsewhere, both files are parsed and the first differing key
    is named (a difference in formatting alone is a difference too).
  - page.pdf, page-geometry.pdf, trend.pdf: the /CreationDate of the
    document information, written from the clock.
  - stdout.txt of the --version cases: the commit the program was built
    from, "(git 1a2b3c4)".
  - trend.json and trend.csv of the trend cases on a recorded history: the
    checks' evaluated_at, the time the recording run was made (the column
    after measured_at in the CSV).
  - stdout.txt of make_history: the seconds it took.
It prints one line of figures and every difference; exit status 0 when there
is none, 1 when there are differences, 2 when it cannot compare. Its runs are
the folders OUT_DIR/<locale>/<case>/<run>, the three dumps among them, where
capture counts the programs' runs.
"""
import argparse
import calendar
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(REPO, "examples")
DEFAULT_WORK = os.path.join(REPO, "build-compare")
DEFAULT_MAKE_DATA = os.path.join(REPO, "..", "shared", "bench", "make-data")
PROGRAMS = ("ballmap", "platewatch")
TREND_PROGRAMS = ("ballplate-trend", "make_history")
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
         own_folder=False, geometry_page="png"):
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
    args:  arguments instead of the four standard runs ("{out}" is the
           outputs' folder)
    own_folder: the program is copied into the folder and runs without --dir.
    geometry_page: the format of ballmap's --geometry-page in the annotated
           run: "png", "svg" or "pdf".
    """
    return dict(name=name, program=program, base=base, var=var or {}, files=files or {},
                ops=list(ops), locales=locales, args=args, own_folder=own_folder,
                geometry_page=geometry_page)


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
        case("generated-ballmap", BM, "generated:bm", geometry_page="pdf"),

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
             geometry_page="svg",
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
    # A further output that cannot be written: exit 3, the bitmap stays.
    rows += [
        case("ballmap-args-json-in-missing-folder", BM, "example:ballmap",
             args=["--json", "{out}/missing/results.json"]),
        case("platewatch-args-json-in-missing-folder", PW, "example:platewatch-pair",
             args=["--json", "{out}/missing/results.json"]),
    ]
    # A history that cannot be written to: exit 3 as well.
    rows += [
        case("ballmap-args-history-in-missing-folder", BM, "example:ballmap",
             args=["--history", "{out}/missing/history.db"]),
        case("platewatch-args-history-not-a-database", PW, "example:platewatch-pair",
             ops=[("outside", "not-a-history.txt", "some text, no database\r\n")],
             args=["--history", "{outer}/not-a-history.txt"]),
    ]
    names = [row["name"] for row in rows]
    assert len(names) == len(set(names)), "case names must be unique"
    return rows


CASES = _cases()
CASE_BY_NAME = {row["name"]: row for row in CASES}


def history_run(case_name, machine=None, plate=None, measured_at=None, env=None, mtime=None):
    """One run that records into the locale's history, on the folder of the
    case `case_name`.

    machine, plate, measured_at: the values of --machine, --plate and
           --measured-at (None: the option is left out).
    env:   variables set for the run.
    mtime: the time (ISO 8601, UTC) every file of the folder is given, for
           a run that takes its time of measurement from the measured file.
    """
    args = []
    for option, value in (("--machine", machine), ("--plate", plate),
                          ("--measured-at", measured_at)):
        if value is not None:
            args += [option, value]
    return dict(case=case_name, args=args, env=env or {}, mtime=mtime)


# In this order, into one history per locale: the ids of the checks follow it.
HISTORY_RUNS = [
    history_run("example-ballmap", "CMM-A", "KP-25-01", "2026-01-05T08:00:00Z"),
    history_run("example-platewatch-pair", "CMM-A", "ST-10", "2026-01-05T09:15:00Z"),
    history_run("example-platewatch-chain", "CMM-A", "ST-10", "2026-01-05T10:30:00Z"),
    history_run("generated-ballmap", "CMM-B", "KP-25-02", "2026-01-12T08:00:00Z"),
    history_run("generated-pair-5", "CMM-B", "ST-5", "2026-01-12T09:00:00+01:00"),
    # Failures: the message and the cause, no figures.
    history_run("platewatch-count-not-whole", "CMM-B", "ST-3", "2026-01-12T10:00:00Z"),
    history_run("ballmap-nominal-file-missing", "CMM-A", "KP-25-01", "2026-01-19T08:00:00Z"),
    # The same check again (program, machine and inputs): not added.
    history_run("example-platewatch-pair", "CMM-A", "ST-10", "2026-01-19T09:00:00Z"),
    # The same inputs on another machine: a check of its own.
    history_run("example-platewatch-pair", "CMM-B", "ST-10", "2026-01-19T10:00:00Z"),
    # The machine from the environment, no plate, measured when MEAS_POS.txt
    # was last written.
    history_run("example-ballmap", env={"BALLPLATE_MACHINE": "CMM-C"},
                mtime="2026-01-26T07:30:00Z"),
]

# The columns whose values are the clock's when the run recorded the check.
RECORDED_RUN_TIMES = {"checks": {"evaluated_at"}}

# make_history's arguments after the database: a small fleet, long enough
# for the default baseline of 20 checks, one machine stepping off (CMM-04
# from week 30), failures now and then, ballmap checks beside the pairs.
MAKE_HISTORY_ARGS = ["--machines", "4", "--weeks", "40", "--spheres", "9", "--ballmap",
                     "--seed", "1", "--start", "2021-01-04T08:00:00Z"]


def trend_case(name, args, locales=("C",), env=None, files=None):
    """One run of ballplate-trend.

    args:  its arguments: "{generated}" is make_history's history,
           "{recorded}" the locale's recorded history, "{out}" the outputs'
           folder, "{outer}" the case's folder.
    env:   variables set for the run (with the same substitutions).
    files: files written into the case's folder before the run.
    """
    return dict(name=name, args=args, locales=locales, env=env or {}, files=files or {})


TREND_OUTPUTS = ["--html", "{out}/trend.html", "--png", "{out}/trend.png",
                 "--svg", "{out}/trend.svg", "--pdf", "{out}/trend.pdf",
                 "--csv", "{out}/trend.csv", "--json", "{out}/trend.json"]
TREND_OUTPUT_FILES = ("trend.html", "trend.png", "trend.svg", "trend.pdf", "trend.csv",
                      "trend.json")
GENERATED_HISTORY = ["--history", "{generated}"]
RECORDED_HISTORY = ["--history", "{recorded}"]


def _trend_cases():
    g, every = GENERATED_HISTORY, TREND_OUTPUTS
    rows = [
        # Every output, on both histories, under both locales.
        trend_case("trend-generated", g + every, locales=BOTH_LOCALES),
        trend_case("trend-recorded", RECORDED_HISTORY + every, locales=BOTH_LOCALES),
        trend_case("trend-recorded-sphere-pair",
                   RECORDED_HISTORY + ["--sphere", "3", "--pair", "1-2"] + every),
        # The selection, the baseline and the charts.
        trend_case("trend-machine", g + ["--machine", "CMM-04"] + every),
        trend_case("trend-program", g + ["--program", "ballmap"] + every),
        trend_case("trend-since-until",
                   g + ["--since", "2021-03-01T00:00Z", "--until", "2021-06-30T12:00:00+02:00"]
                   + every),
        trend_case("trend-baseline", g + ["--baseline", "8"] + every),
        trend_case("trend-baseline-window",
                   g + ["--baseline-since", "2021-02-01T00:00:00Z",
                        "--baseline-until", "2021-05-01T00:00:00Z"] + every),
        trend_case("trend-ewma", g + ["--lambda", "0.5", "--ewma-l", "2.5"] + every),
        trend_case("trend-sphere", g + ["--program", "ballmap", "--sphere", "5"] + every),
        trend_case("trend-pair", g + ["--program", "platewatch", "--pair", "1-9"] + every),
        trend_case("trend-dpi-150", g + ["--dpi", "150", "--png", "{out}/trend.png"]),
        trend_case("trend-history-from-environment", ["--csv", "{out}/trend.csv"],
                   env={"BALLPLATE_HISTORY": "{generated}"}),
        # Histories and selections that give no trend: exit 2.
        trend_case("trend-machine-unknown", g + ["--machine", "CMM-99"] + every),
        trend_case("trend-history-missing",
                   ["--history", "{outer}/missing.db", "--csv", "{out}/trend.csv"]),
        trend_case("trend-history-not-a-database",
                   ["--history", "{outer}/not-a-history.txt", "--csv", "{out}/trend.csv"],
                   files={"not-a-history.txt": "no history\n"}),
        trend_case("trend-output-in-missing-folder",
                   g + ["--csv", "{out}/missing/trend.csv", "--json", "{out}/trend.json"]),
    ]
    # Unusable arguments (exit 64), --help and --version.
    for label, args in [
            ("bogus", ["--bogus"]),
            ("no-history", ["--csv", "{out}/trend.csv"]),
            ("outputs-same-file", g + ["--csv", "{out}/trend.csv", "--json", "{out}/trend.csv"]),
            ("baseline-1", g + ["--baseline", "1"]),
            ("baseline-and-window",
             g + ["--baseline", "5", "--baseline-since", "2021-02-01T00:00Z"]),
            ("since-not-a-time", g + ["--since", "yesterday"]),
            ("since-after-until", g + ["--since", "2021-06-01T00:00Z", "--until",
                                       "2021-05-01T00:00Z"]),
            ("program-unknown", g + ["--program", "ballplate"]),
            ("pair-backwards", g + ["--pair", "3-2"]),
            ("lambda-0", g + ["--lambda", "0"]),
            ("dpi-0", g + ["--dpi", "0", "--png", "{out}/trend.png"]),
            ("help", ["--help"]),
            ("version", ["--version"])]:
        rows.append(trend_case("trend-args-" + label, args))
    names = [row["name"] for row in rows]
    assert len(names) == len(set(names)), "trend case names must be unique"
    assert not set(names) & set(CASE_BY_NAME), "trend case names must differ from cases'"
    return rows


TREND_CASES = _trend_cases()


# The annotated run's header: the machine, the plate and the time of
# measurement, fixed (else the host name and the measured file's time).
ANNOTATION = {BM: ["--machine", "CMM-A", "--plate", "KP-25-01"],
              PW: ["--machine", "CMM-A", "--plate", "ST-10"]}
MEASURED_AT = "2026-02-02T08:30:00Z"


def standard_runs(row):
    """The runs of a case: name and arguments after --dir."""
    def outputs(dpi):
        return ["--dpi", str(dpi), "--json", "{out}/results.json", "--csv", "{out}/results.csv",
                "--pdf", "{out}/page.pdf", "--svg", "{out}/page.svg", "--png", "{out}/page.png",
                "--summary", "--record", "{out}/record.txt"]
    annotated = (["--annotate", "--strict"] + ANNOTATION[row["program"]]
                 + ["--measured-at", MEASURED_AT, "--json", "{out}/results.json",
                    "--csv", "{out}/results.csv", "--pdf", "{out}/page.pdf",
                    "--svg", "{out}/page.svg", "--summary", "--record", "{out}/record.txt"])
    if row["program"] == BM:
        annotated += ["--geometry", "--geometry-page",
                      "{out}/page-geometry." + row["geometry_page"]]
    return [("dpi96", outputs(96)), ("dpi300", outputs(300)), ("plain", []),
            ("annotated", annotated)]


OUTPUT_FILES = ("results.json", "results.csv", "page.pdf", "page.svg", "page.png", "record.txt",
                "page-geometry.png", "page-geometry.svg", "page-geometry.pdf")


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


def locale_env(name, extra=None):
    """The environment of a run: ours without the locale's variables and the
    programs' own (BALLPLATE_...), with LC_ALL=name and `extra`."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE")
                   or k.startswith("BALLPLATE_"))}
    env["LC_ALL"] = name
    env.update(extra or {})
    return env


def run_program(argv, keep, env):
    """Runs `argv` and keeps in `keep` (made here) command.txt, stdout.txt,
    stderr.txt and status.txt."""
    os.makedirs(keep)
    write_file(os.path.join(keep, "command.txt"), "\n".join(argv) + "\n")
    with open(os.path.join(keep, "stdout.txt"), "wb") as so, \
            open(os.path.join(keep, "stderr.txt"), "wb") as se:
        try:
            proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=so, stderr=se,
                                  env=env, timeout=RUN_TIMEOUT)
            status = ("%d" % proc.returncode if proc.returncode >= 0
                      else "signal %d" % -proc.returncode)
        except subprocess.TimeoutExpired:
            status = "timed out after %d s" % RUN_TIMEOUT
    write_file(os.path.join(keep, "status.txt"), status + "\n")


def run_case(row, locale_name, work, bins, out_dir, generated, keep_work):
    """Runs one case under one locale; returns the number of runs."""
    program = row["program"]
    outer = os.path.join(work, "cases", locale_name, row["name"])
    run = os.path.join(outer, "run")
    out = os.path.join(outer, "out")
    runs = [("args", row["args"])] if row["args"] is not None else standard_runs(row)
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
        argv += [a.replace("{out}", out).replace("{outer}", outer) for a in args]
        keep = os.path.join(out_dir, locale_name, row["name"], run_name)
        run_program(argv, keep, locale_env(locale_name))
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


def iso_seconds(text):
    """Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def record_history(locale_name, work, bins, out_dir, generated, keep_work):
    """Runs HISTORY_RUNS in order into the locale's history and dumps it;
    returns the number of runs."""
    folder = os.path.join(work, "history", locale_name)
    db = os.path.join(folder, "db", "history.db")
    os.makedirs(os.path.dirname(db))
    for number, entry in enumerate(HISTORY_RUNS, 1):
        row = CASE_BY_NAME[entry["case"]]
        name = "history-%02d-%s" % (number, row["name"])
        outer = os.path.join(work, "cases", locale_name, name)
        run = os.path.join(outer, "run")
        make_folder(row, outer, run, generated)
        if entry["mtime"]:
            seconds = iso_seconds(entry["mtime"])
            for file_name in os.listdir(run):
                os.utime(os.path.join(run, file_name), (seconds, seconds))
        argv = [bins[row["program"]], "--dir", run, "--history", db] + entry["args"]
        keep = os.path.join(out_dir, locale_name, name, "record")
        run_program(argv, keep, locale_env(locale_name, entry["env"]))
        write_file(os.path.join(keep, "folder.txt"), folder_listing(outer, [], {}))
        if not keep_work:
            shutil.rmtree(outer)
    dump = os.path.join(out_dir, locale_name, "history", "dump")
    os.makedirs(dump)
    write_file(os.path.join(dump, "folder.txt"), folder_listing(folder, ["db"], {}))
    dump_history(db, dump, RECORDED_RUN_TIMES, os.path.join(folder, "copy.db"))
    return len(HISTORY_RUNS)


def sql_name(name):
    return '"%s"' % name.replace('"', '""')


def value_text(value):
    """A value of the history as a line of the dump shows it."""
    if value is None:
        return "NULL"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, bytes):
        return "x'%s'" % value.hex()
    return json.dumps(value, ensure_ascii=False)


def dump_history(db, dump, blanked, scratch):
    """Writes schema.txt and a <table>.txt for every table of the SQLite
    history `db` into `dump`; the columns `blanked` names per table show
    "(blanked)". The history is read from a copy at `scratch`, so that the
    reading leaves no trace in it."""
    shutil.copyfile(db, scratch)
    connection = sqlite3.connect(scratch)
    # Text as the programs wrote it, whatever its bytes.
    connection.text_factory = lambda data: data.decode("utf-8", "surrogateescape")
    try:
        schema = ["journal_mode %s" % connection.execute("PRAGMA journal_mode").fetchone()[0]]
        for kind, name, sql in connection.execute(
                "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"):
            schema.append("%s %s: %s" % (kind, name, sql))
        write_file(os.path.join(dump, "schema.txt"), "".join(line + "\n" for line in schema))
        tables = [name for (name,) in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
        for table in tables:
            info = connection.execute("PRAGMA table_info(%s)" % sql_name(table)).fetchall()
            columns = [column[1] for column in info]
            key = [column[1] for column in sorted(info, key=lambda c: c[5]) if column[5] > 0]
            order = ", ".join(sql_name(c) for c in key) if key else "rowid"
            hidden = blanked.get(table, set())
            lines = ["\t".join(columns)]
            for values in connection.execute("SELECT * FROM %s ORDER BY %s"
                                             % (sql_name(table), order)):
                lines.append("\t".join("(blanked)" if column in hidden else value_text(value)
                                       for column, value in zip(columns, values)))
            text = ("# %s: %d rows by %s\n" % (table, len(lines) - 1, order)
                    + "".join(line + "\n" for line in lines))
            write_file(os.path.join(dump, table + ".txt"),
                       text.encode("utf-8", "surrogateescape"))
    finally:
        connection.close()
        os.remove(scratch)


def make_trend_history(db, bins, out_dir):
    """Writes make_history's history `db` (WORK/trend/db/...) and keeps the
    run and the dump in OUT_DIR/C/trend-history/; returns the number of runs."""
    folder = os.path.dirname(os.path.dirname(db))
    os.makedirs(os.path.dirname(db))
    keep = os.path.join(out_dir, "C", "trend-history")
    run_program([bins["make_history"], db] + MAKE_HISTORY_ARGS, os.path.join(keep, "make"),
                locale_env("C"))
    dump = os.path.join(keep, "dump")
    os.makedirs(dump)
    # The file by name only, as the recorded ones: its content is the dump.
    write_file(os.path.join(dump, "folder.txt"), folder_listing(folder, ["db"], {}))
    dump_history(db, dump, {}, os.path.join(folder, "copy.db"))
    return 1


def run_trend_case(row, locale_name, work, bins, out_dir, histories, keep_work):
    """Runs one trend case under one locale; returns the number of runs."""
    outer = os.path.join(work, "cases", locale_name, row["name"])
    out = os.path.join(outer, "out")
    if os.path.lexists(outer):
        shutil.rmtree(outer)
    os.makedirs(out)
    for name, content in row["files"].items():
        write_file(os.path.join(outer, name), content)

    def filled(text):
        return (text.replace("{generated}", histories["generated"])
                .replace("{recorded}", histories[locale_name]).replace("{out}", out)
                .replace("{outer}", outer))
    argv = [bins["ballplate-trend"]] + [filled(a) for a in row["args"]]
    keep = os.path.join(out_dir, locale_name, row["name"], "args")
    run_program(argv, keep, locale_env(locale_name,
                                       {k: filled(v) for k, v in row["env"].items()}))
    for name in TREND_OUTPUT_FILES:
        if os.path.isfile(os.path.join(out, name)):
            shutil.copyfile(os.path.join(out, name), os.path.join(keep, name))
    write_file(os.path.join(keep, "folder.txt"), folder_listing(outer, ["out"], {}))
    if not keep_work:
        shutil.rmtree(outer)
    return 1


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
    trend = all(os.path.isfile(os.path.join(args.bin_dir, p)) for p in TREND_PROGRAMS)
    if not trend:
        print("capture: note: %s has no %s: the trend program's runs are left out"
              % (args.bin_dir, " or ".join(TREND_PROGRAMS)), file=sys.stderr)
    bins = {}
    for p in PROGRAMS + (TREND_PROGRAMS if trend else ()):
        bins[p] = os.path.join(work, "bin", p)
        shutil.copy2(os.path.join(args.bin_dir, p), bins[p])
    for sub in ("cases", "data", "history", "trend"):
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

    # First the cases, the recorded histories (each a chain of runs, started
    # first) and make_history's; then the trend cases, which read those.
    first = [(record_history, (loc, work, bins, out_dir, generated, args.keep_work))
             for loc in BOTH_LOCALES]
    histories = {loc: os.path.join(work, "history", loc, "db", "history.db")
                 for loc in BOTH_LOCALES}
    histories["generated"] = os.path.join(work, "trend", "db", "generated.db")
    if trend:
        first.append((make_trend_history, (histories["generated"], bins, out_dir)))
    first += [(run_case, (row, loc, work, bins, out_dir, generated, args.keep_work))
              for row in CASES for loc in row["locales"]]
    then = [(run_trend_case, (row, loc, work, bins, out_dir, histories, args.keep_work))
            for row in (TREND_CASES if trend else []) for loc in row["locales"]]
    total = len(first) + len(then)
    runs = done = 0
    for phase in (first, then):
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(job, *job_args) for job, job_args in phase]
            for future in concurrent.futures.as_completed(futures):
                runs += future.result()
                done += 1
                if sys.stderr.isatty():
                    print("\r%d/%d" % (done, total), end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    if not args.keep_work:
        for sub in ("data", "history", "trend"):
            if os.path.lexists(os.path.join(work, sub)):
                shutil.rmtree(os.path.join(work, sub))
    seconds = time.monotonic() - start
    files = sum(len(f) for _, _, f in os.walk(out_dir))
    cases = len({tuple(rel.split(os.sep)[:2]) for rel in files_under(out_dir)})
    info = {"bin_dir": os.path.abspath(args.bin_dir), "work": work, "cases": cases,
            "runs": runs, "files": files, "trend": trend, "seconds": round(seconds, 1),
            "captured": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
    with open(os.path.join(out_dir, INFO_FILE), "w") as f:
        json.dump(info, f, indent=2)
        f.write("\n")
    print("capture: %d cases (%d runs), %d files in %s, %.1f s%s"
          % (cases, runs, files, out_dir, seconds,
             "" if trend else " (without the trend program)"))
    return 0


# ---------------------------------------------------------------------------
# compare

RUN_TIME = re.compile(rb'"run_time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"')
# The measured file's modification time, which every capture makes afresh.
FILE_TIME = re.compile(
    rb'"measured_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"(?=,\s*"measured_at_source": "time of )')
PDF_DATE = re.compile(rb"/CreationDate \(D:\d{14}[^)]{0,16}\)")
# The commit in --version's line: "ballmap 0.1.0 (git 1a2b3c4-dirty)".
GIT_COMMIT = re.compile(rb" \(git [0-9a-f]+(-dirty)?\)\n")
# The time a recording run was made, in the trends of a recorded history:
# JSON's "evaluated_at" and the CSV's column after measured_at.
ISO = rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
EVALUATED_AT = {".json": re.compile(rb'(?<="evaluated_at": ")' + ISO),
                ".csv": re.compile(rb"(?<=\d\dZ,)" + ISO + rb"(?=,)")}
RECORDED_TREND = re.compile(r"(^|/)trend-recorded[^/]*/args/trend\.(json|csv)$")
# make_history's closing line: "320 checks added, 5688 pair rows, 0.2 s".
SECONDS = re.compile(rb"(?<=pair rows, )\d+\.\d s\n")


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
        if str(value.get("measured_at_source")).startswith("time of "):
            value.pop("measured_at", None)
    return value, None


def compare_file(path_a, path_b, counts):
    """None when the files match, else what differs."""
    with open(path_a, "rb") as f:
        a = f.read()
    with open(path_b, "rb") as f:
        b = f.read()
    if RECORDED_TREND.search(path_a.replace(os.sep, "/")):
        pattern = EVALUATED_AT[os.path.splitext(path_a)[1]]
        a, na = mask(pattern, a)
        b, nb = mask(pattern, b)
        counts["evaluated_at"] += na + nb
    if path_a.endswith(os.path.join("trend-history", "make", "stdout.txt")):
        a, na = mask(SECONDS, a)
        b, nb = mask(SECONDS, b)
        counts["seconds"] += na + nb
    if path_a.endswith(".json"):
        masked_a, na = mask(RUN_TIME, a)
        masked_b, nb = mask(RUN_TIME, b)
        counts["run_time"] += na + nb
        masked_a, na = mask(FILE_TIME, masked_a)
        masked_b, nb = mask(FILE_TIME, masked_b)
        counts["file_time"] += na + nb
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
    counts = {"run_time": 0, "file_time": 0, "pdf_date": 0, "commit": 0, "evaluated_at": 0,
              "seconds": 0}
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
          "%d only in A, %d only in B (masked: %d run_time values, %d measured files' times, "
          "%d PDF creation dates, %d commits, %d recorded evaluation times, "
          "%d make_history durations)"
          % (len(cases_of(files_a | files_b)), len(runs_of(files_a | files_b)), len(common),
             len(common) - different, different, len(only_a), len(only_b),
             counts["run_time"], counts["file_time"], counts["pdf_date"], counts["commit"],
             counts["evaluated_at"], counts["seconds"]))
    for line in differences:
        print(line)
    return 1 if differences else 0


def list_cases(_args):
    for row in CASES:
        what = "args " + " ".join(row["args"]) if row["args"] is not None else "4 runs"
        print("%-48s %-10s %-26s %-24s %s" % (row["name"], row["program"], row["base"],
                                               ",".join(row["locales"]), what))
    for number, entry in enumerate(HISTORY_RUNS, 1):
        row = CASE_BY_NAME[entry["case"]]
        extra = ["%s=%s" % item for item in sorted(entry["env"].items())]
        if entry["mtime"]:
            extra.append("files of " + entry["mtime"])
        print("%-48s %-10s %-26s %-24s %s" % (
            "history-%02d-%s" % (number, row["name"]), row["program"], row["base"],
            ",".join(BOTH_LOCALES), "--history DB " + " ".join(entry["args"] + extra)))
    print("%-48s %-10s %-26s %-24s %s" % ("trend-history", "make_history", "", "C",
                                           "DB " + " ".join(MAKE_HISTORY_ARGS)))
    for row in TREND_CASES:
        extra = ["%s=%s" % item for item in sorted(row["env"].items())]
        print("%-48s %-10s %-26s %-24s %s" % (row["name"], "trend", "", ",".join(row["locales"]),
                                               " ".join(extra + row["args"])))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("capture", help="run the programs on every case and keep what they write")
    p.add_argument("bin_dir", help="folder that holds ballmap and platewatch, and "
                                   "ballplate-trend and make_history for the trend's runs")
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
