"""Prints astropy's angular separation in degrees, one line per pair given as
RA1,DEC1,RA2,DEC2 (degrees)."""
import sys

import astropy.units as u
from astropy.coordinates import SkyCoord

for pair in sys.argv[1:]:
    ra1, dec1, ra2, dec2 = (float(v) for v in pair.split(","))
    first = SkyCoord(ra1 * u.deg, dec1 * u.deg)
    second = SkyCoord(ra2 * u.deg, dec2 * u.deg)
    print(f"{first.separation(second).deg:.12f}")
