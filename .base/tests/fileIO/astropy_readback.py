# Reads a file written by the FITS writer back with astropy. Arguments: the FITS
# file, an output file for its data (little-endian floats in the file's order),
# then pixel x y pairs (FITS pixels of the file). Prints "ra dec" per pixel from
# the header's WCS (origin 1), or "nowcs" when the header has none.
import sys
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning

warnings.simplefilter("error")  # any complaint about the file fails the test
# but wcslib's note that the 2-D CD matrix of a 3-axis cube gets CD3_3 = 1.
warnings.simplefilter("ignore", FITSFixedWarning)
with fits.open(sys.argv[1]) as hdus:
    hdus.verify("exception")
    header = hdus[0].header
    np.ascontiguousarray(hdus[0].data, dtype="<f4").tofile(sys.argv[2])
    if "CTYPE1" not in header:
        print("nowcs")
        sys.exit(0)
    wcs = WCS(header).celestial
    values = [float(v) for v in sys.argv[3:]]
    for x, y in zip(values[0::2], values[1::2]):
        ra, dec = wcs.wcs_pix2world([[x, y]], 1)[0]
        print("%.12g %.12g" % (ra, dec))
