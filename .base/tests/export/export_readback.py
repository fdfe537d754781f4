# Reads an exported file back with readers independent of Kelvo's writers: pypng for
# PNG (exact at 16 bits), Pillow for JPEG, tifffile for TIFF (after libtiff's tiffcp
# has undone the compression, as tifffile alone cannot decode LZW here) and astropy
# for FITS. Arguments: the file, its kind (png, jpeg, tiff or fits), an output file.
# Writes the samples as little-endian float64, rows top to bottom, channels
# interleaved, and the embedded ICC profile (empty when none) to <output>.icc. Prints
# "width height channels bits kind" with kind "uint" or "float".
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np

path, kind, out = sys.argv[1], sys.argv[2], sys.argv[3]
icc = b""
if kind == "png":
    import png
    from PIL import Image

    reader = png.Reader(filename=path)
    width, height, rows, info = reader.asDirect()
    data = np.array([list(r) for r in rows], dtype=np.float64).reshape(height, width, info["planes"])
    bits, sample = info["bitdepth"], "uint"
    with Image.open(path) as image:
        icc = image.info.get("icc_profile") or b""
elif kind == "jpeg":
    from PIL import Image

    with Image.open(path) as image:
        icc = image.info.get("icc_profile") or b""
        data = np.asarray(image.convert("RGB"), dtype=np.float64)
    bits, sample = 8, "uint"
elif kind == "tiff":
    import tifffile

    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.tif")
        subprocess.run(["tiffcp", "-c", "none", path, plain], check=True)
        with tifffile.TiffFile(plain) as tif:
            page = tif.pages[0]
            data = page.asarray().astype(np.float64)
            bits = page.bitspersample
            sample = "float" if page.sampleformat == 3 else "uint"
            tag = page.tags.get(34675)  # InterColorProfile
            icc = bytes(tag.value) if tag is not None else b""
elif kind == "fits":
    from astropy.io import fits

    warnings.simplefilter("error")
    with fits.open(path) as hdus:
        hdus.verify("exception")
        planes = np.asarray(hdus[0].data, dtype=np.float64)  # (channels, rows, columns), bottom row first
        if planes.ndim == 2:  # one grey plane
            data = planes[::-1, :]
        else:
            data = np.transpose(planes[:, ::-1, :], (1, 2, 0))
        bits, sample = abs(hdus[0].header["BITPIX"]), "float"
else:
    sys.exit("unknown kind " + kind)

if data.ndim == 2:
    data = data[:, :, None]
np.ascontiguousarray(data, dtype="<f8").tofile(out)
with open(out + ".icc", "wb") as f:
    f.write(icc)
print(data.shape[1], data.shape[0], data.shape[2], bits, sample)
