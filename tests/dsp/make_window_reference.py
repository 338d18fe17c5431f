#!/usr/bin/python3
"""Writes tests/fixtures/window_reference.txt: the ten windows from SciPy's window
functions (or NumPy's closed form where SciPy has no identical window), as
  analysis <kind> <i> <value>      periodic form over N = 1024
  kernel <kind> <K> <i> <value>    symmetric form with K + 1 points
Run it with Debian's own interpreter (/usr/bin/python3), which has python3-scipy."""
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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "fixtures", "window_reference.txt")
    with open(out, "w") as f:
        for kind in range(10):
            for i, v in enumerate(window(kind, 1024, True)):
                f.write(f"analysis {kind} {i} {v:.17g}\n")
        for k in (2, 8, 32):
            for kind in range(10):
                for i, v in enumerate(window(kind, k + 1, False)):
                    f.write(f"kernel {kind} {k} {i} {v:.17g}\n")


if __name__ == "__main__":
    main()
