# Sky positions through a peer solver's WCS, and the catalogue a peer index is built from.
#   peer_wcs.py sky WCSFILE x y [x y ...]   prints "ra dec" (degrees) per FITS pixel
#   peer_wcs.py catalog STARS.txt OUT.fits  "ra dec mag" lines -> a FITS table RA, DEC, MAG
import sys

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS

if sys.argv[1] == "sky":
    header = fits.getheader(sys.argv[2])
    wcs = WCS(header, naxis=2, relax=True)  # ASTAP leaves NAXIS3 in its .wcs
    points = np.array([float(v) for v in sys.argv[3:]]).reshape(-1, 2)
    for ra, dec in wcs.all_pix2world(points, 1):
        print("%.12g %.12g" % (ra, dec))
elif sys.argv[1] == "catalog":
    table = np.loadtxt(sys.argv[2], ndmin=2)
    columns = [fits.Column(name=name, format="D", array=table[:, k])
               for k, name in enumerate(["RA", "DEC", "MAG"])]
    fits.BinTableHDU.from_columns(columns).writeto(sys.argv[3], overwrite=True)
