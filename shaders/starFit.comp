#version 450
// One fit record per candidate: an elliptical Gaussian on a constant background,
// fitted by Levenberg-Marquardt to the luminance pixels of the candidate's region
// (its fit radius, cut by its reach towards neighbours, saturated pixels left out).
// Values are scaled to the candidate's background and height so the normal
// equations stay well conditioned in single precision.
//
// A candidate elongated along a line whose light goes on beyond its own extent, on
// both sides, is a piece of that line (a diffraction spike, a satellite trail) or a
// star the line outshines, and is rejected.
//
// Record: x, y (FITS pixels: the top-left pixel's centre is (1, 1)), flux (the
// Gaussian's integral), fwhm along the wide and the narrow axis, fitExtra (the wide
// axis' angle from +x towards +y, radians), rankNumerator (the flux error the frame's
// noise gives over the star's area, so rankNumerator / flux is 1 / SNR), fitted,
// accepted, then background and amplitude, and the flags (kStarFitSaturated,
// kStarFitOnLine) with the iterations above them.
#include "starCommon.glsl"

layout(local_size_x = 64) in;

struct StarFitRecord {
  float x;
  float y;
  float flux;
  float fwhm;
  float fwhmMinor;
  float fitExtra;
  float rankNumerator;
  uint fitted;
  uint accepted;
  float background;
  float amplitude;
  uint flags;
};

const uint kStarFitSaturated = 1u;
const uint kStarFitOnLine = 2u;

layout(binding = 0, r32f) uniform readonly image2D u_mono;
layout(std430, binding = 1) readonly buffer Counter { uint count; } u_counter;
layout(std430, binding = 2) readonly buffer Candidates { StarCandidate candidates[]; } u_candidates;
layout(std430, binding = 3) writeonly buffer Fits { StarFitRecord fits[]; } u_fits;
layout(std430, binding = 4) readonly buffer Stats { vec4 quartiles; } u_stats;
layout(binding = 5) uniform Params {
  int width;
  int height;
  int maxOut;
  float thresholdSigma;
  int isColor;
  float blurSigma;  // of u_smooth
};
layout(binding = 6, r32f) uniform readonly image2D u_smooth;

// cfaLuma's bilinear interpolation widens a star by this variance (pixels squared,
// per axis): the red and blue estimates by 1/2, green by 1/4, averaged over the
// Bayer cell and weighted as the luminance weighs them.
const float kMosaicVariance = 0.2126 * 0.5 + 0.7152 * 0.25 + 0.0722 * 0.5;
const float kSigmaToFwhm = 2.35482;
const float kTwoPi = 6.28318531;
const int kMinPixels = 12;
// Even a star imaged smaller than a pixel spreads over a few pixels unless it falls
// on a pixel's centre; single-pixel defects fit narrower.
const float kMinFwhm = 0.75;
const int kMaxIterations = 40;
const int kMaxSteps = 24;
// A piece of a line: a candidate elongated (roundness below kLineRoundness) along a
// line that holds kLineShare of its height. A saturated star's own spikes run through
// it, but its wings are round: a saturated piece is longer.
const float kLineShare = 1.0 / 3.0;
const float kLineRoundness = 0.8;
const float kSaturatedLineRoundness = 0.5;

// The candidate's region, set once per invocation.
ivec2 g_peak;
int g_steps;  // samples each side of the peak
int g_stride; // pixels between samples
float g_fitRadius;
float g_reach[8];
float g_clip;
float g_base;   // background guess
float g_scale;  // height guess

// Index of (i, j), j <= i, in a packed lower triangle.
int tri(int i, int j) {
  return i * (i + 1) / 2 + j;
}

bool regionValue(ivec2 q, out float z) {
  z = 0.0;
  vec2 d = vec2(q - g_peak);
  float r2 = dot(d, d);
  if (r2 > g_fitRadius * g_fitRadius) return false;
  if (r2 > 0.0) {
    float reach = g_reach[starOctant(d)] + 0.5;
    if (r2 > reach * reach) return false;
  }
  float v = imageLoad(u_mono, q).r;
  if (!(v < g_clip)) return false;
  z = (v - g_base) / g_scale;
  return true;
}

// Parameters: background, amplitude, centre x and y (from the peak), and the
// inverse covariance a, b, c of exp(-(a dx^2 + 2 b dx dy + c dy^2) / 2).
// Returns the squared residuals; fills the normal matrix and gradient.
float accumulate(float P[7], out float H[28], out float G[7], out int used) {
  for (int i = 0; i < 28; ++i) H[i] = 0.0;
  for (int i = 0; i < 7; ++i) G[i] = 0.0;
  float chi = 0.0;
  used = 0;
  for (int j = -g_steps; j <= g_steps; ++j) {
    for (int i = -g_steps; i <= g_steps; ++i) {
      int x = g_peak.x + i * g_stride;
      int y = g_peak.y + j * g_stride;
      float z;
      if (x < 0 || y < 0 || x >= width || y >= height || !regionValue(ivec2(x, y), z)) continue;
      float dx = float(x - g_peak.x) - P[2];
      float dy = float(y - g_peak.y) - P[3];
      float e = exp(-0.5 * (P[4] * dx * dx + 2.0 * P[5] * dx * dy + P[6] * dy * dy));
      float ae = P[1] * e;
      float r = z - (P[0] + ae);
      float J[7] = float[7](1.0, e, ae * (P[4] * dx + P[5] * dy), ae * (P[5] * dx + P[6] * dy),
                            -0.5 * ae * dx * dx, -ae * dx * dy, -0.5 * ae * dy * dy);
      for (int i = 0; i < 7; ++i) {
        G[i] += J[i] * r;
        for (int j = 0; j <= i; ++j) H[tri(i, j)] += J[i] * J[j];
      }
      chi += r * r;
      ++used;
    }
  }
  return chi;
}

// Solves (H + lambda diag(H)) d = G by Cholesky; false when not positive definite.
bool solve(float H[28], float G[7], float lambda, out float d[7]) {
  float L[28];
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j <= i; ++j) {
      float s = H[tri(i, j)];
      if (i == j) s = s * (1.0 + lambda) + 1e-6 * lambda;
      for (int k = 0; k < j; ++k) s -= L[tri(i, k)] * L[tri(j, k)];
      if (i == j) {
        if (!(s > 0.0)) return false;
        L[tri(i, i)] = sqrt(s);
      } else {
        L[tri(i, j)] = s / L[tri(j, j)];
      }
    }
  }
  float w[7];
  for (int i = 0; i < 7; ++i) {
    float s = G[i];
    for (int k = 0; k < i; ++k) s -= L[tri(i, k)] * w[k];
    w[i] = s / L[tri(i, i)];
  }
  for (int i = 6; i >= 0; --i) {
    float s = w[i];
    for (int k = i + 1; k < 7; ++k) s -= L[tri(k, i)] * d[k];
    d[i] = s / L[tri(i, i)];
  }
  return true;
}

// The smoothed luminance between pixels (bilinear), for points inside the image.
float smoothAt(vec2 q) {
  vec2 f = floor(q);
  vec2 t = q - f;
  ivec2 p = ivec2(f);
  ivec2 last = ivec2(width - 1, height - 1);
  float v00 = imageLoad(u_smooth, clamp(p, ivec2(0), last)).r;
  float v10 = imageLoad(u_smooth, clamp(p + ivec2(1, 0), ivec2(0), last)).r;
  float v01 = imageLoad(u_smooth, clamp(p + ivec2(0, 1), ivec2(0), last)).r;
  float v11 = imageLoad(u_smooth, clamp(p + ivec2(1, 1), ivec2(0), last)).r;
  return mix(mix(v00, v10, t.x), mix(v01, v11, t.x), t.y);
}

bool insideImage(vec2 q) {
  return q.x >= 0.0 && q.y >= 0.0 && q.x <= float(width - 1) && q.y <= float(height - 1);
}

// How far a line through `centre` along `angle` (from +x towards +y) rises over the
// sky `reach` pixels away, where the candidate's own light has faded: the line is as
// bright as the fainter of its two ends (a neighbour lights one end only), the sky the
// lower quartile of sixteen points on the circle they lie on, which stays on the sky
// while the spikes of a cross and a crowd's neighbours light the rest. Points off the
// image tell nothing: the line needs both ends, the sky half the circle.
// Returns (line over the sky, the sky); no line at all is (0, 0).
vec2 lineOverSky(vec2 centre, float angle, float reach) {
  const float kStep = 3.14159265 / 8.0;
  const float kOff = -1e30;  // a point off the image
  float ring[16];
  int count = 0;
  for (int k = 0; k < 16; ++k) {
    vec2 q = centre + reach * vec2(cos(kStep * float(k)), sin(kStep * float(k)));
    bool inside = insideImage(q);
    ring[k] = inside ? smoothAt(q) : kOff;
    count += inside ? 1 : 0;
  }
  vec2 along = reach * vec2(cos(angle), sin(angle));
  if (count < 8 || !insideImage(centre + along) || !insideImage(centre - along)) return vec2(0.0);
  // The quartile by ranks (ties by index): in this shader, lavapipe got an insertion
  // sort, whose inner loop ends on the data, wrong.
  int quartile = (count - 1) / 4;
  float sky = 0.0;
  for (int i = 0; i < 16; ++i) {
    int rank = 0;
    for (int j = 0; j < 16; ++j) {
      rank += ring[j] > kOff && (ring[j] < ring[i] || (ring[j] == ring[i] && j < i)) ? 1 : 0;
    }
    if (ring[i] > kOff && rank == quartile) sky = ring[i];
  }
  float line = min(smoothAt(centre + along), smoothAt(centre - along));
  return vec2(line - sky, sky);
}

bool finite(float v) {
  return !isnan(v) && !isinf(v);
}

void main() {
  uint index = gl_GlobalInvocationID.x;
  uint count = min(u_counter.count, uint(max(maxOut, 0)));
  if (index >= count) return;
  StarCandidate c = u_candidates.candidates[index];
  StarFitRecord record;
  record.x = 0.0;
  record.y = 0.0;
  record.flux = 0.0;
  record.fwhm = 0.0;
  record.fwhmMinor = 0.0;
  record.fitExtra = 0.0;
  record.rankNumerator = 0.0;
  record.fitted = 0u;
  record.accepted = 0u;
  record.background = 0.0;
  record.amplitude = 0.0;
  record.flags = 0u;

  bool saturated = (c.flags & kStarSaturated) != 0u;
  float noise = starNoise(u_stats.quartiles);
  g_peak = ivec2(int(c.packedXY & 0xffffu), int(c.packedXY >> 16));
  g_fitRadius = c.fitRadius;
  // A large region is sampled on a coarser grid: the fit needs its shape, not every
  // pixel, and one invocation must not run for long.
  int extent = int(ceil(g_fitRadius));
  g_stride = max(1, (extent + kMaxSteps - 1) / kMaxSteps);
  g_steps = extent / g_stride;
  for (int k = 0; k < 8; ++k) {
    g_reach[k] = float((c.reach[k >> 2] >> (8 * (k & 3))) & 0xffu) / 255.0 * g_fitRadius;
  }
  g_clip = c.clipLevel;
  g_base = c.background;
  float top = saturated ? g_clip : imageLoad(u_mono, g_peak).r;
  g_scale = max(top - g_base, noise);

  float s0 = 1.0 / (c.sigma0 * c.sigma0);
  float P[7] = float[7](0.0, 1.0, 0.0, 0.0, s0, 0.0, s0);
  float H[28];
  float G[7];
  int used;
  float chi = accumulate(P, H, G, used);
  bool fitted = used >= kMinPixels;
  float lambda = 1e-3;
  int iterations = 0;
  while (fitted && iterations < kMaxIterations) {
    ++iterations;
    bool stepped = false;
    float gain = 0.0;
    for (int attempt = 0; attempt < 8 && !stepped; ++attempt) {
      float d[7];
      if (solve(H, G, lambda, d)) {
        float T[7];
        for (int i = 0; i < 7; ++i) T[i] = P[i] + d[i];
        if (T[1] > 0.0 && T[4] > 0.0 && T[6] > 0.0 && T[4] * T[6] - T[5] * T[5] > 0.0) {
          float H2[28];
          float G2[7];
          int used2;
          float chi2 = accumulate(T, H2, G2, used2);
          if (chi2 < chi) {
            gain = (chi - chi2) / max(chi, 1e-30);
            P = T;
            H = H2;
            G = G2;
            chi = chi2;
            lambda = max(lambda * 0.1, 1e-7);
            stepped = true;
            continue;
          }
        }
      }
      lambda *= 10.0;
    }
    if (!stepped || gain < 1e-6) break;
  }

  float det = P[4] * P[6] - P[5] * P[5];
  vec2 shift = vec2(P[2], P[3]);
  fitted = fitted && P[1] > 0.0 && P[4] > 0.0 && P[6] > 0.0 && det > 0.0 &&
           length(shift) <= (saturated ? g_fitRadius : 2.0);
  if (fitted) {
    float sxx = P[6] / det;
    float syy = P[4] / det;
    float sxy = -P[5] / det;
    float mean = 0.5 * (sxx + syy);
    float spread = sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
    float major2 = mean + spread;
    float minor2 = max(mean - spread, 0.0);
    float sigmaArea = sqrt(major2 * minor2);
    float amplitude = P[1] * g_scale;
    record.x = float(g_peak.x) + P[2] + 1.0;
    record.y = float(g_peak.y) + P[3] + 1.0;
    record.flux = kTwoPi * amplitude * sigmaArea;
    record.rankNumerator = noise * sqrt(2.0 * kTwoPi * sigmaArea);
    record.fitExtra = 0.5 * atan(2.0 * sxy, sxx - syy);
    record.background = g_base + P[0] * g_scale;
    record.amplitude = amplitude;
    float wide = sqrt(major2);
    if (isColor == 0) {
      major2 -= kMosaicVariance;
      minor2 -= kMosaicVariance;
    }
    record.fwhm = kSigmaToFwhm * sqrt(max(major2, 0.0));
    record.fwhmMinor = kSigmaToFwhm * sqrt(max(minor2, 0.0));
    fitted = finite(record.x) && finite(record.y) && finite(record.flux) &&
             finite(record.rankNumerator) && finite(record.fwhm) && finite(record.fitExtra) &&
             record.rankNumerator > 0.0;
    // Accepted: significant, not a streak, not sharper than kMinFwhm (a hot pixel or
    // cosmic ray; saturated stars are measured on their wings and exempt), and not
    // wider than the region it was fitted on.
    bool accepted = fitted && record.flux >= thresholdSigma * record.rankNumerator &&
                    record.fwhm > 0.0 && record.fwhmMinor >= 0.2 * record.fwhm &&
                    (saturated || record.fwhmMinor >= kMinFwhm) && wide <= g_fitRadius;
    // A piece of a line: elongated along a line that holds at least a third of its
    // height over the sky (what rises above the line is at most twice the line). The
    // line is looked for beyond the fit region and three of the candidate's smoothed
    // narrow widths, where its own light is gone.
    bool onLine = false;
    float elongation = saturated ? kSaturatedLineRoundness : kLineRoundness;
    if (accepted && record.fwhmMinor < elongation * record.fwhm) {
      float reach = max(g_fitRadius, 3.0 * sqrt(max(minor2, 0.0) + blurSigma * blurSigma));
      vec2 centre = vec2(g_peak) + shift;
      vec2 line = lineOverSky(centre, record.fitExtra, reach);
      onLine = line.x > 0.0 && line.x >= kLineShare * (smoothAt(centre) - line.y);
    }
    record.fitted = fitted ? 1u : 0u;
    record.accepted = accepted && !onLine ? 1u : 0u;
    record.flags = (saturated ? kStarFitSaturated : 0u) | (onLine ? kStarFitOnLine : 0u) |
                   (uint(iterations) << 8);
  }
  if (record.fitted == 0u) {
    record.x = record.y = record.flux = record.fwhm = record.fwhmMinor = 0.0;
    record.fitExtra = record.rankNumerator = record.background = record.amplitude = 0.0;
  }
  u_fits.fits[index] = record;
}
