# Reference sky positions of real headers, from astropy's core WCS (no SIP, as
# the frame astrometry reads no SIP terms). Arguments: header files (FITS files,
# or text headers of 80-byte cards or one card per line). Prints per file
# "ra dec" for the pixels (1, 1), (NAXIS1 / 2, NAXIS2 / 3) and (NAXIS1, NAXIS2)
# on one line (sizes 100 when missing).
import sys
import warnings

from astropy.io import fits
from astropy.wcs import WCS

warnings.simplefilter("ignore")
for path in sys.argv[1:]:
    if path.endswith((".fit", ".fits")):
        header = fits.getheader(path)
    else:
        data = open(path, "rb").read()
        sep = "\n" if b"\n" in data else ""
        header = fits.Header.fromfile(path, sep=sep, endcard=False, padding=False)
    w = header.get("NAXIS1", 100)
    h = header.get("NAXIS2", 100)
    wcs = WCS(header).celestial
    sky = wcs.wcs_pix2world([[1, 1], [w / 2, h / 3], [w, h]], 1)
    print(" ".join("%.12g %.12g" % (ra, dec) for ra, dec in sky))
