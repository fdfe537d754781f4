"""Crowded fields beside sep: how many of sep's brightest stars the detector keeps and
how its stars spread over the frame; then crowded fields whose saturated stars carry
a reflector's four diffraction spikes, against the truth they were rendered from.
Not a test: prints figures for people.

    stars_crowded.py WORK PROBE [PROBE ...]

For 60 000 and 200 000 stars on a 6000 x 4000 frame (a Milky Way band across it,
stars from a luminosity function rising to the faint end, a few saturated), writes
WORK/crowdedN.fits (rows top first), runs sep at 5 sigma on the same pixels and
`PROBE stars` of each kelvo-probe, and prints for each: sep's count, the stars kept,
those in the bottom 28 % of the rows and in each quarter of the frame, and how many
of sep's brightest 2000 the kept stars hold (nearest within 1.5 pixels). sep's
objects are ranked by the flux within 3 pixels of their centres: in a crowded field
an object's own flux takes in its neighbours.

The spiked fields (6000 x 4000, FWHM 3.53: 350 000 stars with spikes at 0, 10, 20 and 45
degrees from the rows and without, 100 000 stars with spikes at 20 degrees and
without; spiked.py tells how they are made) give for each probe: the stars
kept, those that are pieces of spikes (where a spike stands 50 noise sigmas over the
sky and outshines every star), the median FWHM of the stars kept and the detection's
frame FWHM beside the true one, and the same for sep's brightest 2000 (its FWHM twice
the half-light radius of its brightest 2000 unsaturated objects).
"""
import json
import subprocess
import sys

import numpy as np
from astropy.io import fits
from scipy.spatial import cKDTree

import spiked

WIDTH, HEIGHT = 6000, 4000
SKY, NOISE = 0.1, 0.002
BRIGHTEST = 2000


def field(count, seed):
    rng = np.random.default_rng(seed)
    x, y = spiked.band(rng, count)
    # Magnitudes 0-3.5 with three times as many stars per magnitude fainter: the
    # faintest peak at 24 noise sigmas, the brightest few saturated; one FWHM, 2.4.
    magnitude = np.log10(1 + rng.uniform(0, 1, count) * (10 ** (0.48 * 3.5) - 1)) / 0.48
    amplitude = 1.2 * 10 ** (-0.4 * magnitude)
    image = spiked.render(x, y, amplitude, 1.0, 7) + SKY + rng.normal(0, NOISE, (HEIGHT, WIDTH))
    return np.minimum(image, 1.0).astype(np.float32)


def sep_brightest(image):
    objects, _, order = spiked.sep_ranked(image)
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


def crowding(work, probes):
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


def spikes(work, probes, angles=(0, 10, 20, 45)):
    fields = [(350000, angle) for angle in angles] + [(350000, None), (100000, spiked.ANGLE), (100000, None)]
    for count, angle in fields:
        truth = spiked.Field(count, angle is not None, seed=35, angle=angle or 0)
        path = "%s/spiked%d%s.fits" % (work, count, "-clean" if angle is None else "-%d" % angle)
        hdu = fits.PrimaryHDU(truth.image)
        hdu.header["ROWORDER"] = "TOP-DOWN"
        hdu.writeto(path, overwrite=True)
        print("%d stars %s, true FWHM %.2f:"
              % (count, "without spikes" if angle is None else "spikes at %d degrees" % angle, spiked.FWHM))
        x, y, width = spiked.sep_brightest(truth.image, BRIGHTEST)
        print("  sep: brightest %d, spike pieces %d, FWHM %.2f"
              % (len(x), truth.spike_pieces(x + 1, y + 1), width))
        for probe in probes:
            out = json.loads(subprocess.run([probe, "stars", path], check=True, capture_output=True,
                                            text=True).stdout)
            stars = out["stars"]
            sx = np.array([s["x"] for s in stars])
            sy = np.array([s["y"] for s in stars])
            frame = out.get("fwhm")
            print("  %s: kept %d, spike pieces %d, median FWHM of the kept %.2f, frame FWHM %s"
                  % (probe, len(stars), truth.spike_pieces(sx, sy),
                     np.median([s["fwhm"] for s in stars]), "%.2f" % frame if frame else "-"))


def main(work, probes):
    crowding(work, probes)
    spikes(work, probes)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
