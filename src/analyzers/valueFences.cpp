#include "analyzers/valueFences.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace kelvo {

namespace {

constexpr int kKeyShift = 20;
// The body leaves out a tenth of the values on either side, so that a few percent of
// far ones cannot be part of it; where that holds only zeros, a hundredth.
constexpr double kBodyShares[][2] = {{0.1, 0.9}, {0.01, 0.99}};
// A body no larger than this holds only zeros (and denormals): no scale to judge by.
constexpr double kSmallestBody = 1e-30;

double binLow(int bin) { return orderKeyValue(uint32_t(bin) << kKeyShift); }
double binHigh(int bin) { return orderKeyValue(uint32_t(bin) << kKeyShift | ((1u << kKeyShift) - 1)); }
int binOf(float v) { return int(orderKey(v) >> kKeyShift); }

// A fence as a float: past the largest float it is no fence.
float fenceOf(double v) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  return v > kLargest ? std::numeric_limits<float>::infinity()
                      : (v < -kLargest ? -std::numeric_limits<float>::infinity() : float(v));
}

// The bin that holds the value of rank `rank` (from 0) in ascending order.
int binOfRank(const std::array<uint64_t, ValueFences::kBins>& counts, uint64_t rank) {
  uint64_t before = 0;
  for (int bin = 0; bin < ValueFences::kBins; ++bin) {
    before += counts[bin];
    if (rank < before) return bin;
  }
  return ValueFences::kBins - 1;
}

}  // namespace

uint32_t orderKey(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

float orderKeyValue(uint32_t key) {
  return std::bit_cast<float>((key & 0x80000000u) ? key & 0x7fffffffu : ~key);
}

ValueFences ValueFences::open() {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  return {-kInfinity, kInfinity};
}

ValueFences ValueFences::of(const uint32_t* sampled, float min, float max) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return open();

  std::array<uint64_t, kBins> counts{};
  uint64_t total = 0;
  for (int bin = 0; bin < kBins; ++bin) total += counts[bin] = sampled[bin];
  ++counts[binOf(min)];
  ++counts[binOf(max)];
  total += 2;

  int lowBin = 0, highBin = 0;
  double bottom = 0, top = 0;
  const auto magnitude = [&] { return std::max({top - bottom, std::fabs(top), std::fabs(bottom)}); };
  for (const auto& [low, high] : kBodyShares) {
    lowBin = binOfRank(counts, uint64_t(double(total - 1) * low));
    highBin = binOfRank(counts, uint64_t(double(total - 1) * high));
    bottom = binLow(lowBin);
    top = binHigh(highBin);
    if (magnitude() > kSmallestBody) break;
  }
  if (!(magnitude() > kSmallestBody)) return open();

  // Widen the body over every value close enough to it; a side that grows raises the
  // magnitude the other side is judged by, so both are walked until neither grows.
  int above = highBin + 1;
  int below = lowBin - 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (; above < kBins; ++above) {
      if (counts[above] == 0) continue;
      if (binLow(above) > top + kGap * magnitude()) break;
      top = binHigh(above);
      grew = true;
    }
    for (; below >= 0; --below) {
      if (counts[below] == 0) continue;
      if (binHigh(below) < bottom - kGap * magnitude()) break;
      bottom = binLow(below);
      grew = true;
    }
  }
  const double gap = kGap * magnitude();
  return {below >= 0 ? fenceOf(bottom - gap) : -kInfinity, above < kBins ? fenceOf(top + gap) : kInfinity};
}

}  // namespace kelvo
