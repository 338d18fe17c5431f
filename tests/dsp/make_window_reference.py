#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes tests/fixtures/window_reference.txt: the ten windows from SciPy's window
functions (or NumPy's closed form where SciPy has no identical window), as
  analysis <kind> <i> <value>      periodic form over N = 1024
  kernel <kind> <K> <i> <value>    symmetric form with K + 1 points
Run it with Debian's own interpreter (/usr/bin/python3), which has python3-scipy.

With --check FIXTURE it writes nothing and compares the values it computes with the
fixture's as numbers: NumPy picks its exp/cos code path by CPU, so the last printed digit
differs between machines while the values agree to a few units in the last place."""
import os
import sys

import numpy as np
from scipy.signal import get_window
from scipy.signal.windows import general_cosine

NUTTALL = [0.355768, 0.487396, 0.144232, 0.012604]
FLAT_TOP = [1.0, 1.93, 1.29, 0.388, 0.028]


def window(kind, points, periodic):
    """Kind `kind` of the program's numbering over `points` values."""
    length = points if periodic else points - 1  # the N (or K) of the formulas
    i = np.arange(points)
    if kind == 0:
        return get_window("boxcar", points, fftbins=periodic)
    if kind == 1:
        return get_window(("gaussian", length / 4), points, fftbins=periodic)
    if kind == 2:
        return get_window("hamming", points, fftbins=periodic)
    if kind == 3:
        return get_window("bartlett", points, fftbins=periodic)
    if kind == 4:
        return get_window("lanczos", points, fftbins=periodic)
    if kind == 5:
        return get_window("hann", points, fftbins=periodic)
    if kind == 6:
        return get_window("blackman", points, fftbins=periodic)
    if kind == 7:
        return general_cosine(points, NUTTALL, sym=not periodic)
    if kind == 8:
        return general_cosine(points, FLAT_TOP, sym=not periodic)
    if kind == 9:
        return np.sin(np.pi * i / length)  # SciPy's "cosine" window is offset by half a step
    raise ValueError(kind)


# A value may differ from the fixture's by this much relative to its size, or by this
# much absolutely (four units in the last place of 1.0, for values near zero: the
# windows' scale is 1).
REL_TOL = 1e-14
ABS_TOL = 4 * sys.float_info.epsilon


def rows():
    """(key, value) for every line of the reference, in file order."""
    for kind in range(10):
        for i, v in enumerate(window(kind, 1024, True)):
            yield f"analysis {kind} {i}", float(v)
    for k in (2, 8, 32):
        for kind in range(10):
            for i, v in enumerate(window(kind, k + 1, False)):
                yield f"kernel {kind} {k} {i}", float(v)


def check(fixture):
    """0 when the fixture holds the same keys in the same order with values within the
    tolerance; otherwise prints the first differences and returns 1."""
    with open(fixture) as f:
        lines = [line.split() for line in f if line.strip()]
    computed = list(rows())
    bad = 0
    if len(lines) != len(computed):
        print(f"{fixture}: {len(lines)} lines, expected {len(computed)}")
        return 1
    for n, (fields, (key, value)) in enumerate(zip(lines, computed), start=1):
        want = " ".join(fields[:-1])
        if want != key:
            print(f"line {n}: '{want}', expected '{key}'")
            return 1
        stored = float(fields[-1])
        if abs(stored - value) > max(ABS_TOL, REL_TOL * max(abs(stored), abs(value))):
            bad += 1
            if bad <= 10:
                print(f"line {n}: {key}: fixture {stored!r}, SciPy now {value!r}")
    if bad:
        print(f"{bad} values differ beyond the tolerance")
        return 1
    print(f"{len(computed)} values agree")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "fixtures", "window_reference.txt")
    with open(out, "w") as f:
        for key, value in rows():
            f.write(f"{key} {value:.17g}\n")


if __name__ == "__main__":
    main()
