"""References for the star detector's tests on real frames, made with independent
tools: sep finds the stars, photutils fits their widths, astropy's WCS gives sky
positions.

Positions are FITS 1-based pixels of the image as held in memory (top row first):
x = column + 1, y = row from the top + 1.

    star_references.py frame FITS OUT
        OUT/image.f32      the first extension's pixels, top row first, float32
        OUT/size.txt       "width height"
        OUT/sep.txt        "x y flux" per star, brightest first
        OUT/photutils.txt  "x y fwhm" of unsaturated stars, from a Gaussian PRF fit
    star_references.py sep FITS HDU MINAREA OUT
        OUT                "x y flux" per object sep finds in image HDU (at least
                           MINAREA pixels), brightest first
    star_references.py grey IMAGE WIDTH HEIGHT OUT
        OUT                "x y flux" per object sep finds at 5 sigma in IMAGE
                           (WIDTH x HEIGHT float32, rows top first), brightest first
                           by the flux in 3 pixels of its centre: in a crowded
                           field an object's own flux takes in its neighbours
    star_references.py sky FITS HDU HEIGHT STARS OUT
        OUT                "ra dec" in degrees for each "x y" line of STARS, through
                           the WCS of header HDU of FITS, for an image HEIGHT rows high
"""
import sys
import warnings

import numpy as np
import sep
from astropy.io import fits
from astropy.table import Table
from astropy.wcs import WCS


def top_down(data):
    return np.ascontiguousarray(np.nan_to_num(data.astype(np.float64))[::-1])


def extract(image, out, minarea=5):
    background = sep.Background(image)
    objects = sep.extract(image - background, 10, err=background.globalrms, minarea=minarea)
    objects = objects[np.argsort(-objects["flux"], kind="stable")]
    with open(out, "w") as f:
        for o in objects:
            f.write("%.5f %.5f %.4f\n" % (o["x"] + 1, o["y"] + 1, o["flux"]))
    return background, objects


def crowded(image, out):
    background = sep.Background(image)
    subtracted = image - background
    sep.set_extract_pixstack(10000000)
    objects = sep.extract(subtracted, 5, err=background.globalrms, minarea=5)
    flux, _, _ = sep.sum_circle(subtracted, objects["x"], objects["y"], 3.0)
    order = np.argsort(-flux, kind="stable")
    with open(out, "w") as f:
        for k in order:
            f.write("%.5f %.5f %.4f\n" % (objects["x"][k] + 1, objects["y"][k] + 1, flux[k]))


def frame(path, out):
    from photutils.psf import BasicPSFPhotometry, DAOGroup, IntegratedGaussianPRF

    image = top_down(fits.getdata(path, 1))
    height, width = image.shape
    image.astype("<f4").tofile(out + "/image.f32")
    with open(out + "/size.txt", "w") as f:
        f.write("%d %d\n" % (width, height))

    background, objects = extract(image, out + "/sep.txt")

    # Clean, unsaturated stars below the brightest: widths from photutils' Gaussian fit.
    chosen = objects[(objects["peak"] < 0.3 * objects["peak"].max()) & (objects["flag"] == 0)][:100]
    model = IntegratedGaussianPRF(sigma=1.0)
    model.sigma.fixed = False
    guesses = Table({"x_0": chosen["x"], "y_0": chosen["y"], "flux_0": chosen["flux"]})
    photometry = BasicPSFPhotometry(group_maker=DAOGroup(2.0), bkg_estimator=None,
                                    psf_model=model, fitshape=(11, 11), aperture_radius=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = photometry(image=image - background.back(), init_guesses=guesses)
    with open(out + "/photutils.txt", "w") as f:
        for row in fitted:
            f.write("%.5f %.5f %.5f\n" % (row["x_fit"] + 1, row["y_fit"] + 1,
                                          2.35482 * row["sigma_fit"]))


def sky(path, hdu, height, stars, out):
    header = fits.getheader(path, hdu)
    xy = np.loadtxt(stars, ndmin=2)
    # FITS counts rows from the bottom: row y from the top is height + 1 - y.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a header-only solution has no image axes
        wcs = WCS(header)
    radec = wcs.all_pix2world(np.stack([xy[:, 0], height + 1 - xy[:, 1]], axis=1), 1)
    np.savetxt(out, radec, fmt="%.10f")


if __name__ == "__main__":
    if sys.argv[1] == "frame":
        frame(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "grey":
        width, height = int(sys.argv[3]), int(sys.argv[4])
        grey = np.fromfile(sys.argv[2], dtype="<f4").reshape(height, width).astype(np.float64)
        crowded(grey, sys.argv[5])
    elif sys.argv[1] == "sep":
        extract(top_down(fits.getdata(sys.argv[2], int(sys.argv[3]))), sys.argv[5],
                int(sys.argv[4]))
    else:
        sky(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
