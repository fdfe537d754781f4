"""Reads two star lists (x y flux per line, FITS 1-based) and prints astroalign's
transform mapping the first list onto the second as nine numbers, column by column
(the layout of the program's mat3)."""
import sys

import astroalign
import numpy as np


def read(path):
    return np.loadtxt(path, ndmin=2)[:, :2]


np.random.seed(1)  # astroalign samples with numpy's generator
transform, _ = astroalign.find_transform(read(sys.argv[1]), read(sys.argv[2]))
print(" ".join(repr(float(v)) for v in transform.params.T.flatten()))
