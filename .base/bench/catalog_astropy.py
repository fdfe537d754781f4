"""The peer of bench_catalog: astropy's fast tab-separated reader on the same files.

    catalog_astropy.py CACHE_FILE GAIA_REPLY REPEATS
CACHE_FILE is a star cache file (a version line, then ten tab-separated fields per
star); GAIA_REPLY a Gaia TAP reply with its header line. Prints one line:
"<seconds per cache read+sort+cap> <seconds per reply read> <reply rows>".
"""
import sys
import time

import numpy as np
from astropy.io import ascii

# The tenth field (the object type) is empty for Gaia stars, and the reader strips the
# tab before it as trailing white space.
CACHE_NAMES = ["id", "ra", "dec", "mag", "r", "g", "b", "kind", "origin"]


def read_cache(path):
    table = ascii.read(path, format="fast_no_header", delimiter="\t", data_start=1, names=CACHE_NAMES)
    order = np.argsort(table["mag"], kind="stable")[:400]
    return table[order]


def main(cache, reply, repeats):
    start = time.perf_counter()
    for _ in range(repeats):
        read_cache(cache)
    middle = time.perf_counter()
    rows = 0
    for _ in range(repeats):
        rows = len(ascii.read(reply, format="fast_tab"))
    end = time.perf_counter()
    print("%.6f %.6f %d" % ((middle - start) / repeats, (end - middle) / repeats, rows))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
