# Reference pixels of real FITS files from astropy, after the reader's scaling:
# BITPIX 16 with BZERO 32768 and BSCALE 1 divided by 65535; other 8- and 16-bit
# data rounded, clamped and divided by 255 or 65535; wider data as astropy scales it.
# Arguments: output folder, then FITS files; writes <folder>/<index>.f32 with the
# image's array as little-endian floats in the file's order (bottom row first). The
# image is the primary one or, behind an empty primary, the first IMAGE extension.
import os
import sys

import numpy as np
from astropy.io import fits

out = sys.argv[1]
for index, path in enumerate(sys.argv[2:]):
    with fits.open(path) as hdus:
        # Read the scaling keywords first: astropy rewrites them once the data are scaled.
        hdu = hdus[0]
        if hdu.header["NAXIS"] == 0:
            hdu = next(h for h in hdus[1:] if isinstance(h, fits.ImageHDU) and h.header["NAXIS"] > 0)
        header = hdu.header
        bitpix = header["BITPIX"]
        unsigned16 = bitpix == 16 and header.get("BZERO", 0) == 32768 and header.get("BSCALE", 1) == 1
        data = hdu.data
        if unsigned16:
            expected = data.astype(np.float32) / np.float32(65535)
        elif bitpix in (8, 16):
            maximum = np.float32(255 if bitpix == 8 else 65535)
            rounded = np.floor(data.astype(np.float32) + np.float32(0.5))
            expected = np.clip(rounded, 0, maximum).astype(np.float32) / maximum
        else:
            expected = data.astype(np.float32)
        np.ascontiguousarray(expected, dtype="<f4").tofile(os.path.join(out, "%d.f32" % index))
