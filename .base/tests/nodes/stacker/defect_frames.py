"""A night of light frames made from a real star field, with the defects real nights
have: the richest quarter of a Hubble exposure of 47 Tuc brought to a sky of 0.04 in
[0, 1], each frame shifted and turned a little, with its own noise, the sensor's hot
pixels and cosmic rays, and one defect per frame.

    defect_frames.py HUBBLE_FLT OUT [--ushort]

Writes OUT/f00.fit .. OUT/f11.fit (32-bit float, rows top-down; with --ushort 16-bit,
NaN as 0 and infinities clipped, for programs that take no float frames) and prints one
line per frame: "NAME DEFECT". Frame 11 is smaller than the others.
"""
import os
import sys

import numpy as np
import scipy.ndimage
from astropy.io import fits

SKY = 0.04
NOISE = 0.004
SIDE = 512
DEFECTS = ["clean", "gradient", "gradient", "vignetting", "noise x2", "satellite trail", "nan block", "inf rows",
           "identical", "identical", "identical", "odd size"]


def star_field(path):
    data = np.nan_to_num(fits.getdata(path, 1).astype(np.float64))[::-1]
    sky = np.median(data)
    signal = data - sky
    field = SKY + 4.0 * signal / np.percentile(signal, 99.9)
    return field[:SIDE, field.shape[1] - SIDE:]


def moved(field, angle_deg, dx, dy):
    """The field turned about its centre and shifted, as scipy maps output to input."""
    a = np.radians(angle_deg)
    rotation = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    centre = (np.array(field.shape) - 1) / 2.0
    shift = np.array([dy, dx])
    inverse = rotation.T
    return scipy.ndimage.affine_transform(field, inverse, offset=centre - inverse @ (centre + shift), order=3,
                                          mode="constant", cval=SKY)


def main():
    source, out = sys.argv[1], sys.argv[2]
    ushort = "--ushort" in sys.argv[3:]
    field = star_field(source)
    rng = np.random.default_rng(60)
    hot = rng.integers(0, SIDE, size=(40, 2))
    yy, xx = np.mgrid[0:SIDE, 0:SIDE]
    identical = None
    for k, defect in enumerate(DEFECTS):
        if defect == "identical" and identical is not None:
            frame = identical.copy()
        else:
            frame = moved(field, 0.3 * (k % 4), rng.uniform(-8, 8), rng.uniform(-8, 8))
            frame += rng.normal(0, NOISE * (2 if defect == "noise x2" else 1), frame.shape)
            frame[hot[:, 0], hot[:, 1]] = 0.9
            for _ in range(30):
                y, x = rng.integers(2, SIDE - 2, 2)
                frame[y:y + rng.integers(1, 3), x:x + rng.integers(1, 3)] += rng.uniform(0.2, 1.0)
            if defect == "gradient":
                frame += 0.03 * xx / (SIDE - 1)
            elif defect == "vignetting":
                r2 = ((xx - SIDE / 2) ** 2 + (yy - SIDE / 2) ** 2) / (2 * (SIDE / 2) ** 2)
                frame *= 1 - 0.3 * r2
            elif defect == "satellite trail":
                distance = np.abs(0.35 * xx - yy + 0.3 * SIDE) / np.hypot(0.35, 1)
                frame += 0.3 * np.exp(-distance ** 2 / 2)
            elif defect == "nan block":
                frame[200:260, 300:360] = np.nan
            elif defect == "inf rows":
                frame[350:353] = np.inf
                frame[60] = -np.inf
            elif defect == "identical":
                identical = frame.copy()
            elif defect == "odd size":
                frame = frame[: SIDE - 24, : SIDE - 40]
        frame = np.where(np.isfinite(frame), np.clip(frame, 0, 1), frame)
        name = "f%02d.fit" % k
        header = fits.Header()
        header["ROWORDER"] = "TOP-DOWN"
        if ushort:
            clean = np.nan_to_num(frame, nan=0.0, posinf=1.0, neginf=0.0)
            hdu = fits.PrimaryHDU(np.round(clean * 65535).astype(np.uint16), header)
        else:
            hdu = fits.PrimaryHDU(frame.astype(np.float32), header)
        hdu.writeto(os.path.join(out, name), overwrite=True)
        print(name, defect)


if __name__ == "__main__":
    main()
