"""Prints, for each FITS stack given, its sky noise over the middle half of the frame
relative to its stars: 1.4826 x the median absolute deviation of the frame less a
7-pixel median filter (which takes out the sky's gradient), over the 99.9th percentile
less the median. Stacks of one night in different units or offsets compare by it."""
import sys

import numpy as np
from astropy.io import fits
from scipy.ndimage import median_filter

for path in sys.argv[1:]:
    data = fits.getdata(path).astype(np.float64)
    if data.ndim == 3:
        data = data[0]
    h, w = data.shape
    middle = data[h // 4 : 3 * h // 4, w // 4 : 3 * w // 4]
    residual = middle - median_filter(middle, size=7)
    sigma = 1.4826 * np.median(np.abs(residual - np.median(residual)))
    signal = np.percentile(middle, 99.9) - np.median(middle)
    print(repr(float(sigma / signal)))
