"""The peer of bench_photometry: photutils aperture photometry of the same positions
in three channels (6 px aperture, sky annulus 9 to 13 px with a 3-sigma clipped mean).

    photometry_photutils.py FRAME WIDTH HEIGHT POSITIONS REPEATS
FRAME holds WIDTH x HEIGHT RGBA float32 pixels, rows top first; POSITIONS holds x, y
float32 pairs (FITS 1-based). Prints "<seconds per measurement> <stars>".
"""
import sys
import time

import numpy as np
from astropy.stats import SigmaClip
from photutils.aperture import ApertureStats, CircularAnnulus, CircularAperture


def main(path, width, height, positions_path, repeats):
    image = np.fromfile(path, dtype="<f4").reshape(height, width, 4)
    positions = np.fromfile(positions_path, dtype="<f4").reshape(-1, 2).astype(np.float64) - 1
    channels = [np.ascontiguousarray(image[:, :, c]) for c in range(3)]
    clip = SigmaClip(sigma=3.0, maxiters=1, cenfunc="mean", stdfunc="std")
    total = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        aperture = CircularAperture(positions, r=6.0)
        annulus = CircularAnnulus(positions, r_in=9.0, r_out=13.0)
        for data in channels:
            inside = ApertureStats(data, aperture, sum_method="center")
            sky = ApertureStats(data, annulus, sigma_clip=clip, sum_method="center")
            _ = inside.sum - sky.mean * inside.sum_aper_area.value
        total += time.perf_counter() - start
    print("%.6f %d" % (total / repeats, len(positions)))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
