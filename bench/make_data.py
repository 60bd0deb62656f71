#!/usr/bin/env python3
"""Evaluation folders as the measuring routine writes them, for benchmarks and tests.

    make_data.py ballmap DIR [--seed S]
    make_data.py platewatch DIR --mode pair|chain --n N [--repeat R] [--seed S]

The numbers come from a model of a plate check: the spheres sit on a square
grid over a plate of 400 mm (each a few micrometres off its ideal place, as
the plate's calibration found it), and the machine that measures them has a
small scale error along each axis, a small squareness error between the axes
and a probing scatter of a few tenths of a micrometre. The deviations are
therefore a few micrometres, growing with the length.

ballmap: VAR.txt (21 lines: line 2 the 25 spheres, lines 13/14 A and K,
  line 16 the nominal file's name NOMINAL, line 21 the vector length 0.5),
  NOMINAL.TXT (9 header lines, then "i;X;Y;Z" for spheres 1 to 25 on a 5 x 5
  grid of 100 mm pitch, sphere 1 at the origin, rows of five along X) and
  MEAS_POS.txt (25 lines "X;Y;Z;FORM").

platewatch, pair mode: N spheres (2 to 1000) on a grid of ceil(sqrt(N))
  columns, row after row; NOM.txt holds the calibrated distance of every pair
  in the order (1,2), (1,3), ..., (1,N), (2,3), ..., (N-1,N), MESSDATA.txt
  two header lines and then "i,j,DIST" per pair. Line 2 of VAR.txt is N.
platewatch, chain mode: a chain through N points (N >= 2) of such a grid,
  visited in an order drawn from the seed, so that its N-1 steps have many
  lengths; NOM.txt holds the N-1 step lengths. The chain is measured R times
  (--repeat, default 1; R(N-1) <= 999) with the points numbered on, and line
  2 of VAR.txt is R; line 20 is "KO".
The monitoring factor (line 21 in platewatch) is the largest ratio of a
deviation to the permitted error A + L/K, with three decimals.

Every file is ASCII with CR LF after each line; numbers have five decimals
and a point. DIR is made when missing; the same seed gives the same bytes.
"""
import argparse
import math
import os
import random
import sys

PLATE_MM = 400.0
MPE_A_UM = 1.5
MPE_K = 400.0
MAX_PAIR_SPHERES = 1000
MAX_CHAIN_LINES = 999


def fixed5(value):
    text = "%.5f" % value
    return "0.00000" if text == "-0.00000" else text


def write_crlf(folder, name, lines):
    with open(os.path.join(folder, name), "wb") as out:
        out.write("".join(line + "\r\n" for line in lines).encode("ascii"))


def var_file(count, mode_word, last_line, nominal_name="0"):
    lines = ["0"] * 21
    lines[1] = str(count)
    lines[12] = "%g" % MPE_A_UM
    lines[13] = "%g" % MPE_K
    lines[15] = nominal_name
    lines[19] = mode_word
    lines[20] = last_line
    return lines


class Machine:
    """Where a measuring machine with small geometry errors finds a point."""

    def __init__(self, rng):
        self.rng = rng
        self.scale_x = rng.gauss(0.0, 3.0) * 1e-6       # per unit length
        self.scale_y = rng.gauss(0.0, 3.0) * 1e-6
        self.squareness = rng.gauss(0.0, 4.0) * 1e-6    # rad
        self.scatter_mm = 0.25e-3

    def probe(self, x, y, z=0.0):
        g = self.rng.gauss
        return (x * (1 + self.scale_x) + y * self.squareness + g(0.0, self.scatter_mm),
                y * (1 + self.scale_y) + g(0.0, self.scatter_mm),
                z + g(0.0, self.scatter_mm))


def grid(rng, count, columns):
    """`count` calibrated places on a square grid of `columns` columns over the plate."""
    pitch = PLATE_MM / (columns - 1) if columns > 1 else 0.0
    places = []
    for k in range(count):
        row, column = divmod(k, columns)
        if k == 0:
            places.append((0.0, 0.0))      # the plate's origin
            continue
        dx = rng.uniform(-2.5, 2.5) * 1e-3
        dy = rng.uniform(-2.5, 2.5) * 1e-3 if row > 0 else 0.0   # row 1 is the X axis
        places.append((column * pitch + dx, row * pitch + dy))
    return places


def permitted_um(length_mm):
    return MPE_A_UM + length_mm / MPE_K


def ballmap(folder, rng):
    machine = Machine(rng)
    places = grid(rng, 25, 5)
    heights = [0.0] + [rng.uniform(-3.0, 3.0) * 1e-3 for _ in range(24)]
    nominal = [
        "KUGELPLATTE;KP400-25;5x5",
        "",
        "KALIBRIERT;20.0;GRAD C",
        "EINHEIT;MM",
        "",
        "",
        "",
        "",
        "NR;X;Y;Z",
    ]
    measured = []
    for k, ((x, y), z) in enumerate(zip(places, heights)):
        nominal.append("%d;%s;%s;%s" % (k + 1, fixed5(x), fixed5(y), fixed5(z)))
        mx, my, mz = machine.probe(x, y, z)
        form = rng.uniform(0.4, 3.0) * 1e-3
        measured.append(";".join(fixed5(v) for v in (mx, my, mz, form)))
    write_crlf(folder, "VAR.txt", var_file(25, "", "0.5", "NOMINAL"))
    write_crlf(folder, "NOMINAL.TXT", nominal)
    write_crlf(folder, "MEAS_POS.txt", measured)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def platewatch(folder, rng, mode, n, repeat):
    machine = Machine(rng)
    columns = max(2, math.ceil(math.sqrt(n)))
    places = grid(rng, n if mode == "pair" else columns * columns, columns)
    if mode == "pair":
        pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
        points = places
    else:
        order = rng.sample(range(len(places)), n)
        points = [places[k] for k in order]
        pairs = [(s, s + 1) for s in range(n - 1)]
    # Each sphere is probed once per pass; a distance is that of two centres.
    passes = 1 if mode == "pair" else repeat
    nominal_lines = [fixed5(distance(points[i], points[j])) for i, j in pairs]
    measured_lines = ["MESSDATEN KUGELPLATTE", "I,J,ABSTAND"]
    factor = 0.0
    for r in range(passes):
        probed = [machine.probe(x, y)[:2] for x, y in points]
        offset = r * len(pairs)
        for k, (i, j) in enumerate(pairs):
            length = distance(probed[i], probed[j])
            text = fixed5(length)
            dev_um = (float(text) - float(nominal_lines[k])) * 1000.0
            factor = max(factor, abs(dev_um) / permitted_um(float(text)))
            if mode == "pair":
                measured_lines.append("%d,%d,%s" % (i + 1, j + 1, text))
            else:
                measured_lines.append("%d,%d,%s" % (offset + i + 1, offset + j + 1, text))
    count = n if mode == "pair" else repeat
    write_crlf(folder, "VAR.txt",
               var_file(count, "KO" if mode == "chain" else "", "%.3f" % factor))
    write_crlf(folder, "NOM.txt", nominal_lines)
    write_crlf(folder, "MESSDATA.txt", measured_lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", choices=["ballmap", "platewatch"])
    parser.add_argument("dir")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--mode", choices=["pair", "chain"])
    parser.add_argument("--n", type=int)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args(argv)

    os.makedirs(args.dir, exist_ok=True)
    rng = random.Random(args.seed)
    if args.program == "ballmap":
        if args.mode or args.n is not None:
            parser.error("ballmap folders take no --mode or --n")
        ballmap(args.dir, rng)
        return 0
    if args.mode is None or args.n is None:
        parser.error("platewatch folders need --mode and --n")
    if args.mode == "pair" and not 2 <= args.n <= MAX_PAIR_SPHERES:
        parser.error("pair mode takes 2 to %d spheres" % MAX_PAIR_SPHERES)
    if args.mode == "chain":
        if args.n < 2 or args.repeat < 1:
            parser.error("a chain has 2 points or more and is measured once or more")
        if args.repeat * (args.n - 1) > MAX_CHAIN_LINES:
            parser.error("a chain holds at most %d measured steps" % MAX_CHAIN_LINES)
    platewatch(args.dir, rng, args.mode, args.n, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
