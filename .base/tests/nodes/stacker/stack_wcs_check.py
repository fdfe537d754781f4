"""Reads a stack's WCS with astropy and prints the largest distance, in stack pixels,
between where it puts sky points and where the reference frame's TAN WCS puts them on
the stack's grid: stack pixel s of a grid `scale` times finer, moved by the bias, lies
at reference pixel (s - 0.5) / scale + 0.5 + bias (FITS 1-based, rows as in memory:
top row first; a file without ROWORDER = 'TOP-DOWN' holds them bottom-up).
   stack_wcs_check.py STACK CRVAL1 CRVAL2 CRPIX1 CRPIX2 CD1_1 CD1_2 CD2_1 CD2_2 BIASX BIASY SCALE"""
import sys

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS

path = sys.argv[1]
crval1, crval2, crpix1, crpix2, cd11, cd12, cd21, cd22, bx, by, scale = map(float, sys.argv[2:13])
header = fits.getheader(path)
height = header["NAXIS2"]
width = header["NAXIS1"]
top_down = str(header.get("ROWORDER", "")).strip().upper() == "TOP-DOWN"
stack = WCS(header, naxis=2)

reference = WCS(naxis=2)
reference.wcs.ctype = ["RA---TAN", "DEC--TAN"]
reference.wcs.crval = [crval1, crval2]
reference.wcs.crpix = [crpix1, crpix2]
reference.wcs.cd = np.array([[cd11, cd12], [cd21, cd22]])

xs, ys = np.meshgrid(np.linspace(5, width - 5, 9), np.linspace(5, height - 5, 9))
xs, ys = xs.ravel(), ys.ravel()
ra, dec = reference.all_pix2world((xs - 0.5) / scale + 0.5 + bx, (ys - 0.5) / scale + 0.5 + by, 1)
fx, fy = stack.all_world2pix(ra, dec, 1)
if not top_down:
    fy = height + 1 - fy
print(repr(float(np.max(np.hypot(fx - xs, fy - ys)))))
