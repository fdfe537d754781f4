#!/usr/bin/python3
# Frames whose value scale the bright end of their structure tells wrongly, made here
# and run through one or more builds' kelvo-probe beside numpy and siril-cli: float 0-1
# darks under camera-unit lights, a camera-unit master dark with its bias removed under
# 0-1 lights, a camera-unit master dark with amp glow, flat-divided 0-1 nights whose
# corner stars saturated behind vignetting (0 to 3 stops, clear and through haze),
# background-subtracted camera-unit masters, and single 0-1 frames reaching past 2
# exported as 16-bit PNG beside their clean frames. Prints one line per case and build.
# Not a test: it shows the figures before and after a change.
#   bench/scaleCases.py BUILD_DIR [BUILD_DIR...] [--only NAME]
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import png
from astropy.io import fits
from scipy.ndimage import median_filter

W, H, FRAMES = 480, 360, 8
rng = np.random.default_rng(83)
STARS = np.column_stack([rng.uniform(20, W - 20, 70), rng.uniform(20, H - 20, 70), np.exp(rng.uniform(0, np.log(40), 70))])
DENSE = np.column_stack([rng.uniform(20, W - 20, 300), rng.uniform(20, H - 20, 300), np.exp(rng.uniform(0, np.log(40), 300))])
SHIFTS = [(0.0, 0.0)] + [tuple(rng.uniform(-4, 4, 2)) for _ in range(FRAMES - 1)]
yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
RADIUS = ((xx - W / 2) ** 2 + (yy - H / 2) ** 2) / ((W / 2) ** 2 + (H / 2) ** 2)


def stars(k, peak, contrast=1.0, field=STARS, sigma=1.4):
    """The star field of frame k, its brightest star `peak`; a contrast below 1 brings
    the faint stars nearer the brightest."""
    dx, dy = SHIFTS[k]
    image = np.zeros((H, W))
    top = field[:, 2].max()
    for x, y, f in field:
        image += peak * (f / top) ** contrast * np.exp(-((xx - x - dx) ** 2 + (yy - y - dy) ** 2) / (2 * sigma ** 2))
    return image


def vignette(stops):
    return 2.0 ** (-stops * RADIUS)


def write(path, data):
    hdu = fits.PrimaryHDU(data)
    hdu.header["ROWORDER"] = "TOP-DOWN"
    hdu.writeto(path, overwrite=True)
    return path


def probe(build, *args):
    run = subprocess.run([os.path.join(build, "bin", "kelvo-probe"), *args], capture_output=True, text=True)
    try:
        out = json.loads(run.stdout) if run.stdout.strip() else {}
    except json.JSONDecodeError:
        out = {}
    return run.returncode, out, run.stderr


def stack(build, folder, lights, darks=(), name="stack"):
    out = os.path.join(folder, name + ".fit")
    args = ["stack", *lights]
    if darks:
        args += ["--darks", *darks]
    code, result, err = probe(build, *args, "-o", out)
    if code != 0 or not os.path.exists(out):
        reason = result.get("error") or err.strip().splitlines()[-1:] or ["?"]
        return None, f"refused: {reason if isinstance(reason, str) else reason[0]}"
    data = fits.getdata(out).astype(np.float64)
    if data.ndim == 3:
        data = data[1]
    return data, f"{result.get('usable')}/{result.get('frames')} stacked"


def corner_centre(image, margin=40, side=40):
    centre = np.median(image[H // 2 - side // 2:H // 2 + side // 2, W // 2 - side // 2:W // 2 + side // 2])
    corner = np.median(image[margin:margin + side, margin:margin + side])
    return corner / centre


def sky_noise(image):
    """Sky noise over the middle half relative to the stars, as
    tests/nodes/stacker/sky_noise.py measures it: stacks in other units compare."""
    middle = image[H // 4:3 * H // 4, W // 4:3 * W // 4]
    residual = middle - median_filter(middle, size=7)
    sigma = 1.4826 * np.median(np.abs(residual - np.median(residual)))
    return sigma / (np.percentile(middle, 99.9) - np.median(middle))


def siril_stack(folder, lights):
    work = os.path.join(folder, "siril")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "lights"))
    os.makedirs(os.path.join(work, "home"))
    for i, light in enumerate(lights):
        shutil.copy(light, os.path.join(work, "lights", f"l{i + 1:02d}.fit"))
    script = "requires 1.0.0\ncd lights\nconvert l -out=../seq\ncd ../seq\nregister l_\nstack r_l_ rej s 3 3 -norm=addscale -out=../siril\n"
    with open(os.path.join(work, "s.ssf"), "w") as f:
        f.write(script)
    run = subprocess.run(["siril-cli", "-d", work, "-s", os.path.join(work, "s.ssf")], capture_output=True, text=True,
                         env=dict(os.environ, HOME=os.path.join(work, "home")))
    path = os.path.join(work, "siril.fit")
    if run.returncode != 0 or not os.path.exists(path):
        return None
    data = fits.getdata(path).astype(np.float64)
    return data[1] if data.ndim == 3 else data


def camera_lights_unit_darks(folder, builds):
    """Float camera-unit lights over a dark of 1976 ADU, float 0-1 darks of it."""
    current = 1976 + rng.normal(0, 3, (H, W))
    lights = []
    for k in range(FRAMES):
        light = current + 2500 * vignette(0.5) + stars(k, 20000) + rng.normal(0, 30, (H, W))
        lights.append(write(os.path.join(folder, f"l{k}.fit"), light.astype(np.float32)))
    singles = [(current + rng.normal(0, 10, (H, W))) / 65535 for _ in range(FRAMES)]
    darks = [write(os.path.join(folder, f"d{k}.fit"), d.astype(np.float32)) for k, d in enumerate(singles)]
    master = write(os.path.join(folder, "master.fit"), np.mean(singles, axis=0).astype(np.float32))
    truth = np.mean([fits.getdata(l) - np.mean(singles, axis=0) * 65535 for l in lights], axis=0)
    print(f"  numpy (light - dark x 65535): corner/centre {corner_centre(truth):.3f}")
    for build in builds:
        for what, d in (("8 darks", darks), ("master", [master])):
            data, outcome = stack(build, folder, lights, d)
            figure = f", corner/centre {corner_centre(data):.3f}, median {np.median(data):.1f}" if data is not None else ""
            print(f"  {build}: {what}: {outcome}{figure}")


def bias_removed_master_dark(folder, builds):
    """A camera-unit master dark with its bias removed (0.5 +- 0.1, and +- 0.02) under
    16-bit and 0-1 lights."""
    counts = [np.clip(2000 + stars(k, 60000) + rng.normal(0, 30, (H, W)), 0, 65535) for k in range(FRAMES)]
    for noise in (0.1, 0.02):
        master = write(os.path.join(folder, "master.fit"), (0.5 + rng.normal(0, noise, (H, W))).astype(np.float32))
        for kind in ("u16", "f32unit"):
            lights = []
            for k, c in enumerate(counts):
                data = c.astype(np.uint16) if kind == "u16" else (np.round(c) / 65535).astype(np.float32)
                lights.append(write(os.path.join(folder, f"{kind}{k}.fit"), data))
            for build in builds:
                data, outcome = stack(build, folder, lights, [master])
                figure = (f", median {np.median(data):.4f}, negative {100 * np.mean(data < 0):.0f} %"
                          if data is not None else "")
                print(f"  {build}: 0.5 +- {noise} under {kind} lights: {outcome}{figure}")


def amp_glow_master(folder, builds):
    """A camera-unit master dark with amp glow (0.15 to 1.75 ADU, 40 hot pixels, noise
    0.08), its eight single darks, and the same with 1000 ADU added."""
    corner = np.hypot(xx - W, yy - H)
    glow = 0.15 + 1.6 * np.exp(-corner / 60)
    hot = np.zeros((H, W))
    hot.flat[rng.choice(H * W, 40, replace=False)] = rng.uniform(50, 500, 40)
    for offset in (0, 1000):
        singles = [glow + hot + offset + rng.normal(0, 0.08 * np.sqrt(FRAMES), (H, W)) for _ in range(FRAMES)]
        master_values = np.mean(singles, axis=0)
        darks = [write(os.path.join(folder, f"d{offset}_{k}.fit"), d.astype(np.float32)) for k, d in enumerate(singles)]
        master = write(os.path.join(folder, f"master{offset}.fit"), master_values.astype(np.float32))
        lights = []
        for k in range(FRAMES):
            light = glow + hot + offset + 300 * vignette(0.3) + stars(k, 8000) + rng.normal(0, 8, (H, W))
            lights.append(write(os.path.join(folder, f"l{offset}_{k}.fit"), light.astype(np.float32)))
        truth = np.median(fits.getdata(lights[0]) - master_values)
        glow_truth = np.median((fits.getdata(lights[0]) - master_values)[H - 30:H - 5, W - 30:W - 5])
        print(f"  numpy (light 1 - master), +{offset}: median {truth:.2f}, glow corner {glow_truth:.2f}")
        for build in builds:
            for what, d in (("8 darks", darks), ("master", [master])):
                data, outcome = stack(build, folder, lights, d)
                figure = (f", median {np.median(data):.2f}, glow corner {np.median(data[H - 30:H - 5, W - 30:W - 5]):.2f}"
                          if data is not None else "")
                print(f"  {build}: +{offset} {what}: {outcome}{figure}")


def flat_divided_night(folder, builds, stops, haze):
    """Float 0-1 lights divided by their flat, stars saturated before it behind
    vignetting of `stops`; with haze, five of eight frames under a brighter sky."""
    v = vignette(stops)
    lights = []
    for k in range(FRAMES):
        hazy = haze and k >= 3
        raw = v * ((0.12 if hazy else 0.05) + stars(k, 1.2 if hazy else 4)) + rng.normal(0, 0.003, (H, W))
        lights.append(write(os.path.join(folder, f"v{k}.fit"), (np.minimum(raw, 1) / v).astype(np.float32)))
    peak = max(float(fits.getdata(l).max()) for l in lights)
    theirs = siril_stack(folder, lights)
    line = f"  {stops} stops{' through haze' if haze else ''} (max {peak:.2f}):"
    if theirs is not None:
        line += f" siril-cli noise {sky_noise(theirs):.5f} of the stars"
    print(line)
    for build in builds:
        data, outcome = stack(build, folder, lights)
        figure = f", noise {sky_noise(data):.5f}" if data is not None else ""
        print(f"    {build}: {outcome}{figure}")
    return lights


def background_subtracted_masters(folder, builds):
    """Camera-unit masters with their background subtracted: noise 0.1, the brightest
    star from 1.2 to 1.9 (eroded peaks on both sides of 2)."""
    lights = [write(os.path.join(folder, f"m{k}.fit"),
                    (stars(k, 1.2 + k / 10, 0.3, DENSE, 2.0) + rng.normal(0, 0.1, (H, W))).astype(np.float32))
              for k in range(FRAMES)]
    for build in builds:
        data, outcome = stack(build, folder, lights)
        figure = f", noise {sky_noise(data):.5f}" if data is not None else ""
        shown = []
        for light in lights:
            code, result, _ = probe(build, "preview", light, "-o", os.path.join(folder, "shown.png"), "--json")
            grey = png_grey(os.path.join(folder, "shown.png"))
            shown.append((100 * np.mean(grey <= 0.02), 100 * np.mean(grey >= 0.98)))
        worst = max(shown, key=lambda s: s[0] + s[1])
        print(f"  {build}: {outcome}{figure}; displayed worst {worst[0]:.0f} % black, {worst[1]:.0f} % white")


def png_grey(path):
    """The grey of a 16-bit PNG, in [0, 1]."""
    width, height, rows, info = png.Reader(filename=path).asDirect()
    image = np.array([list(r) for r in rows], dtype=np.float64).reshape(height, width, info["planes"])
    return image[:, :, :3].mean(axis=2) / (2 ** info["bitdepth"] - 1)


def png_median(path):
    return float(np.median(png_grey(path)))


def exports(folder, builds, night):
    """Single 0-1 frames reaching past 2, exported as 16-bit PNG beside their clean frames."""
    sky = 0.05 + rng.normal(0, 0.002, (H, W))
    field = sky + stars(0, 0.6)
    cases = {}
    core = field + 2.95 * np.exp(-((xx - W / 2) ** 2 + (yy - H / 2) ** 2) / (2 * 14 ** 2))
    cases["HDR core to 3.0"] = core
    v = vignette(2.0)
    raw = v * (0.05 + stars(0, 4)) + rng.normal(0, 0.003, (H, W))
    cases["saturated corner stars"] = np.minimum(raw, 1) / v
    few = field.copy()
    few.flat[rng.choice(H * W, int(0.0004 * H * W) + 1, replace=False)] = 2.5
    cases["0.04 % above 2"] = few
    columns = field.copy()
    columns[:, 200:203] /= 0.02
    cases["three dead flat columns"] = columns
    spot = field.copy()
    spot[150:159, 250:259] /= 0.01
    cases["9 x 9 dead flat spot"] = spot
    for build in builds:
        code, _, err = probe(build, "stack", *night, "-o", os.path.join(folder, "night.fit"))
        if code == 0:
            cases[f"{build}'s own stack of a vignetted night"] = fits.getdata(os.path.join(folder, "night.fit"))
    for what, frame in cases.items():
        frame = np.asarray(frame, dtype=np.float32)
        above = 100 * np.mean(frame > 2)
        clean = np.minimum(frame, 1)
        write(os.path.join(folder, "frame.fit"), frame)
        write(os.path.join(folder, "clean.fit"), clean)
        line = f"  {what} (max {frame.max():.2f}, {above:.3f} % above 2):"
        for build in builds:
            probe(build, "export", os.path.join(folder, "frame.fit"), os.path.join(folder, "frame.png"), "png", "16")
            probe(build, "export", os.path.join(folder, "clean.fit"), os.path.join(folder, "clean.png"), "png", "16")
            line += f"\n    {build}: median {png_median(os.path.join(folder, 'frame.png')):.4f} against clean {png_median(os.path.join(folder, 'clean.png')):.4f}"
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--only")
    args = parser.parse_args()
    folder = tempfile.mkdtemp()
    try:
        runs = {
            "unit darks under camera lights": lambda: camera_lights_unit_darks(folder, args.builds),
            "bias-removed camera master dark": lambda: bias_removed_master_dark(folder, args.builds),
            "amp-glow camera master dark": lambda: amp_glow_master(folder, args.builds),
            "flat-divided 0-1 nights": lambda: [flat_divided_night(folder, args.builds, s, h)
                                                for s in (0, 1.7, 2.3, 3) for h in (False, True)],
            "background-subtracted camera masters": lambda: background_subtracted_masters(folder, args.builds),
            "exports": lambda: exports(folder, args.builds, flat_divided_night(folder, [], 2.3, False)),
        }
        for name, run in runs.items():
            if args.only and args.only not in name:
                continue
            print(name)
            sys.stdout.flush()
            run()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
