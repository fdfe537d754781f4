// Shared by the star detection passes: the detection level from the luminance
// quartiles, the grid of peak cells, the 32-byte candidate record: one per cell,
// which "starPeakGather" fills with a peak and "starCandidates" with a candidate,
// then the list "starCandidateOrder" gathers from them and "starFit" reads, and the
// candidates' brightness bins, by which that list takes the brightest.

// The noise sigma of a normal distribution from its lower quartile and median.
float starNoise(vec4 quartiles) {
  return max((quartiles.y - quartiles.x) / 0.67448974, 1e-6);
}

float starDetectionLevel(vec4 quartiles, float thresholdSigma) {
  return quartiles.y + thresholdSigma * starNoise(quartiles);
}

// The eight walk directions, counter-clockwise in image rows (y down) from +x.
const ivec2 kStarDirections[8] = ivec2[8](ivec2(1, 0), ivec2(1, 1), ivec2(0, 1), ivec2(-1, 1),
                                          ivec2(-1, 0), ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1));

// The direction (0-7) nearest to the offset d (not zero), without trigonometry:
// sectors of 45 degrees centred on the directions, split at tan(22.5 degrees).
int starOctant(vec2 d) {
  const float kTan = 0.41421356;
  vec2 a = abs(d);
  if (a.y <= kTan * a.x) return d.x > 0.0 ? 0 : 4;
  if (a.x <= kTan * a.y) return d.y > 0.0 ? 2 : 6;
  if (d.y > 0.0) return d.x > 0.0 ? 1 : 3;
  return d.x > 0.0 ? 7 : 5;
}

// A candidate: the peak pixel; whether it is saturated, and its brightness bin; the
// local background; the level from which pixels are left out of the fit (saturated
// stars only); the first guess of the star's sigma; the fit radius; and how far the
// star reaches in each of the eight directions (in 255ths of the fit radius), which
// keeps the fit off its neighbours.
struct StarCandidate {
  uint packedXY;     // x | y << 16
  uint flags;        // bit 0: saturated; bits 16-28: brightness bin
  float background;
  float clipLevel;
  float sigma0;
  float fitRadius;
  uint reach[2];     // eight bytes, direction k in byte k
};

const uint kStarSaturated = 1u;

// Brightness bins: the smoothed peak's rise above its local background in noise
// sigmas, on a log scale of 256 bins an octave from 1 sigma (bin 0) up to 2^32 sigmas.
const uint kStarBrightnessBins = 8192u;
const float kStarBinsPerOctave = 256.0;

uint starBrightnessBin(float rise, float noise) {
  float octaves = log2(max(rise / noise, 1.0));
  return uint(min(octaves * kStarBinsPerOctave, float(kStarBrightnessBins - 1u)));
}

uint starCandidateBin(StarCandidate c) {
  return c.flags >> 16;
}

// packedXY of a cell holding no peak or no candidate (no image is 65535 wide).
const uint kStarNoPeak = 0xffffffffu;

uint starPackXY(ivec2 p) {
  return uint(p.x) | (uint(p.y) << 16);
}

// The cell of pixel p in the grid of (radius + 1)-pixel cells, row by row.
uint starCellIndex(ivec2 p, int radius, int width) {
  int cell = radius + 1;
  int columns = (width + cell - 1) / cell;
  return uint(p.y / cell) * uint(columns) + uint(p.x / cell);
}
