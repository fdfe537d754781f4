#include "astrometry/plateSolver/detect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvo::plateSolver::detail {
namespace {

constexpr size_t kSampleLimit = 200000;
constexpr int kMargin = 16;
constexpr int kBox = 14;  // half the centroid box
constexpr int kMeshCell = 64;  // pixels a side of the background mesh's cells

double medianOf(std::vector<double>& values) {
  const size_t n = values.size();
  std::sort(values.begin(), values.end());
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Bilinear value at (x0 + fx, y0 + fy); the caller keeps x0 + 1 and y0 + 1 inside.
double sample(const std::vector<float>& pixels, int width, int x0, int y0, double fx, double fy) {
  const float* p = pixels.data() + size_t(y0) * width + x0;
  return (1 - fx) * (1 - fy) * p[0] + fx * (1 - fy) * p[1] + (1 - fx) * fy * p[width] +
         fx * fy * p[width + 1];
}

// Measures the candidate at (x, y); false when it is not a star.
bool measureStar(const std::vector<float>& pixels, int width, int height, int x, int y,
                 double minHfd, Star& star) {
  const auto at = [&](int i, int j) { return double(pixels[size_t(j) * width + i]); };
  // Local background and its spread from a ring of radius 14 to 15.
  std::vector<double> ring;
  ring.reserve(160);
  for (int dy = -15; dy <= 15 && ring.size() < 160; ++dy) {
    for (int dx = -15; dx <= 15 && ring.size() < 160; ++dx) {
      const int r2 = dx * dx + dy * dy;
      if (r2 <= 196 || r2 > 225) continue;
      const int i = x + dx, j = y + dy;
      if (i < 0 || j < 0 || i >= width || j >= height) continue;
      ring.push_back(at(i, j));
    }
  }
  if (ring.empty()) return false;
  const double b = medianOf(ring);
  for (double& v : ring) v = std::fabs(v - b);
  const double sigma = std::max(1.4826 * medianOf(ring), 1.0);

  // Sums per square ring of the 29 x 29 box, of the pixels well above the background.
  struct BoxRing {
    int count = 0;
    double sum = 0, sumX = 0, sumY = 0;
  };
  BoxRing rings[kBox + 1];
  for (int dy = -kBox; dy <= kBox; ++dy) {
    const int j = y + dy;
    if (j < 0 || j >= height) continue;
    for (int dx = -kBox; dx <= kBox; ++dx) {
      const int i = x + dx;
      if (i < 0 || i >= width) continue;
      const double v = at(i, j) - b;
      if (v <= 3 * sigma) continue;
      BoxRing& r = rings[std::max(std::abs(dx), std::abs(dy))];
      ++r.count;
      r.sum += v;
      r.sumX += v * dx;
      r.sumY += v * dy;
    }
  }

  int J = kBox;
  double cx = 0, cy = 0;
  for (;;) {
    BoxRing total;
    for (int k = 0; k <= J; ++k) {
      total.count += rings[k].count;
      total.sum += rings[k].sum;
      total.sumX += rings[k].sumX;
      total.sumY += rings[k].sumY;
    }
    if (total.sum <= 12 * sigma) return false;
    cx = x + total.sumX / total.sum;
    cy = y + total.sumY / total.sum;
    if (!(J <= cx && cx + J <= width - 1 && J <= cy && cy + J <= height - 1)) return false;
    if (total.count >= 2 * (2 * J + 1) * (2 * J + 1) / 9) break;
    if (total.count < 2) return false;
    if (J > 4) {
      J -= 2;
    } else if (J >= 2) {
      J -= 1;
    } else {
      return false;
    }
  }

  // Radial profile at the centroid.
  const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
  const double fx = cx - x0, fy = cy - y0;
  const int reach = J + 2;
  const int rMax = std::min(reach, 50);
  const int iLo = std::max(-reach, 1 - x0), iHi = std::min(width - 3 - x0, reach);
  const int jLo = std::max(-reach, 1 - y0), jHi = std::min(height - 3 - y0, reach);
  std::vector<int> histogram(size_t(rMax) + 1, 0);
  for (int j = jLo; j <= jHi; ++j) {
    for (int i = iLo; i <= iHi; ++i) {
      const int r = int(std::lround(std::sqrt(double(i * i + j * j))));
      if (r > rMax) continue;
      if (sample(pixels, width, x0 + i, y0 + j, fx, fy) - b > 3 * sigma) ++histogram[size_t(r)];
    }
  }
  int R = -1, largest = 0;
  bool seen = false;
  for (int r = 0; r < std::max(rMax, 1); ++r) {
    const int n = histogram[size_t(r)];
    if (seen && n <= 0.1 * largest) {
      R = r;
      break;
    }
    if (n > 0) seen = true;
    largest = std::max(largest, n);
  }
  if (R < 0) return false;
  if (R >= 3) {
    int counted = 0;
    for (int r = 0; r <= R; ++r) counted += histogram[size_t(r)];
    if (0.35 * (2 * R) * (2 * R) > counted) return false;
  }

  double flux = 0, moment = 0;
  for (int j = std::max(-R, jLo); j <= std::min(R, jHi); ++j) {
    for (int i = std::max(-R, iLo); i <= std::min(R, iHi); ++i) {
      const double v = sample(pixels, width, x0 + i, y0 + j, fx, fy) - b;
      flux += v;
      moment += v * std::sqrt(double(i * i + j * j));
    }
  }
  flux = std::max(flux, 0.00001);
  const double hfd = std::max(2 * moment / flux, 0.7);
  const double snr = flux / std::sqrt(flux + M_PI * R * R * sigma * sigma);
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(snr) || !std::isfinite(hfd)) {
    return false;
  }
  if (!(hfd > 0.5 && hfd <= 30 && snr > 10 && hfd > minHfd)) return false;
  star = {cx, cy, snr, hfd};
  return true;
}

// The largest float not above `level`: for a float v, v <= floatAtMost(level) exactly
// when double(v) <= level.
float floatAtMost(double level) {
  const float f = static_cast<float>(level);
  return double(f) > level ? std::nextafter(f, -INFINITY) : f;
}

struct Candidate {
  int x, y;
  float value;
  bool peak;  // not below any of its eight neighbours
};

bool isPeak(const std::vector<float>& pixels, int width, int x, int y) {
  const float* p = pixels.data() + size_t(y) * width + x;
  const float v = *p;
  return v >= p[-width - 1] && v >= p[-width] && v >= p[-width + 1] && v >= p[-1] && v >= p[1] &&
         v >= p[width - 1] && v >= p[width] && v >= p[width + 1];
}

void detectPass(const std::vector<float>& pixels, int width, int height, std::vector<uint8_t>& mask,
                int lastX, int lastY, std::vector<Star>& stars, double background, double noise,
                double level, double minHfd, size_t budget, size_t& measured) {
  // The scan compares floats with the levels as floats that give the same answers as
  // the doubles would: it reads every pixel of the frame, four times.
  const float threshold = floatAtMost(background + level);
  const float neighbourLevel = floatAtMost(background + 4 * noise);
  const int firstX = std::max(1, kMargin), endX = std::min(lastX, width - kMargin - 1);
  std::vector<Candidate> candidates;
  for (int y = std::max(1, kMargin); y <= std::min(lastY, height - kMargin - 1); ++y) {
    const float* row = pixels.data() + size_t(y) * width;
    const uint8_t* masked = mask.data() + size_t(y) * width;
    for (int x = firstX; x <= endX; ++x) {
      if (row[x] <= threshold || masked[x]) continue;
      const int bright = (row[x - 1] > neighbourLevel) + (row[x + 1] > neighbourLevel) +
                         (row[x - width] > neighbourLevel) + (row[x + width] > neighbourLevel);
      if (bright < 2) continue;
      candidates.push_back({x, y, row[x], isPeak(pixels, width, x, y)});
    }
  }
  // Noise or nebulosity under a level set too low gives candidates without end: only
  // the brightest are measured, peaks before the rest, still in scan order.
  if (candidates.size() > budget) {
    const auto brighter = [](const Candidate& a, const Candidate& b) {
      if (a.peak != b.peak) return a.peak;
      return a.value != b.value ? a.value > b.value : (a.y != b.y ? a.y < b.y : a.x < b.x);
    };
    std::nth_element(candidates.begin(), candidates.begin() + long(budget), candidates.end(), brighter);
    candidates.resize(budget);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  }
  for (const Candidate& c : candidates) {
    if (mask[size_t(c.y) * width + c.x]) continue;  // inside a star found earlier in this pass
    Star star;
    ++measured;
    if (!measureStar(pixels, width, height, c.x, c.y, minHfd, star)) continue;
    const int sx = int(std::lround(star.x)), sy = int(std::lround(star.y));
    if (sx >= 0 && sy >= 0 && sx < width && sy < height && mask[size_t(sy) * width + sx]) continue;
    const int radius = int(std::lround(3 * star.hfd));
    for (int j = std::max(sy - radius, 0); j <= std::min(sy + radius, height - 1); ++j) {
      for (int i = std::max(sx - radius, 0); i <= std::min(sx + radius, width - 1); ++i) {
        if ((i - sx) * (i - sx) + (j - sy) * (j - sy) <= radius * radius) {
          mask[size_t(j) * width + i] = 1;
        }
      }
    }
    stars.push_back(star);
  }
}

struct Spread {
  double median = 0, sigma = 0;
};

// The median (the upper middle value) and 1.4826 x the median absolute deviation from
// it: the standard deviation of normal values, robust to outliers. Reorders the sample.
Spread spreadOf(std::vector<double>& sample) {
  Spread s;
  if (sample.empty()) return s;
  const auto mid = sample.begin() + long(sample.size() / 2);
  std::nth_element(sample.begin(), mid, sample.end());
  s.median = *mid;
  for (double& v : sample) v = std::fabs(v - s.median);
  std::nth_element(sample.begin(), mid, sample.end());
  s.sigma = 1.4826 * *mid;
  return s;
}

// The spread of a sample of the finite values, to a few hundredths: enough to tell a
// spike from the sky.
Spread frameSpread(const std::vector<float>& pixels, size_t count) {
  constexpr size_t kSpreadSamples = 20000;
  std::vector<double> sample;
  const size_t step = count < kSpreadSamples ? 1 : count / kSpreadSamples;
  sample.reserve(count / step + 1);
  for (size_t k = 0; k < count; k += step) {
    if (std::isfinite(pixels[k])) sample.push_back(pixels[k]);
  }
  return spreadOf(sample);
}

}  // namespace

void normalizeForDetection(std::vector<float>& pixels) {
  float lo = INFINITY, hi = -INFINITY;
  size_t nonFinite = 0;
  for (const float v : pixels) {
    if (!std::isfinite(v)) {
      ++nonFinite;
      continue;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (lo == INFINITY) return;  // nothing finite to measure
  if (nonFinite) {
    for (float& v : pixels) {
      if (!std::isfinite(v)) v = lo;
    }
  }
  if (double(hi) - lo >= 4096) return;
  const size_t step = pixels.size() < kSampleLimit ? 1 : pixels.size() / kSampleLimit;
  std::vector<float> sample;
  sample.reserve(pixels.size() / step + 1);
  for (size_t k = 0; k < pixels.size(); k += step) sample.push_back(pixels[k]);
  std::sort(sample.begin(), sample.end());
  const size_t n = sample.size();
  const double p = sample[std::min(n - 1, size_t(std::floor(n * 0.999)))];
  if (p - lo <= 0) return;
  for (float& v : pixels) v = float((v - lo) * 20000 / (p - lo) + 100);
}

void flattenBackground(std::vector<float>& pixels, int width, int height) {
  if (width < 1 || height < 1 || pixels.size() != size_t(width) * size_t(height)) return;
  const int nx = std::max(1, int(std::lround(width / double(kMeshCell))));
  const int ny = std::max(1, int(std::lround(height / double(kMeshCell))));
  if (nx == 1 && ny == 1) return;
  const auto edge = [](int cell, int cells, int size) { return int(int64_t(cell) * size / cells); };
  // The median of each cell, from every fourth pixel of every fourth row (256 of a
  // cell): its error is a tenth of the noise, and the 3 x 3 filter below halves it.
  std::vector<double> mesh(size_t(nx) * size_t(ny), NAN);
  std::vector<float> values;
  for (int cy = 0; cy < ny; ++cy) {
    for (int cx = 0; cx < nx; ++cx) {
      values.clear();
      for (int y = edge(cy, ny, height); y < edge(cy + 1, ny, height); y += 4) {
        const float* row = pixels.data() + size_t(y) * size_t(width);
        for (int x = edge(cx, nx, width); x < edge(cx + 1, nx, width); x += 4) {
          if (std::isfinite(row[x])) values.push_back(row[x]);
        }
      }
      if (values.empty()) continue;
      const auto mid = values.begin() + long(values.size() / 2);
      std::nth_element(values.begin(), mid, values.end());
      mesh[size_t(cy) * size_t(nx) + size_t(cx)] = *mid;
    }
  }
  // A cell filled by a bright star or a cluster is outvoted by its neighbours.
  std::vector<double> filtered(mesh.size(), NAN), around;
  for (int cy = 0; cy < ny; ++cy) {
    for (int cx = 0; cx < nx; ++cx) {
      around.clear();
      for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, ny - 1); ++j) {
        for (int i = std::max(cx - 1, 0); i <= std::min(cx + 1, nx - 1); ++i) {
          const double v = mesh[size_t(j) * size_t(nx) + size_t(i)];
          if (!std::isnan(v)) around.push_back(v);
        }
      }
      if (!around.empty()) filtered[size_t(cy) * size_t(nx) + size_t(cx)] = medianOf(around);
    }
  }
  std::vector<double> known;
  for (const double v : filtered) {
    if (!std::isnan(v)) known.push_back(v);
  }
  if (known.empty()) return;
  const auto mid = known.begin() + long(known.size() / 2);
  std::nth_element(known.begin(), mid, known.end());
  const double level = *mid;
  for (double& v : filtered) {
    if (std::isnan(v)) v = level;
  }
  // The surface between cell centres, level beyond the outer ones; the frame keeps
  // the level of its sky.
  const auto place = [&](int p, int cells, int size, int& low, double& t) {
    const double cell = double(size) / cells;
    const double at = std::clamp((p + 0.5) / cell - 0.5, 0.0, double(cells - 1));
    low = std::min(int(at), cells - 1);
    t = at - low;
  };
  // Each mesh row interpolated along whole pixel rows first, so that the pass over the
  // frame only blends two of them.
  std::vector<float> meshRows(size_t(ny) * size_t(width));
  for (int x = 0; x < width; ++x) {
    int i = 0;
    double u = 0;
    place(x, nx, width, i, u);
    const int i1 = std::min(i + 1, nx - 1);
    for (int j = 0; j < ny; ++j) {
      const double* cells = filtered.data() + size_t(j) * size_t(nx);
      meshRows[size_t(j) * size_t(width) + size_t(x)] = float((1 - u) * cells[i] + u * cells[i1] - level);
    }
  }
  for (int y = 0; y < height; ++y) {
    int j = 0;
    double t = 0;
    place(y, ny, height, j, t);
    const int j1 = std::min(j + 1, ny - 1);
    const float* above = meshRows.data() + size_t(j) * size_t(width);
    const float* below = meshRows.data() + size_t(j1) * size_t(width);
    const float wBelow = float(t), wAbove = float(1 - t);
    float* row = pixels.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) row[x] -= wAbove * above[x] + wBelow * below[x];
  }
}

Background getBackground(const std::vector<float>& pixels, int width, int height, int maxStars) {
  Background result;
  if (pixels.empty() || width < 1 || height < 1) return result;
  const size_t count = size_t(width) * height;
  std::vector<uint32_t> histogram(65536, 0);
  double sum = 0;
  for (size_t k = 0; k < count; ++k) {
    const float v = pixels[k];
    if (!std::isfinite(v)) continue;
    if (v < 65536) {
      // Truncated by the conversion: a value up to 65535 fits an int.
      const int bin = v > 0 ? static_cast<int>(v) : 0;
      sum += bin;
      ++histogram[size_t(bin)];
    } else {
      sum += std::trunc(double(v));
    }
  }
  if (sum >= double(count)) {
    const size_t limit = size_t(std::min(std::floor(sum / double(count)), 65535.0));
    size_t mode = 0;
    for (size_t j = 1; j <= limit; ++j) {
      if (histogram[j] > (mode ? histogram[mode] : 0)) mode = j;
    }
    result.background = mode ? double(mode) : double(pixels[0]);
    // A mode far from the median of the whole frame is a spike (values clipped at a
    // floor), not the sky.
    if (mode) {
      const Spread whole = frameSpread(pixels, count);
      if (std::fabs(result.background - whole.median) > std::max(whole.sigma, 1.0)) {
        result.background = whole.median;
      }
    }
  }
  const double bg = result.background;

  std::vector<double> sample;
  const size_t step = count < kSampleLimit ? 1 : count / kSampleLimit;
  for (size_t k = 0; k < count; k += step) {
    const float v = pixels[k];
    if (std::isfinite(v) && v >= bg - 2000 && v <= bg + 2000) sample.push_back(v);
  }
  result.noise = sample.size() >= 32 ? std::max(spreadOf(sample).sigma, 1.0) : 1;

  // Levels that leave about 6 and 24 stars' worth of bright pixels above them.
  double e = 0, f = 0;
  const int floorBin = std::max(int(std::floor(bg + 1)), 0);
  if (floorBin <= 65000) {
    const double first = 6.0 * maxStars, second = 24.0 * maxStars;
    double running = 0;
    int bin = 65000;
    bool reached = false;
    for (; bin >= floorBin; --bin) {
      running += histogram[size_t(bin)];
      if (running >= first) {
        e = bin;
        reached = true;
        break;
      }
    }
    for (--bin; reached && bin >= floorBin; --bin) {
      running += histogram[size_t(bin)];
      if (running >= second) {
        f = bin;
        break;
      }
    }
  }
  const double base = std::max(3.5 * result.noise, 1.0);
  result.starLevel = std::max(base, std::max(e - bg - 1, 0.0));
  result.starLevel2 = std::max(base, std::max(f - bg - 1, 0.0));
  return result;
}

void findStars(const std::vector<float>& pixels, int width, int height, const Background& background,
               double minHfd, int maxStars, std::vector<Star>& stars, size_t& found, size_t* measured) {
  stars.clear();
  found = 0;
  if (measured) *measured = 0;
  if (pixels.empty() || width <= 2 || height <= 2) return;
  std::vector<uint8_t> mask(size_t(width) * height, 0);
  const double noise = background.noise;
  const size_t wanted = size_t(std::max(maxStars, 0));
  const size_t budget = std::max<size_t>(kMeasuredPerStar * wanted, kMeasuredPerStar);
  size_t candidates = 0;
  const auto pass = [&](double level) {
    if (stars.size() >= wanted) return;
    detectPass(pixels, width, height, mask, width - 2, height - 2, stars, background.background,
               noise, level, minHfd, budget, candidates);
  };
  if (background.starLevel > 30 * noise) pass(background.starLevel);
  if (background.starLevel2 > 30 * noise) pass(background.starLevel2);
  pass(30 * noise);
  pass(7 * noise);
  found = stars.size();
  if (measured) *measured = candidates;
  if (stars.size() > wanted) {
    std::stable_sort(stars.begin(), stars.end(), [](const Star& a, const Star& b) { return a.snr > b.snr; });
    stars.resize(wanted);
  }
}

}  // namespace kelvo::plateSolver::detail
