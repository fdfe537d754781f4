# Reference sky positions from astropy for the WCS model tests.
# Input file lines: "M crval1 crval2 crpix1 crpix2 cd11 cd12 cd21 cd22 order a... b..."
# (order 0: no SIP; else (order+1)^2 coefficients of A then of B, u^p v^q at p*(order+1)+q)
# and "P x y" (FITS pixels) for the model above. Prints "ra dec" per P line
# (all_pix2world, origin 1), with 12 significant digits.
import sys

import numpy as np
from astropy.wcs import WCS, Sip

wcs = None
for line in open(sys.argv[1]):
    fields = line.split()
    if not fields:
        continue
    if fields[0] == "M":
        v = [float(f) for f in fields[1:10]]
        order = int(fields[9])
        wcs = WCS(naxis=2)
        wcs.wcs.crval = v[0:2]
        wcs.wcs.crpix = v[2:4]
        wcs.wcs.cd = np.array(v[4:8]).reshape(2, 2)
        if order > 0:
            n = (order + 1) ** 2
            a = np.array([float(f) for f in fields[10:10 + n]]).reshape(order + 1, order + 1)
            b = np.array([float(f) for f in fields[10 + n:10 + 2 * n]]).reshape(order + 1, order + 1)
            wcs.wcs.ctype = ["RA---TAN-SIP", "DEC--TAN-SIP"]
            wcs.sip = Sip(a, b, None, None, wcs.wcs.crpix)
        else:
            wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
        wcs.wcs.set()
    elif fields[0] == "P":
        ra, dec = wcs.all_pix2world([[float(fields[1]), float(fields[2])]], 1)[0]
        print("%.12g %.12g" % (ra, dec))
