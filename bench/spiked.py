"""A crowded 24-megapixel field whose saturated stars carry a reflector's four
diffraction spikes, with the truth to judge a star list by (for stars_crowded.py).

Stars: Gaussian, FWHM 3.53 px, in a Milky Way band across the frame, three times as
many in each fainter magnitude from 100 times the full well down to 5 noise sigmas
(about one in 200 saturated), and a few bright ones 1000 times over it; sky 0.1, noise 0.002, full well 1. Spikes:
on every saturated star, two lines at right angles through it (the first at 20 degrees
from the rows unless told otherwise), as wide as
the star, their light the star's peak times 0.6 falling with the square of the
distance in star sigmas (as a straight vane diffracts), out to a quarter of the noise.
"""
import numpy as np
import sep
from scipy.spatial import cKDTree

WIDTH, HEIGHT = 6000, 4000
SKY, NOISE, FULL_WELL = 0.1, 0.002, 1.0
SIGMA = 1.5
FWHM = 2.35482 * SIGMA
GAIN = 0.6
ANGLE = 20
BRIGHT = 10


def band(rng, count):
    """Star positions in a band across the frame from the top left to the bottom
    right, over a floor."""
    x = rng.uniform(0, WIDTH, 4 * count)
    y = rng.uniform(0, HEIGHT, 4 * count)
    across = (x / WIDTH - y / HEIGHT) * HEIGHT
    keep = rng.uniform(0, 2, x.size) < 1 + np.exp(-0.5 * (across / 900.0) ** 2)
    return x[keep][:count], y[keep][:count]


def render(x, y, amplitude, sigma, half):
    """Gaussian stars (0-based centres, pixel centres at + 0.5) out to `half` pixels."""
    image = np.zeros(WIDTH * HEIGHT)
    offsets = np.arange(-half, half + 1)
    ix, iy = np.floor(x).astype(int), np.floor(y).astype(int)
    for dy in offsets:
        cy = iy + dy
        index, light = [], []
        for dx in offsets:
            cx = ix + dx
            inside = (cx >= 0) & (cx < WIDTH) & (cy >= 0) & (cy < HEIGHT)
            r2 = (cx + 0.5 - x) ** 2 + (cy + 0.5 - y) ** 2
            index.append((cy * WIDTH + cx)[inside])
            light.append((amplitude * np.exp(-r2 / (2 * sigma * sigma)))[inside])
        image += np.bincount(np.concatenate(index), np.concatenate(light), WIDTH * HEIGHT)
    return image.reshape(HEIGHT, WIDTH)


def _spike(dx, dy, amplitude, angle, beyond_core):
    light = np.zeros_like(dx)
    for arm in (angle, angle + np.pi / 2):
        along = np.abs(dx * np.cos(arm) + dy * np.sin(arm))
        across = -dx * np.sin(arm) + dy * np.cos(arm)
        near = np.abs(across) < 6 * SIGMA
        if beyond_core:
            near &= along >= 3 * SIGMA
        falloff = SIGMA / np.maximum(along[near], SIGMA)
        light[near] += amplitude * GAIN * falloff ** 2 * np.exp(-across[near] ** 2 / (2 * SIGMA ** 2))
    return light


class Field:
    def __init__(self, count, spikes, seed, angle=ANGLE):
        rng = np.random.default_rng(seed)
        x, y = band(rng, count)
        span = 2.5 * np.log10(100 / 0.01)
        magnitude = np.log10(1 + rng.uniform(0, 1, count) * (10 ** (0.48 * span) - 1)) / 0.48
        amplitude = 100 * 10 ** (-0.4 * magnitude)
        amplitude[:BRIGHT] = 1000
        self.x, self.y, self.amplitude = x, y, amplitude

        image = render(x, y, amplitude, SIGMA, 12)
        # The spikes' light beyond the cores, where a star kept is a piece of a spike.
        self.spikes = np.zeros((HEIGHT, WIDTH), np.float32)
        if spikes:
            for sx, sy, a in zip(x, y, amplitude):
                if a + SKY < FULL_WELL:
                    continue
                reach = int(SIGMA * np.sqrt(a * GAIN / (0.25 * NOISE))) + 1
                x0, x1 = max(int(sx) - reach, 0), min(int(sx) + reach + 1, WIDTH)
                y0, y1 = max(int(sy) - reach, 0), min(int(sy) + reach + 1, HEIGHT)
                gx, gy = np.meshgrid(np.arange(x0, x1) + 0.5 - sx, np.arange(y0, y1) + 0.5 - sy)
                image[y0:y1, x0:x1] += _spike(gx, gy, a, np.radians(angle), False)
                self.spikes[y0:y1, x0:x1] += _spike(gx, gy, a, np.radians(angle), True)
        image += SKY + rng.normal(0, NOISE, (HEIGHT, WIDTH))
        self.image = np.minimum(image, FULL_WELL).astype(np.float32)

    def star_light(self, px, py):
        """The stars' light at 0-based pixel centres."""
        light = np.zeros(len(px))
        near = cKDTree(np.column_stack([self.x, self.y])).query_ball_point(np.column_stack([px + 0.5, py + 0.5]), 8)
        for k, members in enumerate(near):
            m = np.array(members, int)
            r2 = (self.x[m] - px[k] - 0.5) ** 2 + (self.y[m] - py[k] - 0.5) ** 2
            light[k] = np.sum(self.amplitude[m] * np.exp(-r2 / (2 * SIGMA ** 2)))
        return light

    def spike_pieces(self, x, y):
        """Stars (1-based pixels) where a spike stands 50 noise sigmas over the sky and
        outshines every star."""
        px = np.clip(np.rint(x).astype(int) - 1, 0, WIDTH - 1)
        py = np.clip(np.rint(y).astype(int) - 1, 0, HEIGHT - 1)
        spike = self.spikes[py, px]
        bright = spike >= 50 * NOISE
        return int(np.sum(spike[bright] > self.star_light(px[bright], py[bright])))


def sep_ranked(image):
    """sep's objects at 5 sigma, the background-subtracted image, and the objects'
    order by the flux within 3 pixels of their centres, brightest first: in a crowded
    field an object's own flux takes in its neighbours."""
    data = image.astype(np.float64)
    sep.set_extract_pixstack(50000000)
    sep.set_sub_object_limit(4096)
    background = sep.Background(data)
    subtracted = data - background
    objects = sep.extract(subtracted, 5, err=background.globalrms, minarea=5)
    flux, _, _ = sep.sum_circle(subtracted, objects["x"], objects["y"], 3.0)
    return objects, subtracted, np.argsort(-flux, kind="stable")


def sep_brightest(image, count):
    """sep's brightest objects (0-based x, y) and the median FWHM (twice the
    half-light radius) of its brightest unsaturated ones."""
    objects, subtracted, order = sep_ranked(image)
    x, y = objects["x"][order[:count]], objects["y"][order[:count]]
    unsaturated = order[objects["peak"][order] + SKY < 0.9 * FULL_WELL][:count]
    radius, _ = sep.flux_radius(subtracted, objects["x"][unsaturated], objects["y"][unsaturated],
                                6 * objects["a"][unsaturated], 0.5, subpix=5)
    return x, y, float(np.median(2 * radius))
