#!/usr/bin/env python3
"""Reads a run's --csv file with Python's csv module and checks it against the
same run's --json file.

    check_csv.py ballmap|platewatch CSV JSON

Checks the bytes (UTF-8, every row ended by CR LF), the header row, one row
per sphere or pair of the JSON's results (none when the results are empty),
each value equal to the JSON's (single-precision columns compared as
single-precision values), empty fields where the JSON has no value or null,
and every number written with "." as the shortest text that reads back to
its value (for single-precision columns, to the float). Prints each fault and
exits with 1 when there is one, 0 otherwise.
"""
import csv
import io
import json
import math
import re
import struct
import sys

IDENTITY = ["machine", "plate", "measured_at", "measured_at_source"]
HEADERS = {
    "ballmap": ["sphere", "nominal_x_mm", "nominal_y_mm", "measured_x_mm", "measured_y_mm",
                "form_mm", "dev_x_mm", "dev_y_mm", "radial_deviation_mm"] + IDENTITY,
    "platewatch": ["i", "j", "nominal_mm", "measured_mm", "deviation_um", "permitted_um",
                   "within", "decision"] + IDENTITY,
}
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?\Z")
faults = []


def fault(where, text):
    faults.append("%s: %s" % (where, text))


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def significant_digits(text):
    mantissa = text.lstrip("-").split("e")[0].replace(".", "")
    return max(1, len(mantissa.strip("0")))


def shortest_single_digits(value):
    for digits in range(1, 10):
        if single(float("%.*g" % (digits, value))) == value:
            return digits
    return 9


def check_number(where, text, expected, is_single=False):
    """`text` is the shortest text of `expected` (a double, or a float's value)."""
    if not NUMBER.match(text):
        fault(where, "%r is not a number written with '.'" % text)
        return
    mantissa = text.lstrip("-").split("e")[0]
    if ("." in mantissa and mantissa.endswith("0")) or re.match(r"0[0-9]", mantissa):
        fault(where, "%r has a zero too many" % text)
    value = float(text)
    if is_single:
        # The JSON holds the float's shortest text, which reads as a double
        # near the float: the float is what both must give.
        expected = single(expected)
        if single(value) != expected:
            fault(where, "%r reads as the float %r, the JSON holds %r"
                  % (text, single(value), expected))
        elif significant_digits(text) != shortest_single_digits(expected):
            fault(where, "%r is not the float's shortest text (%d digits)"
                  % (text, shortest_single_digits(expected)))
    else:
        if value != expected:
            fault(where, "%r reads as %r, the JSON holds %r" % (text, value, expected))
        elif significant_digits(text) > significant_digits(repr(expected)):
            fault(where, "%r is longer than the shortest text %r" % (text, repr(expected)))


def check_field(where, text, expected, is_single=False):
    """An empty field where the JSON has no value; the value otherwise."""
    if expected is None:
        if text != "":
            fault(where, "%r where the JSON has no value" % text)
    elif isinstance(expected, str):
        # A text that a spreadsheet would run as a formula comes with a quote.
        inert = "'" + expected if expected[:1] in ("=", "+", "-", "@", "\t", "\r") else expected
        if text != inert:
            fault(where, "%r, the JSON holds %r" % (text, expected))
    elif isinstance(expected, bool):
        if text != ("true" if expected else "false"):
            fault(where, "%r, the JSON holds %r" % (text, expected))
    elif isinstance(expected, int) and not is_single and NUMBER.match(text) and "." not in text:
        if int(text) != expected:
            fault(where, "%r, the JSON holds %r" % (text, expected))
    else:
        check_number(where, text, float(expected), is_single)


def identity_expected(identity):
    """The identity columns as the JSON's identity gives them ("" for null)."""
    return [(identity[key] if identity[key] is not None else "", False) for key in IDENTITY]


def ballmap_expected(results, identity):
    rows = []
    for sphere in results.get("spheres", []):
        nominal = sphere["nominal_mm"]
        measured = sphere.get("measured_mm", {})
        rows.append([(sphere["sphere"], False), (nominal["x"], False), (nominal["y"], False),
                     (measured.get("x"), False), (measured.get("y"), False),
                     (sphere.get("form_mm"), False), (sphere.get("dev_x_mm"), False),
                     (sphere.get("dev_y_mm"), True), (sphere.get("radial_deviation_mm"), False)]
                    + identity)
    return rows


def platewatch_expected(results, identity):
    return [[(pair["i"], False), (pair["j"], False), (pair["nominal_mm"], False),
             (pair["measured_mm"], False), (pair["deviation_um"], True),
             (pair["permitted_um"], False), (pair["within"], False),
             (pair["decision"], False)] + identity
            for pair in results.get("pairs", [])]


def main(program, csv_path, json_path):
    with open(csv_path, "rb") as f:
        data = f.read()
    with open(json_path, "rb") as f:
        document = json.load(f)
    results = document["results"]
    identity = identity_expected(document["identity"])
    try:
        text = data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        fault(csv_path, "not UTF-8: %s" % error)
        return
    if not data.endswith(b"\r\n"):
        fault(csv_path, "the last row does not end with CR LF")
    if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
        fault(csv_path, "a row ends otherwise than with CR LF")

    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    header = HEADERS[program]
    if not rows or rows[0] != header:
        fault(csv_path, "header %r, expected %r" % (rows[0] if rows else None, header))
        return
    expected = (ballmap_expected(results, identity) if program == "ballmap"
                else platewatch_expected(results, identity))
    if len(rows) - 1 != len(expected):
        fault(csv_path, "%d rows after the header, the JSON has %d" % (len(rows) - 1,
                                                                       len(expected)))
        return
    for number, (row, values) in enumerate(zip(rows[1:], expected), start=2):
        if len(row) != len(header):
            fault("row %d" % number, "%d fields: %r" % (len(row), row))
            continue
        for column, field, (value, is_single) in zip(header, row, values):
            if isinstance(value, float) and not math.isfinite(value):
                value = None
            check_field("row %d, %s" % (number, column), field, value, is_single)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in HEADERS:
        sys.exit(__doc__)
    main(*sys.argv[1:])
    for line in faults[:50]:
        print(line)
    if len(faults) > 50:
        print("... %d faults in all" % len(faults))
    sys.exit(1 if faults else 0)
