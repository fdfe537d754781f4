/*
 * Builds CPU reference demosaics for tests. mosaicOf samples one channel per photosite into
 * channel 0 of an RGBA image. bilinearDemosaic and rcdReference turn such a mosaic back into
 * color, and psnr scores one result against another. Rcd does all of its work in its constructor,
 * over a copy of the mosaic mirrored kPad pixels beyond each edge: first vertical/horizontal
 * direction, then low-pass, diagonal direction, green, and finally red or blue at non-green sites,
 * each stage on a plane of its own. rcdReference then repairs non-finite outputs with a second run
 * over a hole-filled mosaic.
 */
#include "demosaicReference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace kelvo::test {
namespace {

// kEps keeps gradient sums and low-pass values above zero, and kEpsSq floors line energies, so the
// divisions in blend, greenAt and direction never see a zero denominator from finite data.
constexpr float kEps = 1e-5f;
constexpr float kEpsSq = 1e-10f;
// How far the stages reach beyond the image: the mosaic is mirrored this far.
constexpr int kPad = 10;

// Mirror about the first and last pixel; the period is even, so colors are kept.
int mirror(int i, int n) {
  // A side of one pixel maps every index to 0, and this also avoids taking the modulo of a zero
  // period.
  if (n <= 1) return 0;
  const int period = 2 * (n - 1);
  // For example, with n = 5 the period is 8: i = -2 gives 2, i = 6 gives 8 - 6 = 2, and i = 9
  // gives 1.
  i = std::abs(i) % period;
  return i < n ? i : period - i;
}

// One float per pixel over the image grown by kPad on every side.
class Plane {
public:
  // Planes start at zero. at accepts x in [-kPad, width + kPad) and y likewise; nothing outside
  // that range is checked.
  Plane(int width, int height)
      : stride_(width + 2 * kPad), values_(static_cast<size_t>(stride_) * (height + 2 * kPad), 0.0f) {}
  float& at(int x, int y) { return values_[index(x, y)]; }
  float at(int x, int y) const { return values_[index(x, y)]; }

private:
  size_t index(int x, int y) const { return static_cast<size_t>(y + kPad) * stride_ + (x + kPad); }
  int stride_;
  std::vector<float> values_;
};

// std::fmax(v, floor), but NaN for a value that is not finite, as the shader keeps it.
float floorKeepingNaN(float v, float floor) { return std::isfinite(v) ? std::fmax(v, floor) : NAN; }

// Each estimate is weighted by the other side's gradient, so the smoother side dominates: estA 10,
// gradA 1, estB 20, gradB 3 gives (30 + 20) / 4 = 12.5.
float blend(float estA, float gradA, float estB, float gradB) {
  return (gradB * estA + gradA * estB) / (gradA + gradB);
}

// Picks whichever of the centre and its four-neighbour mean lies farther from 0.5, the more
// decided direction: centre 0.45 and mean 0.8 give 0.8. A non-finite neighbourhood yields NaN.
float discriminate(float central, float n1, float n2, float n3, float n4) {
  const float neighbourhood = 0.25f * (n1 + n2 + n3 + n4);
  const float sharper = std::fabs(0.5f - central) < std::fabs(0.5f - neighbourhood) ? neighbourhood : central;
  return std::isfinite(neighbourhood) ? sharper : NAN;
}

// The stages of the shader, each over the whole image and as far beyond it as the
// later stages read.
class Rcd {
public:
  // Phases are reduced to parity. The stage order is required, since each stage reads the planes
  // made before it. Each reach is what later stages read: green at reach 5 reads lpf two away,
  // which needs 7, and vh at reach 6 reads cfa up to four further, which is the full kPad of 10.
  Rcd(const RgbaImage& mosaic, int phaseX, int phaseY)
      : w_(mosaic.width), h_(mosaic.height), px_(phaseX & 1), py_(phaseY & 1), cfa_(w_, h_),
        vh_(w_, h_), lpf_(w_, h_), pq_(w_, h_), green_(w_, h_), chroma_(w_, h_) {
    for (int y = -kPad; y < h_ + kPad; ++y) {
      for (int x = -kPad; x < w_ + kPad; ++x) {
        // Only channel 0 is read, the channel where mosaicOf stores each site's sample.
        const size_t source = static_cast<size_t>(mirror(y, h_)) * w_ + mirror(x, w_);
        cfa_.at(x, y) = mosaic.pixels[source * 4];
      }
    }
    forEach(6, [&](int x, int y) { vh_.at(x, y) = direction(x, y, 0, 1, 1, 0); });
    forEach(7, [&](int x, int y) { lpf_.at(x, y) = lowPass(x, y); });
    forEach(4, [&](int x, int y) { pq_.at(x, y) = direction(x, y, 1, 1, 1, -1); });
    // Green sites keep their own sample, and every other site gets the interpolated green.
    forEach(5, [&](int x, int y) { green_.at(x, y) = isGreen(x, y) ? cfa(x, y) : greenAt(x, y); });
    // Only red and blue sites get a chroma value, namely the other of the two colors. The plane
    // stays zero at green sites.
    forEach(3, [&](int x, int y) {
      if (!isGreen(x, y)) chroma_.at(x, y) = chromaAt(x, y);
    });
  }

  // A green site gets both red and blue from colorAtGreen. A red or blue site takes its own
  // sample, interpolated green, and the chroma plane for the remaining color.
  RgbaImage result() const {
    RgbaImage out{w_, h_, std::vector<float>(static_cast<size_t>(w_) * h_ * 4)};
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        float* p = &out.pixels[(static_cast<size_t>(y) * w_ + x) * 4];
        if (isGreen(x, y)) {
          p[0] = colorAtGreen(x, y, true);
          p[1] = cfa(x, y);
          p[2] = colorAtGreen(x, y, false);
        } else if (isRed(x)) {
          p[0] = cfa(x, y);
          p[1] = green_.at(x, y);
          p[2] = chroma_.at(x, y);
        } else {
          p[0] = chroma_.at(x, y);
          p[1] = green_.at(x, y);
          p[2] = cfa(x, y);
        }
        p[3] = 1.0f;
      }
    }
    return out;
  }

private:
  template <typename F>
  void forEach(int reach, F fn) {
    for (int y = -reach; y < h_ + reach; ++y)
      for (int x = -reach; x < w_ + reach; ++x) fn(x, y);
  }

  // A site is green when exactly one of its column and row matches the red phase. isRed is only
  // meaningful at non-green sites, where a red column implies a red row.
  bool isGreen(int x, int y) const { return ((x + y + px_ + py_) & 1) != 0; }
  bool isRed(int x) const { return (x & 1) == px_; }
  float cfa(int x, int y) const { return cfa_.at(x, y); }
  // Flooring keeps the ratios 2l/(l + l2) in greenAt finite for non-negative data, while a NaN
  // still passes through.
  float lpf(int x, int y) const { return floorKeepingNaN(lpf_.at(x, y), kEps); }
  float green(int x, int y) const { return green_.at(x, y); }

  // The seven taps -1, 3, 1, -6, 1, 3, -1 sum to zero, so a constant line gives 0.
  float bandPass(int x, int y, int dx, int dy) const {
    return -cfa(x - 3 * dx, y - 3 * dy) + 3.0f * cfa(x - 2 * dx, y - 2 * dy) + cfa(x - dx, y - dy) -
           6.0f * cfa(x, y) + cfa(x + dx, y + dy) + 3.0f * cfa(x + 2 * dx, y + 2 * dy) -
           cfa(x + 3 * dx, y + 3 * dy);
  }

  // Sums squared responses at three consecutive positions along the line.
  float lineEnergy(int x, int y, int dx, int dy) const {
    const float a = bandPass(x - dx, y - dy, dx, dy);
    const float b = bandPass(x, y, dx, dy);
    const float c = bandPass(x + dx, y + dy, dx, dy);
    return floorKeepingNaN(a * a + b * b + c * c, kEpsSq);
  }

  // Gives the first direction's share of the energy: e1 = 1 and e2 = 3 give 0.25. For vh the first
  // direction is vertical and for pq it is the (1, 1) diagonal.
  float direction(int x, int y, int dx1, int dy1, int dx2, int dy2) const {
    const float e1 = lineEnergy(x, y, dx1, dy1);
    const float e2 = lineEnergy(x, y, dx2, dy2);
    return e1 / (e1 + e2);
  }

  // An unnormalised 3x3 kernel with weights 1, 0.5 and 0.25, summing to 4. Only the ratios between
  // lpf values are used.
  float lowPass(int x, int y) const {
    return cfa(x, y) + 0.5f * (cfa(x, y - 1) + cfa(x, y + 1) + cfa(x - 1, y) + cfa(x + 1, y)) +
           0.25f * (cfa(x - 1, y - 1) + cfa(x + 1, y - 1) + cfa(x - 1, y + 1) + cfa(x + 1, y + 1));
  }

  // Each side's estimate scales the adjacent sample by 2l/(l + l2), which is unchanged when the
  // low-pass is equal two steps away. The vertical and horizontal blends are then mixed by d, and
  // d near 1, meaning high vertical energy, favours the horizontal estimate.
  float greenAt(int x, int y) const {
    const float c = cfa(x, y);
    const float n1 = cfa(x, y - 1), s1 = cfa(x, y + 1), w1 = cfa(x - 1, y), e1 = cfa(x + 1, y);
    const float gradN = kEps + std::fabs(n1 - s1) + std::fabs(c - cfa(x, y - 2)) +
                        std::fabs(n1 - cfa(x, y - 3)) + std::fabs(cfa(x, y - 2) - cfa(x, y - 4));
    const float gradS = kEps + std::fabs(n1 - s1) + std::fabs(c - cfa(x, y + 2)) +
                        std::fabs(s1 - cfa(x, y + 3)) + std::fabs(cfa(x, y + 2) - cfa(x, y + 4));
    const float gradW = kEps + std::fabs(w1 - e1) + std::fabs(c - cfa(x - 2, y)) +
                        std::fabs(w1 - cfa(x - 3, y)) + std::fabs(cfa(x - 2, y) - cfa(x - 4, y));
    const float gradE = kEps + std::fabs(w1 - e1) + std::fabs(c - cfa(x + 2, y)) +
                        std::fabs(e1 - cfa(x + 3, y)) + std::fabs(cfa(x + 2, y) - cfa(x + 4, y));
    const float l = lpf(x, y);
    const float estN = n1 * 2.0f * l / (l + lpf(x, y - 2));
    const float estS = s1 * 2.0f * l / (l + lpf(x, y + 2));
    const float estW = w1 * 2.0f * l / (l + lpf(x - 2, y));
    const float estE = e1 * 2.0f * l / (l + lpf(x + 2, y));
    const float v = blend(estN, gradN, estS, gradS);
    const float h = blend(estW, gradW, estE, gradE);
    const float d = discriminate(vh_.at(x, y), vh_.at(x - 1, y - 1), vh_.at(x + 1, y - 1),
                                 vh_.at(x - 1, y + 1), vh_.at(x + 1, y + 1));
    return v + d * (h - v);
  }

  // Same scheme on the diagonals, but it blends color differences (sample minus green) at the four
  // diagonal neighbours and adds them back to this site's green.
  float chromaAt(int x, int y) const {
    const float g = green(x, y);
    const float nw = cfa(x - 1, y - 1), ne = cfa(x + 1, y - 1), sw = cfa(x - 1, y + 1),
                se = cfa(x + 1, y + 1);
    const float gradNW = kEps + std::fabs(nw - se) + std::fabs(nw - cfa(x - 3, y - 3)) +
                         std::fabs(g - green(x - 2, y - 2));
    const float gradSE = kEps + std::fabs(nw - se) + std::fabs(se - cfa(x + 3, y + 3)) +
                         std::fabs(g - green(x + 2, y + 2));
    const float gradNE = kEps + std::fabs(ne - sw) + std::fabs(ne - cfa(x + 3, y - 3)) +
                         std::fabs(g - green(x + 2, y - 2));
    const float gradSW = kEps + std::fabs(ne - sw) + std::fabs(sw - cfa(x - 3, y + 3)) +
                         std::fabs(g - green(x - 2, y + 2));
    const float p = blend(nw - green(x - 1, y - 1), gradNW, se - green(x + 1, y + 1), gradSE);
    const float q = blend(ne - green(x + 1, y - 1), gradNE, sw - green(x - 1, y + 1), gradSW);
    const float d = discriminate(pq_.at(x, y), pq_.at(x - 1, y - 1), pq_.at(x + 1, y - 1),
                                 pq_.at(x - 1, y + 1), pq_.at(x + 1, y + 1));
    return g + p + d * (q - p);
  }

  // Valid at non-green sites: returns the sample when it is the wanted color, else the chroma
  // estimate.
  float colorAt(int x, int y, bool red) const {
    return isRed(x) == red ? cfa(x, y) : chroma_.at(x, y);
  }

  // At a green site, color differences from the vertical and horizontal neighbours are blended as
  // in greenAt, mixed by the vh discriminator, and added to green.
  float colorAtGreen(int x, int y, bool red) const {
    const float g = green(x, y);
    const float n1 = colorAt(x, y - 1, red), s1 = colorAt(x, y + 1, red);
    const float w1 = colorAt(x - 1, y, red), e1 = colorAt(x + 1, y, red);
    const float gradN = kEps + std::fabs(g - green(x, y - 2)) + std::fabs(n1 - s1) +
                        std::fabs(n1 - colorAt(x, y - 3, red));
    const float gradS = kEps + std::fabs(g - green(x, y + 2)) + std::fabs(n1 - s1) +
                        std::fabs(s1 - colorAt(x, y + 3, red));
    const float gradW = kEps + std::fabs(g - green(x - 2, y)) + std::fabs(w1 - e1) +
                        std::fabs(w1 - colorAt(x - 3, y, red));
    const float gradE = kEps + std::fabs(g - green(x + 2, y)) + std::fabs(w1 - e1) +
                        std::fabs(e1 - colorAt(x + 3, y, red));
    const float v = blend(n1 - green(x, y - 1), gradN, s1 - green(x, y + 1), gradS);
    const float h = blend(w1 - green(x - 1, y), gradW, e1 - green(x + 1, y), gradE);
    const float d = discriminate(vh_.at(x, y), vh_.at(x - 1, y - 1), vh_.at(x + 1, y - 1),
                                 vh_.at(x - 1, y + 1), vh_.at(x + 1, y + 1));
    return g + v + d * (h - v);
  }

  int w_, h_, px_, py_;
  Plane cfa_, vh_, lpf_, pq_, green_, chroma_;
};

// 0 red, 1 green, 2 blue: the channel the photosite at (x, y) sees.
int channelAt(int x, int y, int phaseX, int phaseY) {
  // With phase (0, 0), site (0, 0) is red, (1, 1) is blue, and (1, 0) and (0, 1) are green.
  const bool redColumn = (x & 1) == (phaseX & 1), redRow = (y & 1) == (phaseY & 1);
  if (redColumn && redRow) return 0;
  if (!redColumn && !redRow) return 2;
  return 1;
}

// The mosaic with each site that is not finite filled as the holes pass fills it: the
// pairs of its color's nearest finite photosites on four lines through it, each
// weighted by how alike its two values are; else the single finite ones; else the mean
// of its color's finite sites on the nearest square ring out to 12; else NaN.
RgbaImage filledMosaic(const RgbaImage& mosaic, int phaseX, int phaseY) {
  const int w = mosaic.width, h = mosaic.height;
  const auto value = [&](int x, int y) {
    return mosaic.pixels[(static_cast<size_t>(mirror(y, h)) * w + mirror(x, w)) * 4];
  };
  const auto fill = [&](int x, int y) {
    const int color = channelAt(x, y, phaseX, phaseY);
    // Red and blue sites use same-color partners two steps away on the two axes and the two
    // diagonals. Green sites use their diagonal partners one step away and their axial partners
    // two steps away.
    const int lines[2][4][2] = {{{2, 0}, {0, 2}, {2, 2}, {2, -2}}, {{1, 1}, {1, -1}, {2, 0}, {0, 2}}};
    float pairs = 0, pairWeight = 0, singles = 0, singleCount = 0;
    for (const auto& d : lines[color == 1]) {
      const float a = value(x - d[0], y - d[1]), b = value(x + d[0], y + d[1]);
      if (std::isfinite(a) && std::isfinite(b)) {
        // Close pairs weigh more: a = 1 and b = 1.5 give a weight of about 2.
        const float weight = 1.0f / (kEps + std::fabs(a - b));
        pairs += weight * 0.5f * (a + b);
        pairWeight += weight;
      }
      for (const float v : {a, b}) {
        if (std::isfinite(v)) singles += v, singleCount += 1;
      }
    }
    if (pairWeight > 0) return pairs / pairWeight;
    if (singleCount > 0) return singles / singleCount;
    // Rings from 2 to 12 are searched outward, and the first ring holding any finite site of this
    // color decides the value.
    for (int r = 2; r <= kPad + 2; ++r) {
      float sum = 0, count = 0;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          if (std::max(std::abs(dx), std::abs(dy)) != r || channelAt(x + dx, y + dy, phaseX, phaseY) != color) continue;
          const float v = value(x + dx, y + dy);
          if (std::isfinite(v)) sum += v, count += 1;
        }
      }
      if (count > 0) return sum / count;
    }
    return NAN;
  };
  RgbaImage out = mosaic;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (std::isfinite(value(x, y))) continue;
      const float filled = fill(x, y);
      // The fill goes into all three color channels, while alpha keeps the mosaic's value.
      for (int c = 0; c < 3; ++c) out.pixels[(static_cast<size_t>(y) * w + x) * 4 + c] = filled;
    }
  }
  return out;
}

}  // namespace

// Green and blue stay zero. Channel 0 holds the sample of whichever color the site sees.
RgbaImage mosaicOf(const RgbaImage& color, int phaseX, int phaseY) {
  RgbaImage out{color.width, color.height, std::vector<float>(color.pixels.size(), 0.0f)};
  for (int y = 0; y < color.height; ++y) {
    for (int x = 0; x < color.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * color.width + x) * 4;
      out.pixels[i] = color.pixels[i + channelAt(x, y, phaseX, phaseY)];
      out.pixels[i + 3] = 1.0f;
    }
  }
  return out;
}

// Rcd is run twice, once on the raw mosaic and once on the filled one.
RgbaImage rcdReference(const RgbaImage& mosaic, int phaseX, int phaseY) {
  RgbaImage out = Rcd(mosaic, phaseX, phaseY).result();
  // Results a site without data reached come from the filled mosaic instead.
  const RgbaImage again = Rcd(filledMosaic(mosaic, phaseX, phaseY), phaseX, phaseY).result();
  const auto finite = [](const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); };
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * out.width + x) * 4;
      float* p = &out.pixels[i];
      if (finite(p)) continue;
      // A site whose own sample is not finite stays NaN even when the filled run gives a value
      // there.
      const bool data = std::isfinite(mosaic.pixels[i]) && finite(&again.pixels[i]);
      for (int c = 0; c < 3; ++c) p[c] = data ? again.pixels[i + c] : NAN;
    }
  }
  return out;
}

// Edges are mirrored, so border pixels average reflected neighbours.
RgbaImage bilinearDemosaic(const RgbaImage& mosaic, int phaseX, int phaseY) {
  const int w = mosaic.width, h = mosaic.height;
  auto value = [&](int x, int y) {
    return mosaic.pixels[(static_cast<size_t>(mirror(y, h)) * w + mirror(x, w)) * 4];
  };
  RgbaImage out{w, h, std::vector<float>(mosaic.pixels.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &out.pixels[(static_cast<size_t>(y) * w + x) * 4];
      const int own = channelAt(x, y, phaseX, phaseY);
      const float cross = 0.25f * (value(x - 1, y) + value(x + 1, y) + value(x, y - 1) + value(x, y + 1));
      const float diagonal = 0.25f * (value(x - 1, y - 1) + value(x + 1, y - 1) + value(x - 1, y + 1) +
                                      value(x + 1, y + 1));
      const float across = 0.5f * (value(x - 1, y) + value(x + 1, y));
      const float along = 0.5f * (value(x, y - 1) + value(x, y + 1));
      p[own] = value(x, y);
      if (own == 1) {
        // Green site: the row's neighbours are red in a red row, blue otherwise.
        const bool redRow = (y & 1) == (phaseY & 1);
        p[0] = redRow ? across : along;
        p[2] = redRow ? along : across;
      } else {
        // At red or blue sites the four axial neighbours are green, and the diagonals hold the
        // other color, which 2 - own maps (0 to 2, 2 to 0).
        p[1] = cross;
        p[2 - own] = diagonal;
      }
      p[3] = 1.0f;
    }
  }
  return out;
}

// Compares RGB only, skipping margin pixels at each edge. With peak 1 and an MSE of 0.001 the
// result is 30 dB. Identical images give an infinite result, and a margin that leaves no pixels
// gives 0/0, which is NaN.
double psnr(const RgbaImage& reference, const RgbaImage& test, double peak, int margin) {
  double sum = 0.0;
  size_t count = 0;
  for (int y = margin; y < reference.height - margin; ++y) {
    for (int x = margin; x < reference.width - margin; ++x) {
      const size_t i = (static_cast<size_t>(y) * reference.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(reference.pixels[i + c]) - test.pixels[i + c];
        sum += d * d;
        ++count;
      }
    }
  }
  const double mse = sum / static_cast<double>(count);
  return 10.0 * std::log10(peak * peak / mse);
}

}  // namespace kelvo::test
