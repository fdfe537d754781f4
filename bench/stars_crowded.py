"""Crowded fields beside sep: how many of sep's brightest stars the detector keeps and
how its stars spread over the frame. Not a test: prints figures for people.

    stars_crowded.py WORK PROBE [PROBE ...]

For 60 000 and 200 000 stars on a 6000 x 4000 frame (a Milky Way band across it,
stars from a luminosity function rising to the faint end, a few saturated), writes
WORK/crowdedN.fits (rows top first), runs sep at 5 sigma on the same pixels and
`PROBE stars` of each kelvo-probe, and prints for each: sep's count, the stars kept,
those in the bottom 28 % of the rows and in each quarter of the frame, and how many
of sep's brightest 2000 the kept stars hold (nearest within 1.5 pixels). sep's
objects are ranked by the flux within 3 pixels of their centres: in a crowded field
an object's own flux takes in its neighbours.
"""
import json
import subprocess
import sys

import numpy as np
import sep
from astropy.io import fits
from scipy.spatial import cKDTree

WIDTH, HEIGHT = 6000, 4000
SKY, NOISE = 0.1, 0.002
BRIGHTEST = 2000


def field(count, seed):
    rng = np.random.default_rng(seed)
    # A band across the frame from the top left to the bottom right, over a floor.
    x = rng.uniform(0, WIDTH, 4 * count)
    y = rng.uniform(0, HEIGHT, 4 * count)
    across = (x / WIDTH - y / HEIGHT) * HEIGHT
    density = 1 + np.exp(-0.5 * (across / 900.0) ** 2)
    keep = rng.uniform(0, 2, x.size) < density
    x, y = x[keep][:count], y[keep][:count]
    # Magnitudes 0-3.5 with three times as many stars per magnitude fainter: the
    # faintest peak at 24 noise sigmas, the brightest few saturated; one FWHM, 2.4.
    magnitude = np.log10(1 + rng.uniform(0, 1, count) * (10 ** (0.48 * 3.5) - 1)) / 0.48
    amplitude = 1.2 * 10 ** (-0.4 * magnitude)
    sigma = 1.0

    image = np.zeros(WIDTH * HEIGHT)
    offsets = np.arange(-7, 8)
    ix, iy = np.floor(x).astype(int), np.floor(y).astype(int)
    for dy in offsets:
        cy = iy + dy
        index, light = [], []
        for dx in offsets:
            cx = ix + dx
            inside = (cx >= 0) & (cx < WIDTH) & (cy >= 0) & (cy < HEIGHT)
            r2 = (cx + 0.5 - x) ** 2 + (cy + 0.5 - y) ** 2
            index.append((cy * WIDTH + cx)[inside])
            light.append((amplitude * np.exp(-r2 / (2 * sigma * sigma)))[inside])
        image += np.bincount(np.concatenate(index), np.concatenate(light), WIDTH * HEIGHT)
    image = image.reshape(HEIGHT, WIDTH) + SKY + rng.normal(0, NOISE, (HEIGHT, WIDTH))
    return np.minimum(image, 1.0).astype(np.float32)


def sep_brightest(image):
    data = image.astype(np.float64)
    sep.set_extract_pixstack(50000000)
    sep.set_sub_object_limit(4096)
    background = sep.Background(data)
    subtracted = data - background
    objects = sep.extract(subtracted, 5, err=background.globalrms, minarea=5)
    flux, _, _ = sep.sum_circle(subtracted, objects["x"], objects["y"], 3.0)
    order = np.argsort(-flux, kind="stable")
    # 1-based pixels of the image as held, top row first.
    return len(objects), np.column_stack([objects["x"][order] + 1, objects["y"][order] + 1])


def figures(stars, reference):
    xy = np.array([[s["x"], s["y"]] for s in stars]).reshape(-1, 2)
    bottom = int(np.sum(xy[:, 1] > 0.72 * HEIGHT + 0.5))
    quarters = [int(np.sum((xy[:, 1] > q * HEIGHT / 4 + 0.5) & (xy[:, 1] <= (q + 1) * HEIGHT / 4 + 0.5)))
                for q in range(4)]
    held = 0
    if len(xy):
        distance, _ = cKDTree(xy).query(reference[:BRIGHTEST])
        held = int(np.sum(distance <= 1.5))
    return len(xy), bottom, quarters, held


def main(work, probes):
    for count, seed in ((60000, 6), (200000, 20)):
        image = field(count, seed)
        path = "%s/crowded%d.fits" % (work, count)
        hdu = fits.PrimaryHDU(image)
        hdu.header["ROWORDER"] = "TOP-DOWN"
        hdu.writeto(path, overwrite=True)
        found, reference = sep_brightest(image)
        low = int(np.sum(reference[:BRIGHTEST, 1] > 0.72 * HEIGHT + 0.5))
        print("%d stars: sep finds %d at 5 sigma, %d of its brightest %d in the bottom 28%%"
              % (count, found, low, BRIGHTEST))
        for probe in probes:
            out = subprocess.run([probe, "stars", path], check=True, capture_output=True, text=True)
            kept, bottom, quarters, held = figures(json.loads(out.stdout)["stars"], reference)
            print("  %s: kept %d, bottom 28%% %d, quarters from the top %s, of sep's brightest %d: %d"
                  % (probe, kept, bottom, quarters, BRIGHTEST, held))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
