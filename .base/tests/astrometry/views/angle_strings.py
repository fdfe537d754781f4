"""RA and Dec as the astrometry panel shows them, by astropy's Angle.to_string:
"05h 04m 59.9s" (padded, tenths of a second) and "+05° 04′ 59″" (signed, padded,
whole arc seconds). Usage: angle_strings.py RA,DEC [RA,DEC ...] (degrees); prints one
line "RA-TEXT|DEC-TEXT" per pair."""
import sys

import astropy.units as u
from astropy.coordinates import Angle

for pair in sys.argv[1:]:
    ra, dec = (float(v) for v in pair.split(","))
    ra_text = Angle(ra % 360, unit=u.deg).to_string(unit=u.hour, sep=("h ", "m ", "s"), precision=1, pad=True)
    dec_text = Angle(dec, unit=u.deg).to_string(unit=u.deg, sep=("° ", "′ ", "″"), precision=0, pad=True,
                                                alwayssign=True)
    print(f"{ra_text}|{dec_text}")
