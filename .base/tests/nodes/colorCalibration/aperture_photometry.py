"""Aperture photometry of an RGBA float32 image with photutils, as the reference for
the GPU photometry: per star and channel, the sum over the pixels whose centres lie
within 6 px, less the 3-sigma clipped annulus mean (9 to 13 px) per aperture pixel.

Usage: aperture_photometry.py IMAGE.raw WIDTH HEIGHT X,Y [X,Y ...]
Positions are FITS 1-based. Prints one line "R G B" per star."""
import sys

import numpy as np
from astropy.stats import SigmaClip
from photutils.aperture import ApertureStats, CircularAnnulus, CircularAperture

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
image = np.fromfile(path, dtype=np.float32).reshape(height, width, 4)
positions = [tuple(float(v) - 1 for v in arg.split(",")) for arg in sys.argv[4:]]
aperture = CircularAperture(positions, r=6.0)
annulus = CircularAnnulus(positions, r_in=9.0, r_out=13.0)
clip = SigmaClip(sigma=3.0, maxiters=1, cenfunc="mean", stdfunc="std")
fluxes = []
for channel in range(3):
    data = image[:, :, channel].astype(np.float64)
    inside = ApertureStats(data, aperture, sum_method="center")
    sky = ApertureStats(data, annulus, sigma_clip=clip, sum_method="center")
    fluxes.append(inside.sum - sky.mean * inside.sum_aper_area.value)
for r, g, b in zip(*fluxes):
    print(f"{r:.9g} {g:.9g} {b:.9g}")
