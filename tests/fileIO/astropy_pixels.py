# Reference pixels of real FITS files from astropy, after the reader's scaling:
# BITPIX 16 with BZERO 32768 and BSCALE 1 divided by 65535; other unscaled 8- and
# 16-bit data (BSCALE 1, BZERO 0, or -128 for bytes) rounded, clamped and divided by
# 255 or 65535; everything else raw x BSCALE + BZERO in double, rounded to float.
# Arguments: output folder, then FITS files; writes <folder>/<index>.f32 with the
# image's array as little-endian floats in the file's order (bottom row first). The
# image is the primary one or, behind an empty primary, the first IMAGE extension.
import os
import sys

import numpy as np
from astropy.io import fits

out = sys.argv[1]
for index, path in enumerate(sys.argv[2:]):
    with fits.open(path, do_not_scale_image_data=True) as hdus:
        hdu = hdus[0]
        if hdu.header["NAXIS"] == 0:
            hdu = next(h for h in hdus[1:] if isinstance(h, fits.ImageHDU) and h.header["NAXIS"] > 0)
        header = hdu.header
        bitpix = header["BITPIX"]
        bscale = header.get("BSCALE", 1)
        bzero = header.get("BZERO", 0)
        unsigned16 = bitpix == 16 and bzero == 32768 and bscale == 1
        unit = bscale == 1 and (bzero == 0 or (bitpix == 8 and bzero == -128))
        # The stored integers or floats, scaled here in double.
        physical = hdu.data.astype(np.float64) * bscale + bzero
        if unsigned16:
            expected = physical.astype(np.float32) / np.float32(65535)
        elif bitpix in (8, 16) and unit:
            maximum = np.float32(255 if bitpix == 8 else 65535)
            rounded = np.floor(physical.astype(np.float32) + np.float32(0.5))
            expected = np.clip(rounded, 0, maximum).astype(np.float32) / maximum
        else:
            expected = physical.astype(np.float32)
        np.ascontiguousarray(expected, dtype="<f4").tofile(os.path.join(out, "%d.f32" % index))
