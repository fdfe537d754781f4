# Reference decoding of PNG files with pypng (exact at 16 bits), expanded the way
# the reader expands them: palettes to RGB, transparency chunks to an alpha
# channel, grey below 8 bits scaled to 8 bits (v x 255 / (2^bits - 1)).
# Arguments: output folder, then PNG files. Writes <folder>/<index>.bin: width,
# height, channels and bit depth as little-endian int32, then the samples
# (16-bit little-endian), and <folder>/<index>.icc with the embedded profile
# (empty when there is none) as Pillow reads it.
import os
import struct
import sys

import png
from PIL import Image

out = sys.argv[1]
for index, path in enumerate(sys.argv[2:]):
    reader = png.Reader(filename=path)
    reader.preamble()
    reader.sbit = None  # pypng would shift samples down to the significant bits
    width, height, rows, info = reader.asDirect()
    depth = info["bitdepth"]
    planes = info["planes"]
    values = [v for row in rows for v in row]
    if depth < 8:
        values = [v * 255 // ((1 << depth) - 1) for v in values]
        depth = 8
    with open(os.path.join(out, "%d.bin" % index), "wb") as f:
        f.write(struct.pack("<4i", width, height, planes, depth))
        f.write(struct.pack("<%d%s" % (len(values), "B" if depth == 8 else "H"), *values))
    with Image.open(path) as image:
        icc = image.info.get("icc_profile") or b""
    with open(os.path.join(out, "%d.icc" % index), "wb") as f:
        f.write(icc)
