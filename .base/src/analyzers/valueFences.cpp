#include "analyzers/valueFences.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace kelvo {

namespace {

constexpr int kKeyShift = 20;
constexpr double kBodyLow = 0.01;
constexpr double kBodyHigh = 0.99;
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

// The bulk of the values in bins [first, end): those at the ranks a handful in from
// either end, where there are enough to set a handful aside.
ValueFences withBulk(ValueFences fences, const std::array<uint64_t, ValueFences::kBins>& counts, int first, int end) {
  uint64_t kept = 0;
  for (int bin = first; bin < end; ++bin) kept += counts[bin];
  const double share = double(kept) * ValueFences::kHandfulShare;
  const auto handful = uint64_t(std::min(std::max(ValueFences::kHandful, share), double(kept) / 100));
  if (handful == 0) return fences;
  uint64_t before = 0;
  for (int bin = first; bin < end; ++bin) {
    before += counts[bin];
    if (before > handful) {
      fences.bulkLow = float(binHigh(bin));
      break;
    }
  }
  uint64_t after = 0;
  for (int bin = end - 1; bin >= first; --bin) {
    after += counts[bin];
    if (after > handful) {
      fences.bulkHigh = float(binLow(bin));
      break;
    }
  }
  return fences;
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
  return {-kInfinity, kInfinity, -kInfinity, kInfinity};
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

  int lowBin = binOfRank(counts, uint64_t(double(total - 1) * kBodyLow));
  int highBin = binOfRank(counts, uint64_t(double(total - 1) * kBodyHigh));
  double bottom = binLow(lowBin);
  double top = binHigh(highBin);
  const auto magnitude = [&] { return std::max({top - bottom, std::fabs(top), std::fabs(bottom)}); };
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
  const ValueFences fences{below >= 0 ? fenceOf(bottom - gap) : -kInfinity,
                           above < kBins ? fenceOf(top + gap) : kInfinity, -kInfinity, kInfinity};
  return withBulk(fences, counts, below + 1, above);
}

}  // namespace kelvo
