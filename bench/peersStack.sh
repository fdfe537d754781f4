#!/usr/bin/env bash
# Whole processes side by side, alternated: `kelvo-probe stack` (register and kappa-sigma
# stack with RCD) of 20 raw RGGB frames of 2000 x 2000 (stars, dithers, a small turn)
# beside siril-cli converting them with -debayer, registering and stacking with
# "rej s 3 3" (with -nonorm, siril 1.0.6 refuses these frames: "input images have
# different precision"). Prints the load, the median seconds and peak memory of each, and
# Kelvo's split between registration and integration.
# Not a test: the figures depend on the machine and its load.
#   bench/peersStack.sh [BUILD_DIR] [ROUNDS] [SIDE]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-3}"
side="${3:-2000}"
probe="$build/bin/kelvo-probe"
command -v siril-cli >/dev/null || { echo "$0: siril-cli is missing (scripts/setup installs it)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lights"

/usr/bin/python3 - "$work/lights" "$side" <<'PY'
import sys
import numpy as np
from astropy.io import fits
rng = np.random.default_rng(3)
n = int(sys.argv[2])
stars = np.column_stack([rng.uniform(30, n - 30, 1500), rng.uniform(30, n - 30, 1500), rng.uniform(2000, 40000, 1500)])
yy, xx = np.mgrid[-5:6, -5:6]
for k in range(20):
    a = np.radians(0.2 * (k % 3))
    dx, dy = rng.uniform(-8, 8, 2)
    c, s = np.cos(a), np.sin(a)
    frame = 1200 + rng.normal(0, 30, size=(n, n))
    for x, y, f in stars:
        px = c * (x - n / 2) - s * (y - n / 2) + n / 2 + dx
        py = s * (x - n / 2) + c * (y - n / 2) + n / 2 + dy
        ix, iy = int(px), int(py)
        if 6 <= ix < n - 6 and 6 <= iy < n - 6:
            frame[iy - 5:iy + 6, ix - 5:ix + 6] += f / 11.3 * np.exp(-((xx + ix - px) ** 2 + (yy + iy - py) ** 2) / 3.6)
    hdu = fits.PrimaryHDU(np.clip(frame, 0, 65535).astype(np.uint16))
    hdu.header["BAYERPAT"] = "RGGB"
    hdu.header["ROWORDER"] = "TOP-DOWN"
    hdu.writeto(f"{sys.argv[1]}/l{k + 1:02d}.fit")
PY

printf 'requires 1.0.0\nconvert l -debayer -out=seq\ncd seq\nregister l_\nstack r_l_ rej s 3 3 -out=../siril\n' \
  > "$work/lights/stack.ssf"

# shellcheck source=bench/peersRecord.sh
source "$here/bench/peersRecord.sh"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; ++r)); do
  rm -rf "$work/lights/seq"
  record kelvo "$probe" stack "$work"/lights/l*.fit -o "$work/kelvo.fit"
  record siril siril-cli -d "$work/lights" -s "$work/lights/stack.ssf"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$probe" stack "$work"/lights/l*.fit -o "$work/kelvo.fit" |
  /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin); print("kelvo split: register %.2f s, integrate %.2f s, usable %d of %d" % (r["registerSeconds"], r["integrateSeconds"], r["usable"], r["frames"]))'
printf '%-8s %10s %12s\n' run "median s" "median MiB"
for name in kelvo siril; do
  s=$(tr ' ' '\n' <<< "${seconds[$name]}" | grep . | median)
  k=$(tr ' ' '\n' <<< "${kilobytes[$name]}" | grep . | median)
  printf '%-8s %10s %12d\n' "$name" "$s" $((k / 1024))
done
