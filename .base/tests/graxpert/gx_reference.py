#!/usr/bin/env python3
"""Independent numpy figures for the GraXpert host steps. Raw files are little-endian
float32, row by row, channel fastest. Prints one JSON object.

  map RAW OUTDIR   a 240 x 240 RGBA map: its edge padding to 256 x 256 (padded.raw),
                   the per-channel median and median absolute deviation, the
                   normalised padding (normalised.raw), separable Gaussian blurs with
                   mirrored edges of the padding at sigma 10 and 20 (blur10.raw,
                   blur20.raw) and of the central crop at sigma 3 (blur3.raw)
"""
import json
import os
import sys

import numpy as np


def taps(sigma):
    n = int(np.floor(4 * sigma + 0.5))
    if n % 2 == 0:
        n -= 1
    return n


def blur(image, sigma):
    radius = min(taps(sigma) // 2, 64)
    k = np.arange(-radius, radius + 1, dtype=np.float64)
    weights = np.exp(-k * k / (2 * sigma * sigma))
    weights /= weights.sum()
    side = image.shape[0]
    out = image.astype(np.float64)
    for axis in (1, 0):
        pad = [(0, 0)] * 3
        pad[axis] = (radius, radius)
        wide = np.pad(out, pad, mode="reflect")
        acc = np.zeros_like(out)
        for i, w in enumerate(weights):
            acc += w * (wide[:, i:i + side] if axis == 1 else wide[i:i + side, :])
        out = acc
    return out


def write(folder, name, data):
    np.asarray(data, dtype="<f4").tofile(os.path.join(folder, name))


def map_steps(path, folder):
    rgba = np.fromfile(path, dtype="<f4").reshape(240, 240, 4)
    padded = np.pad(rgba[:, :, :3], ((8, 8), (8, 8), (0, 0)), mode="edge").astype(np.float64)
    medians = np.median(padded.reshape(-1, 3), axis=0)
    mads = np.maximum(np.median(np.abs(padded.reshape(-1, 3) - medians), axis=0), 1e-8)
    write(folder, "padded.raw", padded)
    write(folder, "normalised.raw", np.clip((padded - medians) / mads * 0.04, -1, 1))
    write(folder, "blur10.raw", blur(padded, 10))
    write(folder, "blur20.raw", blur(padded, 20))
    write(folder, "blur3.raw", blur(padded[8:248, 8:248], 3))
    return {"median": medians.tolist(), "mad": mads.tolist(),
            "taps": [taps(10), taps(20), taps(3)]}


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "map":
        print(json.dumps(map_steps(*args)))
    else:
        sys.exit("unknown command " + command)
