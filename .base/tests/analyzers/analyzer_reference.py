#!/usr/bin/env python3
"""Independent reference figures for the analyzer tests: numpy percentiles,
sep.Background, and frames extracted with astropy or dcraw into raw float32 files
(little-endian, row by row, as stored). Each command prints one JSON object.

  extract FITS HDU OUT        an image HDU's pixels
  mosaic RAWFILE OUT          the undemosaiced sensor mosaic of a camera RAW (dcraw -D)
  percentiles RAW W H P...    numpy percentiles (P in [0, 1]) and median of the finite values
  sep RAW W H CELL             sep.Background (64-pixel boxes): its global level and noise,
                              and the median level and noise of the darkest quarter (at
                              least 16) of the CELL x CELL cells of its background map
  photutils RAW W H OUT       photutils Background2D (64-pixel boxes, 3 x 3 median filter,
                              its default sigma-clipped estimator): the map into OUT
"""
import json
import subprocess
import sys

import numpy as np


def load(path, width, height):
    return np.fromfile(path, dtype="<f4").reshape(int(height), int(width))


def extract(path, hdu, out):
    from astropy.io import fits
    data = np.asarray(fits.getdata(path, int(hdu)), dtype=np.float32)
    data.astype("<f4").tofile(out)
    return {"width": int(data.shape[1]), "height": int(data.shape[0])}


def mosaic(path, out):
    pgm = subprocess.run(["dcraw", "-D", "-4", "-t", "0", "-c", path], check=True,
                         capture_output=True).stdout
    # Binary PGM: "P5", width, height, maxval, one whitespace byte, then big-endian samples.
    fields, pos = [], 0
    while len(fields) < 4:
        while pgm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not pgm[pos:pos + 1].isspace():
            pos += 1
        fields.append(pgm[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    data = np.frombuffer(pgm, dtype=">u2", count=width * height, offset=pos).reshape(height, width)
    data.astype("<f4").tofile(out)
    info = subprocess.run(["dcraw", "-i", "-v", path], check=True, capture_output=True,
                          text=True).stdout
    pattern = next(line.split(":", 1)[1].strip() for line in info.splitlines()
                   if line.startswith("Filter pattern"))
    return {"width": width, "height": height, "pattern": pattern.replace("/", "").lower()}


def percentiles(path, width, height, *fractions):
    data = load(path, width, height)
    finite = data[np.isfinite(data)].astype(np.float64)
    return {"min": float(finite.min()), "max": float(finite.max()),
            "median": float(np.median(finite)),
            "percentiles": [float(np.percentile(finite, float(p) * 100)) for p in fractions]}


def background(path, width, height, cell):
    import sep
    data = load(path, width, height).astype(np.float64)
    mask = ~np.isfinite(data)
    data[mask] = 0
    bkg = sep.Background(data, mask=mask, bw=64, bh=64, fw=3, fh=3)
    level_map, noise_map = bkg.back(), bkg.rms()
    cell = int(cell)
    cells = []
    for y in range(0, data.shape[0], cell):
        for x in range(0, data.shape[1], cell):
            cells.append((float(level_map[y:y + cell, x:x + cell].mean()),
                          float(noise_map[y:y + cell, x:x + cell].mean())))
    cells.sort()
    darkest = cells[:min(max(len(cells) // 4, 16), len(cells))]
    return {"level": float(bkg.globalback), "noise": float(bkg.globalrms),
            "darkLevel": float(np.median([c[0] for c in darkest])),
            "darkNoise": float(np.median([c[1] for c in darkest]))}


def photutils_background(path, width, height, out):
    from photutils.background import Background2D
    data = load(path, width, height).astype(np.float64)
    bkg = Background2D(data, (64, 64), filter_size=(3, 3))
    bkg.background.astype("<f4").tofile(out)
    return {"median": float(bkg.background_median)}


def main():
    commands = {"extract": extract, "mosaic": mosaic, "percentiles": percentiles, "sep": background,
                "photutils": photutils_background}
    print(json.dumps(commands[sys.argv[1]](*sys.argv[2:])))


if __name__ == "__main__":
    main()
