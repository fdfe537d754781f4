"""The peer of bench_stars: sep's background and extraction on the same frame.

    stars_sep.py FRAME WIDTH HEIGHT REPEATS
FRAME holds WIDTH x HEIGHT float32 values, rows top first. Prints one line:
"<seconds per background+extract> <seconds per extract> <objects>".
"""
import sys
import time

import numpy as np
import sep


def main(path, width, height, repeats):
    image = np.fromfile(path, dtype="<f4").reshape(height, width).astype(np.float64)
    sep.set_extract_pixstack(10000000)
    whole = extract_only = 0.0
    count = 0
    for _ in range(repeats):
        start = time.perf_counter()
        background = sep.Background(image)
        subtracted = image - background
        middle = time.perf_counter()
        objects = sep.extract(subtracted, 5, err=background.globalrms, minarea=5)
        end = time.perf_counter()
        whole += end - start
        extract_only += end - middle
        count = len(objects)
    print("%.6f %.6f %d" % (whole / repeats, extract_only / repeats, count))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
