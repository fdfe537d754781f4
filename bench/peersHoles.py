#!/usr/bin/python3
"""Flat photosites without light, through `kelvo-probe stack`, beside numpy and
siril-cli: frames of 512 x 512 made here (stars, noise, vignetting), stacked with flats
that have dead photosites, a cut-off readout or an all-sky camera's mask. Prints one
figure per line; run it with two builds to compare them.

    bench/peersHoles.py [BUILD_DIR]

Not a test: it shows figures, the tests hold the rules.
  block     40 x 60 block at 1 ADU (or 1e-6) in every float flat, 8 dithered float
            lights of sky 0.032: the stack's largest value over the block and how many
            pixels lie above 100 x the sky.
  rows      ten zero rows in one flat of three (RGGB, 16-bit), 6 lights that were not
            dithered: those rows of the stack over the clean flats' stack (kappa-sigma
            of grey float frames, RCD, drizzle 1x), and siril-cli's master over its clean
            master ("stack rej s 3 3 -norm=mul").
  dead      0.05 % of RGGB photosites at 0 in every flat, 6 lights: pixels without data
            (0) in the stack with RCD and drizzle 1x, in all and for each dead photosite,
            not dithered and dithered +-12 px, beside the fewest lights numpy finds data
            in at any pixel.
  allsky    a float master flat at 0 outside an image circle (58 % of the frame), 6
            lights: refused or the circle's median over numpy's light / (flat / median
            of the flat's light).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

N = 512
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "build")
PROBE = os.path.join(BUILD, "bin", "kelvo-probe")


def stars(rng, count=250):
    return np.column_stack([rng.uniform(20, N - 20, count), rng.uniform(20, N - 20, count),
                            rng.uniform(0.02, 0.6, count)])


def render(field, dx, dy, sigma=1.4):
    image = np.zeros((N, N))
    yy, xx = np.mgrid[-6:7, -6:7]
    for x, y, flux in field:
        px, py = x + dx, y + dy
        ix, iy = int(round(px)), int(round(py))
        if 7 <= ix < N - 7 and 7 <= iy < N - 7:
            image[iy - 6:iy + 7, ix - 6:ix + 7] += flux * np.exp(-((xx + ix - px) ** 2 + (yy + iy - py) ** 2) / (2 * sigma ** 2))
    return image


def vignette(corner):
    yy, xx = np.mgrid[0:N, 0:N]
    return 1 - (1 - corner) * ((xx - N / 2) ** 2 + (yy - N / 2) ** 2) / (2 * (N / 2) ** 2)


def write(path, data, bayer=False, ushort=False):
    header = fits.Header()
    header["ROWORDER"] = "TOP-DOWN"
    if bayer:
        header["BAYERPAT"] = "RGGB"
    if ushort:
        data = np.clip(np.round(data * 65535), 0, 65535).astype(np.uint16)
    else:
        data = data.astype(np.float32)
    fits.PrimaryHDU(data, header).writeto(path, overwrite=True)
    return path


def stack(lights, flats, debayer, out):
    """The stack (channels first) or None, and the probe's complaint."""
    run = subprocess.run([PROBE, "stack", *lights, "--flats", *flats, "--debayer", debayer, "-o", out],
                         capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(out):
        lines = [line for line in run.stderr.splitlines() if line.strip()]
        return None, lines[-1] if lines else "exit %d" % run.returncode
    data = fits.getdata(out).astype(np.float64)
    # The stack's rows go up, as FITS rows do; the frames here were written top-down.
    data = (data if data.ndim == 3 else data[None])[:, ::-1, :]
    return data, ""


def lights(work, name, rng, field, dithers, shape, sky, noise, bayer=False, ushort=False):
    paths = []
    for k, (dx, dy) in enumerate(dithers):
        frame = (sky + render(field, dx, dy)) * shape + rng.normal(0, noise, (N, N))
        paths.append(write(os.path.join(work, "%s%d.fit" % (name, k)), frame, bayer, ushort))
    return paths


def flats(work, name, rng, shape, spoil, bayer=False, ushort=False, count=3):
    """`count` flats at 0.46 of shape with noise; spoil(k, frame) changes frame k."""
    paths = []
    for k in range(count):
        frame = 0.46 * shape + rng.normal(0, 0.002, (N, N))
        if spoil:
            spoil(k, frame)
        paths.append(write(os.path.join(work, "%s%d.fit" % (name, k)), frame, bayer, ushort))
    return paths


def block(work):
    rng = np.random.default_rng(1)
    field, shape = stars(rng), vignette(0.6)
    dithers = [(0, 0)] + [tuple(rng.integers(-10, 11, 2)) for _ in range(7)]
    light = lights(work, "bl", rng, field, dithers, shape, 0.032, 0.002)
    clean, _ = stack(light, flats(work, "bfc", rng, shape, None), "rcd", os.path.join(work, "bc.fit"))
    for label, value in (("1 ADU", 1 / 65535), ("1e-6", 1e-6)):
        def spoil(_, frame):
            frame[200:240, 300:360] = value
        got, why = stack(light, flats(work, "bfd", rng, shape, spoil), "rcd", os.path.join(work, "bd.fit"))
        if got is None:
            print("block %s: refused: %s" % (label, why))
            continue
        sky = np.median(clean[0])
        # The block's place on the stack, as far as the dithers move it.
        near = np.zeros((N, N), bool)
        near[190:250, 290:370] = True
        data = near & (got[0] != 0) & (clean[0] != 0)
        print("block %s: stack max %.4g, sky %.4f, %d pixels above 100 x sky; over the clean flats' stack where "
              "the block was: median %.4f, %d pixels without data" %
              (label, got[0].max(), sky, int((got[0] > 100 * sky).sum()), np.median(got[0][data] / clean[0][data]),
               int((got[0] == 0).sum())))


def rows(work):
    rng = np.random.default_rng(2)
    field, shape = stars(rng), vignette(0.7)

    def cut(k, frame):
        if k == 1:
            frame[200:210] = 0
    ratios = []
    for debayer, bayer in (("grey kappa-sigma", False), ("rcd", True), ("drizzle1", True)):
        light = lights(work, "rl", rng, field, [(0, 0)] * 6, shape, 0.03, 0.0015, bayer, bayer)
        mode = "rcd" if debayer.startswith("grey") else debayer
        clean, _ = stack(light, flats(work, "rfc", rng, shape, None, bayer, bayer), mode, os.path.join(work, "rc.fit"))
        got, why = stack(light, flats(work, "rfd", rng, shape, cut, bayer, bayer), mode, os.path.join(work, "rd.fit"))
        if got is None or clean is None:
            print("rows %s: refused: %s" % (debayer, why))
            continue
        ratio = np.median(got[:, 200:210, 20:-20] / clean[:, 200:210, 20:-20])
        ratios.append("%s %.3f" % (debayer, ratio))
    print("rows: the cut rows of the stack over the clean stack: " + ", ".join(ratios))
    if not shutil.which("siril-cli"):
        return
    masters = {}
    for name, spoil in (("clean", None), ("cut", cut)):
        folder = os.path.join(work, "siril-" + name)
        os.makedirs(folder)
        flats(folder, "f", np.random.default_rng(3), shape, spoil, False, False)
        home = os.path.join(folder, "home")
        with open(os.path.join(folder, "s.ssf"), "w") as script:
            script.write("requires 1.0.0\nsetext fit\nset32bits\nsetcompress 0\nconvert f -out=seq\ncd seq\n"
                         "stack f_ rej s 3 3 -norm=mul -out=../master\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        subprocess.run(["siril-cli", "-d", folder, "-s", os.path.join(folder, "s.ssf")], capture_output=True,
                       env=env, cwd=folder)
        path = os.path.join(folder, "master.fit")
        masters[name] = fits.getdata(path).astype(np.float64) if os.path.exists(path) else None
    if masters["clean"] is not None and masters["cut"] is not None:
        print("rows: siril-cli's master over its clean master in the cut rows: %.3f" %
              np.median(masters["cut"][200:210] / masters["clean"][200:210]))


def dead(work):
    rng = np.random.default_rng(4)
    field, shape = stars(rng), vignette(0.7)
    holes = rng.random((N, N)) < 0.0005

    def spoil(_, frame):
        frame[holes] = 0
    flat = flats(work, "df", rng, shape, spoil, True, True)
    print("dead: %d dead photosites" % int(holes.sum()))
    for label, dithers in (("not dithered", [(0, 0)] * 6),
                           ("dithered", [(0, 0)] + [tuple(rng.integers(-12, 13, 2)) for _ in range(5)])):
        light = lights(work, "dl", rng, field, dithers, shape, 0.03, 0.0015, True, True)
        # Each output pixel of frame 0's grid gets data from the lights whose dead
        # photosites miss it; the stack's grid is some light's, so the border is left out.
        covered = np.zeros((N, N), int)
        for dx, dy in dithers:
            covered += ~np.roll(np.roll(holes, -dy, 0), -dx, 1)
        inner = covered[16:-16, 16:-16]
        figures = []
        for debayer in ("rcd", "drizzle1"):
            got, why = stack(light, flat, debayer, os.path.join(work, "dd.fit"))
            if got is None:
                figures.append("%s refused: %s" % (debayer, why))
                continue
            empty = int((got == 0).any(axis=0).sum())
            figures.append("%s %d pixels without data (%.2f %%, %.2f a dead photosite)" %
                           (debayer, empty, 100.0 * empty / (N * N), empty / holes.sum()))
        print("dead, %s: %s; numpy: %d pixels without data, the others from %d-6 lights" %
              (label, ", ".join(figures), int((covered == 0).sum()), inner[inner > 0].min()))


def allsky(work):
    rng = np.random.default_rng(5)
    field = stars(rng, 120)
    yy, xx = np.mgrid[0:N, 0:N]
    inside = (xx - N / 2) ** 2 + (yy - N / 2) ** 2 <= (0.42 * N * N / np.pi)
    shape = np.where(inside, vignette(0.5), 0.0)
    light = [write(os.path.join(work, "al%d.fit" % k),
                   (0.05 + render(field, 0, 0)) * shape + rng.normal(0, 0.001, (N, N)))
             for k in range(6)]
    flat = np.where(inside, 0.46 * vignette(0.5) + rng.normal(0, 0.001, (N, N)), 0.0)
    path = write(os.path.join(work, "aflat.fit"), flat)
    got, why = stack(light, [path], "rcd", os.path.join(work, "as.fit"))
    if got is None:
        print("allsky: refused: %s" % why)
        return
    mean = np.mean([fits.getdata(p).astype(np.float64) for p in light], axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        want = mean / (flat / np.median(flat[flat > 0]))
    core = inside & ((xx - N / 2) ** 2 + (yy - N / 2) ** 2 <= (0.9 * 0.42 * N * N / np.pi))
    print("allsky: the stack over numpy in the circle: median %.4f; %d pixels without data outside it" %
          (np.median(got[0][core] / want[core]), int(((got[0] == 0) & ~inside).sum())))


def main():
    print("build: %s" % BUILD)
    for case in (block, rows, dead, allsky):
        work = tempfile.mkdtemp()
        try:
            case(work)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
