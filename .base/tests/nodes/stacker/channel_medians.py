"""Prints, for each color channel, the median of the first FITS stack and of the
second (three planes each), as pairs."""
import sys

import numpy as np
from astropy.io import fits

ours = fits.getdata(sys.argv[1]).astype(np.float64)
theirs = fits.getdata(sys.argv[2]).astype(np.float64)
for c in range(3):
    print(repr(float(np.median(ours[c]))), repr(float(np.median(theirs[c]))))
