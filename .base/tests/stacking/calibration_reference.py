"""The calibration of a raw RGGB light (rows top-down, 16-bit) by the mean of the darks
and the mean of the flats normalised per Bayer color by its upper median, as the
masters of frames without outliers are. Arguments: light, then "darks" and "flats"
each followed by their files. Prints the calibrated values row by row."""
import sys

import numpy as np
from astropy.io import fits


def read(path):
    return fits.getdata(path).astype(np.float64) / 65535.0


args = sys.argv[1:]
light = read(args[0])
darks = args[args.index("darks") + 1:args.index("flats")]
flats = args[args.index("flats") + 1:]
dark = np.mean([read(p) for p in darks], axis=0)
flat = np.mean([read(p) for p in flats], axis=0)
rows, cols = np.indices(flat.shape)
color = np.where((rows % 2 == 0) & (cols % 2 == 0), 0, np.where((rows % 2 == 1) & (cols % 2 == 1), 2, 1))
level = np.zeros(flat.shape)
for c in range(3):
    values = np.sort(flat[color == c])
    level[color == c] = values[len(values) // 2]
print(" ".join(repr(float(v)) for v in ((light - dark) / (flat / level)).flatten()))
