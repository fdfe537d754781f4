# FITS files in the forms writers give integer data, written by astropy, with the
# values the reader must give. Argument: output folder. For each form writes
# <folder>/<name>.fits and <folder>/<name>.f32: the expected values as little-endian
# floats in the file's order (bottom row first).
#
# Declared 0-1 forms (unsigned 16-bit, signed bytes) are brought to 0-1 as the reader
# always has; every other form gives its physical values raw x BSCALE + BZERO, computed
# in double precision from the stored integers and rounded once to float.
import os
import sys

import numpy as np
from astropy.io import fits

out = sys.argv[1]
rng = np.random.default_rng(77)
height, width = 64, 96
shape = (height, width)


def flat():
    # A flat of tens of thousands of counts with shot noise: every value distinct.
    y, x = np.mgrid[0:height, 0:width]
    level = 60000 * (1 - 0.5 * ((x - 40) ** 2 + (y - 30) ** 2) / 60.0 ** 2)
    return rng.poisson(level)


def unit_frame():
    sky = 0.05 + rng.normal(0, 0.004, shape)
    sky[20:23, 30:33] = 0.9  # a star
    return np.clip(sky, 0, 1).astype(np.float32)


def unsigned32():
    data = flat().astype(np.uint32)
    # Beyond a float's integers, and the ends of the range.
    data[0, :6] = [0, 1, 16777217, 2147483647, 2147483649, 4294967295]
    return fits.PrimaryHDU(data)


def signed32():
    data = (flat() - 30000).astype(np.int32)
    data[0, :4] = [-2147483648, 2147483647, -16777217, 16777219]
    return fits.PrimaryHDU(data)


def scaled16_minmax():
    hdu = fits.PrimaryHDU(unit_frame())
    hdu.scale("int16", "minmax")
    return hdu


def scaled16_offset():
    hdu = fits.PrimaryHDU((100 + 2 * rng.integers(-30000, 30000, shape)).astype(np.float32))
    hdu.scale("int16", bscale=2, bzero=100)
    return hdu


def scaled8_minmax():
    hdu = fits.PrimaryHDU(unit_frame())
    hdu.scale("uint8", "minmax")
    return hdu


def scaled32():
    hdu = fits.PrimaryHDU(flat().astype(np.float64) * 0.7071 - 12.5)
    hdu.scale("int32", bscale=0.7071, bzero=-12.5)
    return hdu


def unsigned16():
    return fits.PrimaryHDU(rng.integers(0, 65536, shape).astype(np.uint16))


def signed8():
    return fits.PrimaryHDU(rng.integers(-128, 128, shape).astype(np.int8))


forms = {
    "unsigned32": unsigned32,
    "signed32": signed32,
    "scaled16minmax": scaled16_minmax,
    "scaled16offset": scaled16_offset,
    "scaled8minmax": scaled8_minmax,
    "scaled32": scaled32,
    "unsigned16": unsigned16,
    "signed8": signed8,
}

for name, make in forms.items():
    path = os.path.join(out, name + ".fits")
    make().writeto(path, overwrite=True)
    with fits.open(path, do_not_scale_image_data=True) as hdus:
        header = hdus[0].header
        raw = hdus[0].data.astype(np.float64)
        bitpix = header["BITPIX"]
        bscale = header.get("BSCALE", 1.0)
        bzero = header.get("BZERO", 0.0)
    physical = raw * bscale + bzero
    if bitpix == 16 and bscale == 1 and bzero == 32768:
        expected = physical.astype(np.float32) / np.float32(65535)
    elif bitpix == 8 and bscale == 1 and bzero in (0, -128):
        expected = np.clip(physical, 0, 255).astype(np.float32) / np.float32(255)
    else:
        expected = physical.astype(np.float32)
        # astropy's own reading agrees to the rounding of its operands (it scales
        # 16-bit data in single precision).
        with fits.open(path) as hdus:
            read = hdus[0].data.astype(np.float64)
        operands = np.maximum(np.abs(raw * bscale), abs(bzero)).astype(np.float32)
        assert np.all(np.abs(read - expected) <= 2 * np.spacing(operands)), name
    np.ascontiguousarray(expected, dtype="<f4").tofile(os.path.join(out, name + ".f32"))
