"""The peer of bench_stacking's drizzle: python3-drizzle's square-kernel drizzle of
raw Bayer frames at 2x, one tdriz call per frame and color with that color's
photosites as the weight mask (no rejection). Arguments: scale, pixfrac, then the
16-bit RGGB FITS frames (rows top-down) each followed by its shift x and y. Prints the
seconds from reading the first frame to the last call."""
import sys
import time

import numpy as np
from astropy.io import fits
from drizzle import cdrizzle

scale, pixfrac = int(sys.argv[1]), float(sys.argv[2])
args = sys.argv[3:]
start = time.perf_counter()
outputs = None
for k in range(0, len(args), 3):
    data = fits.getdata(args[k]).astype(np.float32) / np.float32(65535)
    height, width = data.shape
    if outputs is None:
        y, x = np.indices((height, width), dtype=np.float64)
        color = np.where((x % 2 == 0) & (y % 2 == 0), 0, np.where((x % 2 == 1) & (y % 2 == 1), 2, 1))
        masks = [(color == c).astype(np.float32) for c in range(3)]
        shape = (height * scale, width * scale)
        outputs = [(np.zeros(shape, np.float32), np.zeros(shape, np.float32), np.zeros(shape, np.int32))
                   for _ in range(3)]
    dx, dy = float(args[k + 1]), float(args[k + 2])
    pixmap = np.dstack([scale * (x + dx + 0.5) - 0.5, scale * (y + dy + 0.5) - 0.5])
    for c in range(3):
        out, weight, context = outputs[c]
        cdrizzle.tdriz(data, masks[c], pixmap, out, weight, context, uniqid=1, xmin=0, xmax=width, ymin=0,
                       ymax=height, scale=1.0, pixfrac=pixfrac, kernel="square", in_units="cps", expscale=1.0,
                       wtscale=1.0, fillstr="0")
print(time.perf_counter() - start)
