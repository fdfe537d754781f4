#!/usr/bin/env bash
# Whole-process timings of kelvo-probe beside the peer programs, alternating runs on the
# same files, medians of wall time and peak memory (/usr/bin/time):
#   FITS: `kelvo-probe load` of a 6000 x 4000 16-bit frame (load, read back, means)
#         beside build/bin/cfitsio-read (the file into floats), and the Vulkan
#         start-up floor (`kelvo-probe load` of a 16 x 16 frame);
#   export: `kelvo-probe export` of that frame as PNG 16-bit and FITS 32-bit beside
#         siril-cli loading it and writing it with `savepng` and `save` (memory peer;
#         the in-process writers beside OpenCV and cfitsio are in bench_export);
#   CR2:  `kelvo-probe load` (decode, RCD) beside rawtherapee-cli (RCD, 32-bit TIFF);
#   solve: `kelvo-probe solve` beside astap_cli on the same 2000 x 1500 field at 2"/px
#         and the same synthetic database (build/bin/solve-fixture), hinted within
#         0.1 degrees, 5 degree search radius; also the median in-process solve time;
#   hinted: `kelvo-probe solve` without a database folder (the application's hinted
#         solve, reading the database installed in its data folder) beside astap_cli
#         on the same field and database, hinted 3.7 degrees off, 5 degree search
#         radius; also the spiral cells each tried (ASTAP prints the rings it reached);
#   square: the same on a 2000 x 2000 field hinted 1 degree off.
# Star detection and the in-process FITS comparison run in bench_stars and
# bench_frameLoad. The machine's load average is printed first and last.
#   bench/peers.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
probe="$build/bin/kelvo-probe"
cfitsio="$build/bin/cfitsio-read"
cr2="$here/.cache/testdata/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from astropy.io import fits
rng = np.random.default_rng(7)
for name, (h, w) in {"frame.fits": (4000, 6000), "floor.fits": (16, 16)}.items():
    data = rng.integers(0, 65536, size=(h, w), dtype=np.uint16)
    fits.PrimaryHDU(data).writeto(f"{sys.argv[1]}/{name}")  # BZERO 32768 on disk
PY
printf '[RAW Bayer]\nMethod=rcd\n' > "$work/rcd.pp3"
printf 'requires 1.0.0\nload frame\nsavepng siril-out\n' > "$work/png.ssf"
printf 'requires 1.0.0\nload frame\nsave siril-out\n' > "$work/fits.ssf"
printf 'requires 1.0.0\nload frame\n' > "$work/load.ssf"
"$build/bin/solve-fixture" "$work/solve"
field="$work/solve/field.fits"
db="$work/solve/db"
"$build/bin/solve-fixture" "$work/hinted" 3.7
read -r hint_ra hint_dec < "$work/hinted/hint.txt"
hint_hours=$(/usr/bin/python3 -c "print($hint_ra / 15)")
hint_spd=$(/usr/bin/python3 -c "print($hint_dec + 90)")
"$build/bin/solve-fixture" "$work/square" 1 --field 2000 2000 2
read -r square_ra square_dec < "$work/square/hint.txt"
square_hours=$(/usr/bin/python3 -c "print($square_ra / 15)")
square_spd=$(/usr/bin/python3 -c "print($square_dec + 90)")
for case in hinted square; do
  mkdir -p "$work/$case/data/Kelvo/astap_catalog"
  cp -l "$work/$case/db"/d05_* "$work/$case/data/Kelvo/astap_catalog/"
done

# shellcheck source=bench/peersRecord.sh
source "$here/bench/peersRecord.sh"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; ++r)); do
  record probe-fits "$probe" load "$work/frame.fits"
  record cfitsio "$cfitsio" "$work/frame.fits"
  record probe-floor "$probe" load "$work/floor.fits"
  record siril-load siril-cli -d "$work" -s "$work/load.ssf"
  record probe-png16 "$probe" export "$work/frame.fits" "$work/out.png" png 16
  record siril-png siril-cli -d "$work" -s "$work/png.ssf"
  record probe-fits32 "$probe" export "$work/frame.fits" "$work/out.fits" fits 32
  record siril-fits siril-cli -d "$work" -s "$work/fits.ssf"
  rm -f "$work/out.png" "$work/out.fits" "$work"/siril-out.*
  record probe-cr2 "$probe" load "$cr2"
  record rawtherapee env HOME="$work" rawtherapee-cli -q -Y -p "$work/rcd.pp3" -t -b32 -o "$work/out.tif" -c "$cr2"
  record probe-solve "$probe" solve "$field" 150.07 30.06 2 5 "$db"
  record astap-solve astap_cli -f "$field" -d "$db" -ra 10.0046667 -spd 120.06 -fov 0.8333 -r 5
  "$probe" solve "$field" 150.07 30.06 2 5 "$db" |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["diagnostics"]["seconds"])' >> "$work/inside.txt"
  record probe-hinted env XDG_DATA_HOME="$work/hinted/data" "$probe" solve "$work/hinted/field.fits" \
    "$hint_ra" "$hint_dec" 2 5
  record astap-hinted astap_cli -f "$work/hinted/field.fits" -d "$work/hinted/db" -ra "$hint_hours" \
    -spd "$hint_spd" -fov 0.8333 -r 5
  record probe-square env XDG_DATA_HOME="$work/square/data" "$probe" solve "$work/square/field.fits" \
    "$square_ra" "$square_dec" 2 5
  record astap-square astap_cli -f "$work/square/field.fits" -d "$work/square/db" -ra "$square_hours" \
    -spd "$square_spd" -fov 1.1111 -r 5
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-12s %10s %12s\n' run "median s" "median MiB"
for name in probe-fits cfitsio probe-floor siril-load probe-png16 siril-png probe-fits32 siril-fits probe-cr2 rawtherapee probe-solve astap-solve probe-hinted astap-hinted probe-square astap-square; do
  s=$(tr ' ' '\n' <<< "${seconds[$name]}" | grep . | median)
  k=$(tr ' ' '\n' <<< "${kilobytes[$name]}" | grep . | median)
  printf '%-12s %10s %12d\n' "$name" "$s" $((k / 1024))
done
echo "solve in process (median s): $(median < "$work/inside.txt")"
echo "hinted, kelvo: $(env XDG_DATA_HOME="$work/hinted/data" "$probe" solve "$work/hinted/field.fits" \
  "$hint_ra" "$hint_dec" 2 5 | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["diagnostics"]["summary"])')"
echo "hinted, astap: $(astap_cli -f "$work/hinted/field.fits" -d "$work/hinted/db" -ra "$hint_hours" \
  -spd "$hint_spd" -fov 0.8333 -r 5 2>&1 | grep -E '^[0-9]+d,|Solved in' | tr '\n' ' ')"
