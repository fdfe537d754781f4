#!/usr/bin/env bash
# Whole processes side by side, alternated: `kelvo-probe stack` (register and kappa-sigma
# stack with RCD) of 20 raw RGGB frames of 2000 x 2000 (stars, dithers, a small turn)
# beside siril-cli converting them with -debayer, registering and stacking with
# "rej s 3 3" (with -nonorm, siril 1.0.6 refuses these frames: "input images have
# different precision"). Prints the load, the median seconds and peak memory of each, and
# Kelvo's split between registration and integration. With "masters" both also build a
# master dark and a master flat from 10 darks and 10 flats and calibrate the lights
# with them (siril: convert, stack the masters, preprocess, register, stack). CPUS
# (for example 0,1) runs both on those processors only (taskset).
# Not a test: the figures depend on the machine and its load.
#   bench/peersStack.sh [BUILD_DIR] [ROUNDS] [SIDE] [CPUS|all] [masters]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-3}"
side="${3:-2000}"
cpus="${4:-all}"
masters="${5:-}"
pin=()
[[ "$cpus" == all ]] || pin=(taskset -c "$cpus")
probe="$build/bin/kelvo-probe"
command -v siril-cli >/dev/null || { echo "$0: siril-cli is missing (scripts/setup installs it)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lights" "$work/darks" "$work/flats" "$work/home"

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

calibration=()
if [[ "$masters" == masters ]]; then
  /usr/bin/python3 - "$work" "$side" <<'PY'
import sys
import numpy as np
from astropy.io import fits
rng = np.random.default_rng(5)
n = int(sys.argv[2])
yy, xx = np.mgrid[0:n, 0:n]
vignette = 1 - 0.2 * (((xx - n / 2) ** 2 + (yy - n / 2) ** 2) / (n / 2) ** 2)
for k in range(10):
    for kind, frame in (("dark", 300 + rng.normal(0, 10, size=(n, n))), ("flat", 20000 * vignette + rng.normal(0, 100, size=(n, n)))):
        hdu = fits.PrimaryHDU(np.clip(frame, 0, 65535).astype(np.uint16))
        hdu.header["BAYERPAT"] = "RGGB"
        hdu.header["ROWORDER"] = "TOP-DOWN"
        hdu.writeto(f"{sys.argv[1]}/{kind}s/{kind[0]}{k + 1:02d}.fit")
PY
  calibration=(--darks "$work"/darks/d*.fit --flats "$work"/flats/f*.fit)
  cat > "$work/stack.ssf" <<'SSF'
requires 1.0.0
cd darks
convert d -out=../sdark
cd ../sdark
stack d_ rej s 3 3 -nonorm -out=../master_dark
cd ../flats
convert f -out=../sflat
cd ../sflat
stack f_ rej s 3 3 -norm=mul -out=../master_flat
cd ../lights
convert l -out=../seq
cd ../seq
preprocess l_ -dark=../master_dark -flat=../master_flat -cfa -debayer
register pp_l_
stack r_pp_l_ rej s 3 3 -out=../siril
SSF
else
  printf 'requires 1.0.0\ncd lights\nconvert l -debayer -out=../seq\ncd ../seq\nregister l_\nstack r_l_ rej s 3 3 -out=../siril\n' \
    > "$work/stack.ssf"
fi

# shellcheck source=bench/peersRecord.sh
source "$here/bench/peersRecord.sh"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; ++r)); do
  rm -rf "$work/seq" "$work/sdark" "$work/sflat" "$work"/master_*.fit
  record kelvo "${pin[@]}" "$probe" stack "$work"/lights/l*.fit "${calibration[@]}" -o "$work/kelvo.fit"
  # siril-cli keeps its settings under HOME: a HOME of its own, with none.
  record siril env HOME="$work/home" "${pin[@]}" siril-cli -d "$work" -s "$work/stack.ssf"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
"${pin[@]}" "$probe" stack "$work"/lights/l*.fit "${calibration[@]}" -o "$work/kelvo.fit" |
  /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin); print("kelvo split: register %.2f s, integrate %.2f s, usable %d of %d" % (r["registerSeconds"], r["integrateSeconds"], r["usable"], r["frames"]))'
printf '%-8s %10s %12s\n' run "median s" "median MiB"
for name in kelvo siril; do
  s=$(tr ' ' '\n' <<< "${seconds[$name]}" | grep . | median)
  k=$(tr ' ' '\n' <<< "${kilobytes[$name]}" | grep . | median)
  printf '%-8s %10s %12d\n' "$name" "$s" $((k / 1024))
done
