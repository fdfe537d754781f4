"""Star lists of real Hubble frames for the star matching tests, made with
independent tools: sep finds the stars, scipy.ndimage makes transformed copies,
astroalign and astropy's WCS give reference transforms.

Positions are written as the image is held in memory (top row first), in FITS
1-based pixels: x = column + 1, y = row from the top + 1.

    star_lists.py transformed DATA OUT   a.txt, b.txt, reference.txt
    star_lists.py real DATA OUT          a.txt, b.txt, reference.txt

reference.txt lines: "NAME m0 ... m8" (a column-major 3 x 3 transform of a.txt's
positions onto b.txt's), or "wcs x y X Y" (a point of frame a and the pixel of the
same sky position in frame b, through the frames' WCS).
"""
import os
import sys

import astroalign
import numpy as np
import scipy.ndimage
import sep
from astropy.io import fits
from astropy.wcs import WCS

FLT = "j8bt06nyq_flt.fits"            # one ACS exposure of 47 Tuc, plain TAN WCS
DRIZZLED = "reference_square_image.fits"  # the same exposure drizzled onto a sky grid


def top_down(data):
    return np.ascontiguousarray(np.nan_to_num(data.astype(np.float64))[::-1])


def extract(image):
    background = sep.Background(image)
    objects = sep.extract(image - background, 10, err=background.globalrms, minarea=5)
    objects = objects[np.argsort(-objects["flux"], kind="stable")]
    return np.stack([objects["x"] + 1, objects["y"] + 1, objects["flux"]], axis=1)


def write_stars(path, stars):
    with open(path, "w") as f:
        for x, y, flux in stars:
            f.write("%.5f %.5f %.4f\n" % (x, y, flux))


def mat3_line(name, m):
    """m: a 3 x 3 row-major matrix acting on (x, y, 1)."""
    values = [m[0, 0], m[1, 0], m[2, 0], m[0, 1], m[1, 1], m[2, 1], m[0, 2], m[1, 2], m[2, 2]]
    return name + " " + " ".join("%.12g" % v for v in values) + "\n"


def transformed(data_dir, out):
    image = top_down(fits.getdata(os.path.join(data_dir, FLT), 1))
    # Shift, 30 degree rotation and 2% scale about the centre, in 1-based pixels.
    angle = np.radians(30.0)
    a = 1.02 * np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
    centre = np.array([512.5, 512.5])
    t1 = centre + np.array([15.25, -8.5]) - a @ centre
    # The same map between 0-based positions, then as scipy's output-to-input map
    # over (row, column) indices.
    t0 = a @ np.ones(2) + t1 - 1
    swap = np.array([[0, 1], [1, 0]])
    inverse = np.linalg.inv(a)
    copy = scipy.ndimage.affine_transform(
        image, swap @ inverse @ swap, offset=-(swap @ inverse @ t0), order=3,
        mode="constant", cval=float(np.median(image)))
    first, second = extract(image), extract(copy)
    write_stars(os.path.join(out, "a.txt"), first)
    write_stars(os.path.join(out, "b.txt"), second)

    applied = np.eye(3)
    applied[:2, :2], applied[:2, 2] = a, t1
    np.random.seed(1)  # astroalign samples with numpy's generator
    similarity, _ = astroalign.find_transform(first[:, :2], second[:, :2])
    with open(os.path.join(out, "reference.txt"), "w") as f:
        f.write(mat3_line("applied", applied))
        f.write(mat3_line("astroalign", similarity.params))


def real(data_dir, out):
    flt = fits.open(os.path.join(data_dir, FLT))
    drizzled = fits.open(os.path.join(data_dir, DRIZZLED))
    write_stars(os.path.join(out, "a.txt"), extract(top_down(flt[1].data)))
    write_stars(os.path.join(out, "b.txt"), extract(top_down(drizzled[1].data)))

    wcs_a, wcs_b = WCS(flt[1].header), WCS(drizzled[1].header)
    height_a, width_a = flt[1].data.shape
    height_b = drizzled[1].data.shape[0]
    points = np.array([(0.5, 0.5), (width_a + 0.5, 0.5), (0.5, height_a + 0.5),
                       (width_a + 0.5, height_a + 0.5), ((width_a + 1) / 2, (height_a + 1) / 2)])
    # FITS counts rows from the bottom: row y from the top is h + 1 - y.
    sky = wcs_a.all_pix2world(np.stack([points[:, 0], height_a + 1 - points[:, 1]], axis=1), 1)
    mapped = wcs_b.all_world2pix(sky, 1)
    with open(os.path.join(out, "reference.txt"), "w") as f:
        for (x, y), (mx, my) in zip(points, mapped):
            f.write("wcs %.6f %.6f %.6f %.6f\n" % (x, y, mx, height_b + 1 - my))


if __name__ == "__main__":
    mode, data_dir, out = sys.argv[1:4]
    {"transformed": transformed, "real": real}[mode](data_dir, out)
