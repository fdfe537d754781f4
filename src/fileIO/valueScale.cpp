#include "fileIO/valueScale.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "analyzers/unitRange.h"
#include "fileIO/fitsFile.h"
#include "fileIO/frameFile.h"

namespace kelvo {

namespace {

constexpr float kNone = -std::numeric_limits<float>::infinity();
// Eroded structure this many noise sigmas above the median is the frame's own. Noise
// alone, eroded, stays within about two sigmas on frames of hundreds of megapixels.
constexpr float kStructureSigmas = 8;
// The median and noise are read from this many rows spread over the plane, and from
// at most this many values of each.
constexpr int kNoiseRows = 64;
constexpr int kNoiseRowValues = 1024;

// What the rows of one plane showed.
struct PlaneScan {
  float eroded = kNone;  // the largest eroded value
  float peak = kNone;    // the largest finite value
};

// Four values at once: GCC's vector extensions keep the scans in SIMD registers on any
// target (an SSE register on x86-64's baseline).
using Lanes = float __attribute__((vector_size(16)));
using Words = uint32_t __attribute__((vector_size(16)));
constexpr int kLanes = 4;

Lanes loadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
Lanes lanesMin(Lanes a, Lanes b) { return a < b ? a : b; }
Lanes lanesMax(Lanes a, Lanes b) { return a > b ? a : b; }
float largest(Lanes v) {
  float m = v[0];
  for (int i = 1; i < kLanes; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

float rowPeak(const float* row, int width) {
  Lanes peak = Lanes{} + kNone;
  int x = 0;
  for (; x + kLanes <= width; x += kLanes) peak = lanesMax(peak, loadLanes(row + x));
  float tail = largest(peak);
  for (; x < width; ++x) tail = row[x] > tail ? row[x] : tail;
  return tail;
}

// The largest minimum over a pixel of `mid` and its four neighbours, borders left out,
// and pixels whose five values are all one: a flat plateau (a region filled or clipped
// to one value) is no light, which always carries noise, and tells no scale.
float erodedPeak(const float* up, const float* mid, const float* down, int width) {
  Lanes peak = Lanes{} + kNone;
  int x = 1;
  for (; x + kLanes < width; x += kLanes) {
    const Lanes left = loadLanes(mid + x - 1), centre = loadLanes(mid + x), right = loadLanes(mid + x + 1);
    const Lanes above = loadLanes(up + x), below = loadLanes(down + x);
    const Lanes low = lanesMin(lanesMin(lanesMin(left, right), centre), lanesMin(above, below));
    const Lanes high = lanesMax(lanesMax(lanesMax(left, right), centre), lanesMax(above, below));
    peak = lanesMax(peak, low < high ? low : Lanes{} + kNone);
  }
  float tail = largest(peak);
  for (; x + 1 < width; ++x) {
    const float five[] = {up[x], down[x], mid[x - 1], mid[x], mid[x + 1]};
    const auto [low, high] = std::minmax_element(std::begin(five), std::end(five));
    if (*low < *high) tail = *low > tail ? *low : tail;
  }
  return tail;
}

// Fetch(y, row): row y of the plane as floats, values that are not finite as kNone.
// Stops at the first eroded value beyond the unit scale: that decides.
template <typename Fetch>
PlaneScan scanPlane(int width, int height, Fetch&& fetch) {
  PlaneScan scan;
  std::vector<float> rows(size_t(width) * 3);
  float peaks[3] = {kNone, kNone, kNone};
  for (int y = 0; y < height; ++y) {
    float* row = rows.data() + size_t(y % 3) * width;
    fetch(y, row);
    peaks[y % 3] = rowPeak(row, width);
    scan.peak = std::max(scan.peak, peaks[y % 3]);
    // No eroded value of the middle row exceeds the smallest of the three rows' peaks:
    // rows without a star brighter than the structure found so far are passed by.
    if (y < 2 || std::min({peaks[0], peaks[1], peaks[2]}) <= scan.eroded) continue;
    const float* up = rows.data() + size_t((y - 2) % 3) * width;
    const float* mid = rows.data() + size_t((y - 1) % 3) * width;
    scan.eroded = std::max(scan.eroded, erodedPeak(up, mid, row, width));
    if (scan.eroded > UnitRange::kHighest) break;
  }
  return scan;
}

// What rows spread over a plane show of its body.
struct BodySample {
  float median = kNone;
  float sigma = 0;      // 1.4826 x the median absolute deviation
  bool counts = false;  // whole numbers of more than one value, reaching 2

  // Whether an eroded peak stands well above the noise: median + kStructureSigmas x sigma.
  bool standsOut(float eroded) const { return eroded != kNone && median != kNone && eroded > median + kStructureSigmas * sigma; }
};

template <typename Fetch>
BodySample sampleBody(int width, int height, Fetch&& fetch) {
  BodySample body;
  std::vector<float> row(static_cast<size_t>(width)), values;
  const int rows = std::min(height, kNoiseRows);
  const int step = std::max(1, width / kNoiseRowValues);
  bool whole = true;
  float largestValue = kNone, smallestValue = std::numeric_limits<float>::infinity();
  for (int i = 0; i < rows; ++i) {
    fetch(int(int64_t(i) * height / rows), row.data());
    for (int x = 0; x < width; x += step) {
      const float v = row[size_t(x)];
      if (v == kNone) continue;
      values.push_back(v);
      whole = whole && v == std::nearbyint(v);
      largestValue = std::max(largestValue, v);
      smallestValue = std::min(smallestValue, v);
    }
  }
  if (values.empty()) return body;
  // Whole numbers reaching 2 are counts (an 8-bit frame saved as floats, faint enough
  // that no star erodes beyond 2): a 0-1 frame's values are fractions. A single value
  // shows no noise to tell counts by.
  body.counts = whole && largestValue >= 2 && smallestValue < largestValue;
  const auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  body.median = *middle;
  for (float& v : values) v = std::abs(v - body.median);
  std::nth_element(values.begin(), middle, values.end());
  body.sigma = 1.4826f * *middle;
  return body;
}

// Fetch(plane, y, row) for each of `planes` planes.
template <typename Fetch>
ScaleEvidence judgePlanes(int planes, int width, int height, Fetch&& fetch) {
  std::vector<PlaneScan> scans;
  float peak = kNone;
  for (int p = 0; p < planes; ++p) {
    const PlaneScan scan = scanPlane(width, height, [&](int y, float* row) { fetch(p, y, row); });
    if (scan.eroded > UnitRange::kHighest) return {ValueScale::Camera, ScaleGround::Structure, scan.peak};
    peak = std::max(peak, scan.peak);
    scans.push_back(scan);
  }
  if (peak == kNone) return {};
  bool unitStructure = false;
  for (int p = 0; p < planes; ++p) {
    const BodySample body = sampleBody(width, height, [&](int y, float* row) { fetch(p, y, row); });
    if (body.counts) return {ValueScale::Camera, ScaleGround::Counts, peak};
    unitStructure = unitStructure || body.standsOut(scans[size_t(p)].eroded);
  }
  if (unitStructure) return {ValueScale::Unit, ScaleGround::Structure, peak};
  return {peak > UnitRange::kHighest ? ValueScale::Camera : ValueScale::Unit, ScaleGround::Bound, peak};
}

float finiteOrNone(float v) { return std::isfinite(v) ? v : kNone; }

uint32_t bigEndian32(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  return __builtin_bswap32(bits);
}

// `count` big-endian floats at p as they are, those that are not finite as kNone.
void floatRow(const uint8_t* p, int count, float* row) {
  constexpr uint32_t exponent = 0x7f800000u;  // all ones: infinite or not a number
  int x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    Words w;
    std::memcpy(&w, p + 4 * size_t(x), sizeof w);
    w = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
    const Lanes v = (w & exponent) != exponent ? std::bit_cast<Lanes>(w) : Lanes{} + kNone;
    std::memcpy(row + x, &v, sizeof v);
  }
  for (; x < count; ++x) {
    const uint32_t bits = bigEndian32(p + 4 * size_t(x));
    float v;
    std::memcpy(&v, &bits, 4);
    row[x] = finiteOrNone(v);
  }
}

// Row `count` big-endian samples at p as physical values, raw x BSCALE + BZERO.
void fitsRow(const FitsInfo& info, const uint8_t* p, int count, float* row) {
  const double scale = info.bscale, zero = info.bzero;
  const bool plain = scale == 1.0 && zero == 0.0;
  switch (info.bitpix) {
    case 8:
      for (int x = 0; x < count; ++x) row[x] = float(p[x] * scale + zero);
      break;
    case 16:
      for (int x = 0; x < count; ++x) {
        const auto raw = int16_t(uint16_t(p[2 * x] << 8 | p[2 * x + 1]));
        row[x] = float(raw * scale + zero);
      }
      break;
    case 32:
      for (int x = 0; x < count; ++x) row[x] = float(double(int32_t(bigEndian32(p + 4 * size_t(x)))) * scale + zero);
      break;
    default:  // -32
      if (plain) {
        floatRow(p, count, row);
        break;
      }
      for (int x = 0; x < count; ++x) {
        const uint32_t bits = bigEndian32(p + 4 * size_t(x));
        float v;
        std::memcpy(&v, &bits, 4);
        row[x] = finiteOrNone(float(v * scale + zero));
      }
      break;
  }
}

// The scale the FITS header declares; Unknown when the values are to be judged.
ValueScale declaredFitsScale(const FitsInfo& info) {
  switch (info.values) {
    case FitsValues::Unit: return ValueScale::Unit;
    case FitsValues::Camera: return ValueScale::Camera;
    case FitsValues::Stored: break;
  }
  return ValueScale::Unknown;
}

}  // namespace

ScaleEvidence fitsScaleEvidence(const FitsInfo& info, const uint8_t* data, FitsPlanes layout) {
  const ValueScale declared = declaredFitsScale(info);
  if (declared != ValueScale::Unknown) return {declared, ScaleGround::Declared, 0};
  const uint64_t width = uint64_t(info.width), height = uint64_t(info.height);
  const uint64_t rowBytes = width * uint64_t(info.bytesPerSample);
  const int planes = info.channels == 3 ? 3 : 1;
  return judgePlanes(planes, info.width, info.height, [&](int p, int y, float* row) {
    const uint64_t r = planes == 1                          ? uint64_t(y)
                       : layout == FitsPlanes::Interleaved ? uint64_t(y) * 3 + uint64_t(p)
                                                           : uint64_t(p) * height + uint64_t(y);
    fitsRow(info, data + r * rowBytes, info.width, row);
  });
}

ScaleEvidence frameScaleEvidence(const FrameFile& file) {
  if (file.bitDepth == 8 || file.bitDepth == 16) return kDeclaredUnit;
  if (file.width <= 0 || file.height <= 0) return {};
  // Float samples as stored, or RGBA pixels whose grey or mosaic value fills red,
  // green and blue; alpha is no value of the frame.
  const bool pixels = file.bitDepth == 0;
  const uint64_t channels = pixels ? 4 : uint64_t(file.channels);
  const int planes = pixels ? (file.channels == 3 ? 3 : 1) : (channels >= 3 ? 3 : 1);
  const uint64_t rowLength = uint64_t(file.width) * channels;
  const uint64_t values = rowLength * uint64_t(file.height);
  if (channels == 0 || (pixels ? file.pixels.size() < values : file.samples.size() < values * 4)) return {};
  if (pixels) {
    return judgePlanes(planes, file.width, file.height, [&](int p, int y, float* row) {
      const float* src = file.pixels.data() + uint64_t(y) * rowLength + uint64_t(p);
      for (int x = 0; x < file.width; ++x) row[x] = finiteOrNone(src[uint64_t(x) * 4]);
    });
  }
  return judgePlanes(planes, file.width, file.height, [&](int p, int y, float* row) {
    const uint8_t* src = file.samples.data() + (uint64_t(y) * rowLength + uint64_t(p)) * 4;
    for (int x = 0; x < file.width; ++x) {
      float v;
      std::memcpy(&v, src + uint64_t(x) * channels * 4, 4);
      row[x] = finiteOrNone(v);
    }
  });
}

ScaleEvidence planeScaleEvidence(const float* values, int width, int height, uint64_t step, uint64_t rowStride) {
  if (width <= 0 || height <= 0) return {};
  return judgePlanes(1, width, height, [&](int, int y, float* row) {
    const float* src = values + uint64_t(y) * rowStride;
    for (int x = 0; x < width; ++x) row[x] = finiteOrNone(src[uint64_t(x) * step]);
  });
}

std::vector<ValueScale> judgeScales(const std::vector<ScaleEvidence>& frames) {
  int unit = 0, camera = 0;
  float peak = kNone;
  for (const ScaleEvidence& frame : frames) {
    if (frame.ground == ScaleGround::Structure || frame.ground == ScaleGround::Counts) {
      unit += frame.scale == ValueScale::Unit ? 1 : 0;
      camera += frame.scale == ValueScale::Camera ? 1 : 0;
    } else if (frame.ground == ScaleGround::Bound) {
      peak = std::max(peak, frame.peak);
    }
  }
  const ValueScale weak = unit + camera > 0   ? (camera > unit ? ValueScale::Camera : ValueScale::Unit)
                          : peak > UnitRange::kHighest ? ValueScale::Camera
                                                       : ValueScale::Unit;
  std::vector<ValueScale> scales;
  scales.reserve(frames.size());
  for (const ScaleEvidence& frame : frames) scales.push_back(frame.ground == ScaleGround::Bound ? weak : frame.scale);
  return scales;
}

std::string valueScaleText(ValueScale scale) {
  switch (scale) {
    case ValueScale::Unit: return "values in 0-1";
    case ValueScale::Camera: return "values in camera units";
    case ValueScale::Unknown: break;
  }
  return "values of no scale";
}

std::string scaleGroundText(ScaleGround ground) {
  switch (ground) {
    case ScaleGround::Declared: return "declared";
    case ScaleGround::Structure: return "structure";
    case ScaleGround::Counts: return "counts";
    case ScaleGround::Bound: return "bound";
    case ScaleGround::Absent: break;
  }
  return "absent";
}

}  // namespace kelvo
