#!/usr/bin/python3
# Frames whose value scale is easily told wrongly, made here and run through one or
# more builds' kelvo-probe beside numpy and siril-cli: float 0-1 darks under
# camera-unit lights, a camera-unit master dark with its bias removed under 0-1 and
# camera-unit lights, constant and smoothed 0-1 master darks under camera-unit lights,
# a camera-unit master dark with amp glow, flat-divided 0-1 nights whose corner stars
# saturated behind vignetting (0 to 3 stops, clear and through haze, short and long
# subs), float 0-1 frames beside camera-unit masters of the same field,
# background-subtracted camera-unit masters and how the display shows quiet ones,
# single 0-1 frames reaching past 2 exported as 16-bit PNG beside their clean frames,
# and single frames of both scales judged alone. Prints one line per case and build.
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
from scipy.ndimage import median_filter, shift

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


def stack(build, folder, lights, darks=(), name="stack", flats=()):
    out = os.path.join(folder, name + ".fit")
    args = ["stack", *lights]
    if darks:
        args += ["--darks", *darks]
    if flats:
        args += ["--flats", *flats]
    code, result, err = probe(build, *args, "-o", out)
    if code != 0 or not os.path.exists(out):
        reason = result.get("error") or err.strip().splitlines()[-1:] or ["?"]
        return None, f"refused: {reason if isinstance(reason, str) else reason[0]}"
    data = fits.getdata(out).astype(np.float64)
    if data.ndim == 3:
        data = data[1]
    return data, f"{result.get('usable')}/{result.get('frames')} stacked"


def centre(image, side=40):
    return float(np.median(image[H // 2 - side // 2:H // 2 + side // 2, W // 2 - side // 2:W // 2 + side // 2]))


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
    stack_beside_siril(folder, builds, lights, f"  {stops} stops{' through haze' if haze else ''}")
    return lights


def stack_beside_siril(folder, builds, lights, title, alone=False):
    """Prints the noise of siril-cli's stack of the lights, then each build's outcome and
    noise, and with `alone` what each build tells of every light alone."""
    peak = max(float(fits.getdata(l).max()) for l in lights)
    theirs = siril_stack(folder, lights)
    line = f"{title} (max {peak:.2f}):"
    if theirs is not None:
        line += f" siril-cli noise {sky_noise(theirs):.5f} of the stars"
    print(line)
    for build in builds:
        data, outcome = stack(build, folder, lights)
        figure = f", noise {sky_noise(data):.5f}" if data is not None else ""
        print(f"    {build}: {outcome}{figure}" + (f"; alone {grounds(build, lights)}" if alone else ""))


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


def grounds(build, paths):
    """What kelvo-probe load tells of each frame alone: "u"/"c" and its ground."""
    told = []
    for path in paths:
        _, result, _ = probe(build, "load", path)
        told.append(f"{'u' if '0-1' in result.get('scale', '') else 'c'}:{result.get('scaleGround', '?')}")
    return " ".join(told)


def two_scales_one_field(folder, builds):
    """Float 0-1 frames (sky 0.10) beside float camera-unit background-subtracted masters
    of the same field (stars to 25 000 units), each frame's noise as listed."""
    for what, noises in (("0-1 noise 0.002, camera 0.1", [0.002] * 4 + [0.1] * 4),
                         ("0-1 noise 0.006, camera 0.18", [0.006] * 4 + [0.18] * 4),
                         ("chain: 0-1 0.002 and 0.02, camera 0.5 and 20", [0.002, 0.002, 0.02, 0.02, 0.5, 0.5, 20, 20])):
        lights = []
        for k, noise in enumerate(noises):
            unit = k < 4
            data = (0.10 + stars(k, 25000 / 65535) if unit else stars(k, 25000)) + rng.normal(0, noise, (H, W))
            lights.append(write(os.path.join(folder, f"s{k}.fit"), data.astype(np.float32)))
        own = np.median(np.mean([fits.getdata(l) for l in lights[:4]], axis=0))
        print(f"  {what}: numpy's stack of the 0-1 frames: median {own:.4f}")
        for build in builds:
            data, outcome = stack(build, folder, lights)
            figure = (f", median {np.median(data):.4f}, negative {100 * np.mean(data < 0):.0f} %"
                      if data is not None else "")
            print(f"    {build}: {outcome}{figure}; alone {grounds(build, lights)}")


def calibrate_truth(lights, dark, flat):
    """numpy's mean of (light - dark) / (flat / its median), each light shifted back by
    its dither onto the first."""
    norm = flat / np.median(flat)
    return np.mean([shift((fits.getdata(l).astype(np.float64) - dark) / norm, (-SHIFTS[k][1], -SHIFTS[k][0]), order=1,
                          mode="nearest") for k, l in enumerate(lights)], axis=0)


def darks_in_light_units(folder, builds):
    """Darks subtracted in the units of their lights: a camera-unit bias-subtracted master
    dark (0.5 +- 0.005, and +- 0.03) under 16-bit lights and under float camera-unit
    bias-subtracted lights; a constant or smoothed float 0-1 master dark under float
    camera-unit lights over a pedestal of 2000. Camera-unit flats of the same vignetting."""
    v = vignette(0.5)
    flats = [write(os.path.join(folder, f"flat{k}.fit"), (20000 * v + rng.normal(0, 40, (H, W))).astype(np.float32))
             for k in range(4)]
    flat = np.mean([fits.getdata(f) for f in flats], axis=0)
    for noise in (0.005, 0.03):
        dark_values = 0.5 + rng.normal(0, noise, (H, W))
        dark = write(os.path.join(folder, f"bias_removed{noise}.fit"), dark_values.astype(np.float32))
        counts = [np.clip(2000 + 500 * v + stars(k, 20000) + rng.normal(0, 30, (H, W)), 0, 65535).astype(np.uint16)
                  for k in range(FRAMES)]
        u16 = [write(os.path.join(folder, f"u16_{k}.fit"), c) for k, c in enumerate(counts)]
        cam = [write(os.path.join(folder, f"b{k}.fit"),
                     (0.5 + 30 * v + stars(k, 3000) + rng.normal(0, 3, (H, W))).astype(np.float32)) for k in range(FRAMES)]
        print(f"  0.5 +- {noise} master dark; numpy under camera lights of sky 30 with the flats: "
              f"centre {centre(calibrate_truth(cam, dark_values, flat)):.3f}")
        for build in builds:
            for what, lights in (("16-bit lights, pedestal 2000", u16), ("camera lights, sky 30", cam)):
                data, outcome = stack(build, folder, lights, [dark])
                line = f"    {build}: {what}: {outcome}"
                if data is not None:
                    flat_data, _ = stack(build, folder, lights, [dark], flats=flats)
                    line += f", median {np.median(data):.4f}, negative {100 * np.mean(data < 0):.0f} %"
                    line += f"; with the flats: centre {centre(flat_data):.3f}" if flat_data is not None else ""
                print(line)
    lights = [write(os.path.join(folder, f"p{k}.fit"),
                    (2000 + 2500 * v + stars(k, 20000) + rng.normal(0, 30, (H, W))).astype(np.float32)) for k in range(FRAMES)]
    for what, dark_unit in (("a constant 0-1 dark of 2000.3 / 65535", np.full((H, W), 2000.3 / 65535)),
                            ("a smoothed 0-1 master dark", (2000.3 + 0.5 * xx / W) / 65535)):
        dark = write(os.path.join(folder, "unit_dark.fit"), dark_unit.astype(np.float32))
        truth = calibrate_truth(lights, dark_unit * 65535, flat)
        print(f"  {what} under camera lights (pedestal 2000, sky 2500); numpy (dark x 65535): "
              f"centre {centre(truth):.1f}, corner/centre {corner_centre(truth):.3f}")
        for build in builds:
            data, outcome = stack(build, folder, lights, [dark], flats=flats)
            figure = f", centre {centre(data):.1f}, corner/centre {corner_centre(data):.3f}" if data is not None else ""
            print(f"    {build}: {outcome}{figure}")


def short_and_long_subs(folder, builds):
    """One float 0-1 night divided by its flat (vignetting to 0.25 in the corners): four
    short subs (noise 0.0002) and four high-ISO long subs (noise 0.015) whose corner
    stars saturated, above 2 after the flat."""
    v = vignette(2.0)
    lights = []
    for k in range(FRAMES):
        long_sub = k >= 4
        sky, peak, noise = (0.08, 4.0, 0.015) if long_sub else (0.01, 0.4, 0.0002)
        raw = v * (sky + stars(k, peak)) + rng.normal(0, noise, (H, W))
        lights.append(write(os.path.join(folder, f"n{k}.fit"), (np.minimum(raw, 1) / v).astype(np.float32)))
    stack_beside_siril(folder, builds, lights, "  vignetting to 0.25", alone=True)


def low_noise_camera_frames(folder, builds):
    """Background-subtracted camera-unit frames of noise 0.002 to 0.009 units with stars
    to 25 000, as the display's Auto shows them beside the same frame + 1000 units."""
    for noise in (0.002, 0.005, 0.009):
        frame = stars(0, 25000) + rng.normal(0, noise, (H, W))
        line = f"  noise {noise}:"
        for build in builds:
            shown = []
            for offset in (0, 1000):
                path = write(os.path.join(folder, f"low{offset}.fit"), (frame + offset).astype(np.float32))
                probe(build, "preview", path, "-o", os.path.join(folder, "shown.png"), "--json")
                grey = png_grey(os.path.join(folder, "shown.png"))
                shown.append(f"{100 * np.mean(grey <= 0.02):.0f} % black, {100 * np.mean(grey >= 0.98):.0f} % white")
            _, result, _ = probe(build, "load", os.path.join(folder, "low0.fit"))
            print(f"{line}\n    {build}: {shown[0]} ({result.get('scale')} by {result.get('scaleGround')}); + 1000: {shown[1]}")
            line = ""


def single_frame_sweep(folder, builds):
    """Single frames on both sides of each rule, each judged alone by kelvo-probe load:
    0-1 lights (sky 0.01 to 0.3, noise 1e-4 to 0.03, flat-divided behind 0 to 3 stops),
    0-1 darks, camera-unit lights and masters (noise 0.002 to 100, stars to 30 000,
    background-subtracted or over a pedestal). Prints the frames judged wrongly."""
    frames = []
    for sky in (0.01, 0.1, 0.3):
        for noise in (1e-4, 1e-3, 0.005, 0.02):
            for stops in (0, 1.5, 3):
                v = vignette(stops)
                raw = v * (sky + stars(0, 0.6)) + rng.normal(0, noise, (H, W))
                frames.append((f"0-1 sky {sky} noise {noise} {stops} stops", np.minimum(raw, 1) / v, "0-1"))
    for noise in (1e-5, 1e-4, 5e-4):
        frames.append((f"0-1 dark noise {noise}", 0.03 + rng.normal(0, noise, (H, W)), "0-1"))
    for noise in (0.002, 0.009, 0.1, 1, 30, 100):
        for peak in (3000, 30000):
            for pedestal in (0, 1000):
                frames.append((f"camera noise {noise} stars {peak} + {pedestal}",
                               pedestal + stars(0, peak) + rng.normal(0, noise, (H, W)), "camera"))
    for noise in (0.1, 1, 10):
        frames.append((f"camera dark noise {noise}", 300 + rng.normal(0, noise, (H, W)), "camera"))
    for build in builds:
        wrong = []
        for what, data, expected in frames:
            path = write(os.path.join(folder, "one.fit"), data.astype(np.float32))
            _, result, _ = probe(build, "load", path)
            told = "0-1" if "0-1" in result.get("scale", "") else "camera"
            if told != expected:
                wrong.append(f"{what} ({result.get('scaleGround')})")
        print(f"  {build}: {len(frames) - len(wrong)} of {len(frames)} judged right" +
              "".join(f"\n    wrong: {w}" for w in wrong))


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
            "two scales of one field": lambda: two_scales_one_field(folder, args.builds),
            "darks in their lights' units": lambda: darks_in_light_units(folder, args.builds),
            "short and long subs of one 0-1 night": lambda: short_and_long_subs(folder, args.builds),
            "low-noise camera frames shown": lambda: low_noise_camera_frames(folder, args.builds),
            "single frames": lambda: single_frame_sweep(folder, args.builds),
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
