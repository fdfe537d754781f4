"""Compares an integrated FITS image with siril-cli's: prints the median per-pixel
relative difference against the first siril result, then the values of ours and of
each siril result at the brightest pixel of the given frame (where the ray is), and
the median of the frames there."""
import sys

import numpy as np
from astropy.io import fits

ours = fits.getdata(sys.argv[1]).astype(np.float64)
sirils = [fits.getdata(p).astype(np.float64) for p in sys.argv[2].split(",")]
ray_frame = fits.getdata(sys.argv[3])
frames = [fits.getdata(p) for p in sys.argv[4:]]
ray = np.unravel_index(np.argmax(ray_frame), ray_frame.shape)
relative = np.abs(ours - sirils[0]) / np.maximum(np.abs(sirils[0]), 1e-12)
values = [np.median(relative), ours[ray]] + [s[ray] for s in sirils] + [np.median([f[ray] for f in frames])]
print(" ".join(repr(float(v)) for v in values))
