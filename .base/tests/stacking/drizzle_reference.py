"""python3-drizzle's square-kernel drizzle of raw Bayer frames, one tdriz call per
frame and color with that color's photosites as the weight mask. Arguments: width,
height, scale, pixfrac, phaseX, phaseY, output path, then per frame its raw float32
file (rows top-down) and its transform as nine numbers, column by column, mapping
frame positions to reference positions (FITS 1-based). Writes float32 values and
weights, color by color: 3 x 2 x (height x scale) x (width x scale)."""
import sys

import numpy as np
from drizzle import cdrizzle

width, height, scale = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
pixfrac = float(sys.argv[4])
phase_x, phase_y = int(sys.argv[5]), int(sys.argv[6])
out_path = sys.argv[7]
frames = sys.argv[8:]

y, x = np.indices((height, width), dtype=np.float64)
even_x, even_y = (x + phase_x) % 2 == 0, (y + phase_y) % 2 == 0
color = np.where(even_x & even_y, 0, np.where(~even_x & ~even_y, 2, 1))
shape = (height * scale, width * scale)
result = np.zeros((3, 2) + shape, np.float32)
for c in range(3):
    out, weight = np.zeros(shape, np.float32), np.zeros(shape, np.float32)
    context = np.zeros(shape, np.int32)
    for k in range(0, len(frames), 10):
        data = np.fromfile(frames[k], np.float32).reshape(height, width)
        m = np.array([float(v) for v in frames[k + 1:k + 10]]).reshape(3, 3).T
        w = m[2, 0] * (x + 1) + m[2, 1] * (y + 1) + m[2, 2]
        rx = (m[0, 0] * (x + 1) + m[0, 1] * (y + 1) + m[0, 2]) / w
        ry = (m[1, 0] * (x + 1) + m[1, 1] * (y + 1) + m[1, 2]) / w
        # Reference 1-based centre -> output grid with pixel centres at whole numbers.
        pixmap = np.dstack([scale * (rx - 0.5) - 0.5, scale * (ry - 0.5) - 0.5])
        # The bounds' upper ends are exclusive.
        cdrizzle.tdriz(data, (color == c).astype(np.float32), pixmap, out, weight, context, uniqid=1,
                       xmin=0, xmax=width, ymin=0, ymax=height, scale=1.0, pixfrac=pixfrac,
                       kernel="square", in_units="cps", expscale=1.0, wtscale=1.0, fillstr="0")
    result[c, 0], result[c, 1] = out, weight
result.tofile(out_path)
