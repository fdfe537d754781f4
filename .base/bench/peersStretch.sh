#!/usr/bin/env bash
# Whole processes side by side, alternated: `kelvo-probe stretch --auto` (load, the
# automatic fit, the MTF stretch and an 8-bit PNG) of a 6000 x 4000 16-bit sky beside
# siril-cli loading the same file, applying `mtf` with the levels Kelvo fitted and
# saving an 8-bit PNG. Prints the load, then median seconds and peak memory of each.
# Not a test: the figures depend on the machine and its load.
#   bench/peersStretch.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-3}"
probe="$build/bin/kelvo-probe"
command -v siril-cli >/dev/null || { echo "$0: siril-cli is missing (scripts/setup installs it)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A sky with a gradient, noise and stars, so that the fit has a background to find.
/usr/bin/python3 - "$work/sky.fits" <<'PY'
import sys
import numpy as np
from astropy.io import fits
rng = np.random.default_rng(7)
h, w = 4000, 6000
sky = 1200 + 0.02 * np.arange(w)[None, :] + rng.normal(0, 40, size=(h, w))
yy, xx = np.mgrid[-4:5, -4:5]
for y, x, a in zip(rng.integers(4, h - 5, 3000), rng.integers(4, w - 5, 3000), rng.uniform(500, 60000, 3000)):
    sky[y - 4:y + 5, x - 4:x + 5] += a * np.exp(-(yy**2 + xx**2) / 4.5)
fits.PrimaryHDU(np.clip(sky, 0, 65535).astype(np.uint16)).writeto(sys.argv[1])  # BZERO 32768 on disk
PY

# The levels Kelvo fits, for siril's mtf.
levels=$("$probe" stretch "$work/sky.fits" --auto -o "$work/kelvo.png" |
  /usr/bin/python3 -c 'import json, sys; m = json.load(sys.stdin)["settings"]["mtf"]; print(m["black"], m["midtone"], m["white"])')
read -r black midtone white <<< "$levels"
printf 'requires 1.0.0\nload sky.fits\nmtf %s %s %s\nsavepng siril\n' "$black" "$midtone" "$white" > "$work/stretch.ssf"

# shellcheck source=bench/peersRecord.sh
source "$here/bench/peersRecord.sh"

echo "levels: black $black midtone $midtone white $white"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; ++r)); do
  record kelvo "$probe" stretch "$work/sky.fits" --auto -o "$work/kelvo.png"
  record siril siril-cli -d "$work" -s "$work/stretch.ssf"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %12s\n' run "median s" "median MiB"
for name in kelvo siril; do
  s=$(tr ' ' '\n' <<< "${seconds[$name]}" | grep . | median)
  k=$(tr ' ' '\n' <<< "${kilobytes[$name]}" | grep . | median)
  printf '%-8s %10s %12d\n' "$name" "$s" $((k / 1024))
done
