#include "fileIO/valueScale.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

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
// at most this many values of each; the median and spread from about kLevelValues of
// those.
constexpr int kNoiseRows = 64;
constexpr int kNoiseRowValues = 1024;
constexpr uint64_t kLevelValues = 16384;
// The noise is read from pixels this far apart in a row, which share a mosaic's color,
// in cells of at least kCellValues of a row's sampled values, at most kRowCells a row.
constexpr int kNoiseReach = 2;
constexpr int kCellValues = 256;
constexpr int kRowCells = 4;
// A 0-1 frame's noise stays under about 0.05 of the unit, a camera's frames keep more
// than about 0.05 units (background-subtracted masters of hundreds of frames): noise
// at most kUnitNoise is 0-1, at least kCameraNoise camera units; between them it does
// not tell alone. A camera's master averaged from a thousand frames may be as quiet as
// kUnitNoise; as quiet as kCameraLeastNoise it would take a hundred thousand (the
// rounding of its counts alone leaves 0.3 units in each frame).
constexpr float kUnitNoise = 0.01f;
constexpr float kCameraNoise = 0.07f;
constexpr float kCameraLeastNoise = 0.001f;
// Eroded structure beyond this is stars no 0-1 frame holds: a flat divides a 0-1
// light by at most some hundred where its photosites still see light.
constexpr float kUnitCeiling = 1000;
// Noise below this part of the level is the float's rounding, no noise of the frame.
constexpr float kLeastNoise = 1e-5f;
// Integer samples brought into 0-1 are multiples of 1 / kUnitSteps, as far as a
// float rounds them.
constexpr double kUnitSteps = 65535;
constexpr double kGridTolerance = 0.01;
// Frames of two scales lie log10(65535) decades apart in their noise, sky level and
// stars at once; a night's exposures move them a few hundred times at most. A frame
// more than half that many decades from frames of one scale, in the direction of the
// other, is of the other.
constexpr float kHalfScaleDecades = 2.408f;
// A sky level is compared only where it stands this many noise sigmas above 0: a
// background-subtracted sky lies about 0 in either scale.
constexpr float kSkyNoises = 3;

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
// Reaches(y, v): false only where row y holds no value of v or more, told without
// fetching it. The largest eroded value and the largest value are exact until the
// eroded value passes `enough`; from there only eroded values beyond kUnitCeiling are
// sought, and the first of them ends the scan: that decides.
template <typename Fetch, typename Reaches>
PlaneScan scanPlane(int width, int height, float enough, Fetch&& fetch, Reaches&& reaches) {
  PlaneScan scan;
  std::vector<float> rows(size_t(width) * 3);
  float peaks[3] = {kNone, kNone, kNone};
  for (int y = 0; y < height; ++y) {
    // A row holding nothing as bright as what is sought raises neither the structure
    // nor the peak, which is at least as bright: it is passed by unread.
    const float sought = scan.eroded > enough ? std::max(scan.eroded, kUnitCeiling) : scan.eroded;
    if (!reaches(y, sought)) {
      peaks[y % 3] = kNone;
      continue;
    }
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
    if (scan.eroded > kUnitCeiling) break;
  }
  return scan;
}

// Reaches for rows that can only be told by fetching them.
bool anyRowReaches(int, int, float) { return true; }

// What rows spread over the planes of a frame show of its body.
struct BodySample {
  float median = kNone;
  float spread = 0;     // 1.4826 x the values' median absolute deviation
  float noise = 0;      // the pixel-to-pixel noise; 0 when most of it shows none
  bool counts = false;  // whole numbers of more than one value, reaching 2
  bool grid = false;    // multiples of 1/65535 within 0-1, not all whole
  bool withinUnit = false;  // every value within 0-1
  float bright = kNone;     // the value a thousandth of the values lie above: stars' light

  bool any() const { return median != kNone; }
  // Whether an eroded peak stands well above the noise: median + kStructureSigmas x spread.
  bool standsOut(float eroded) const { return eroded != kNone && any() && eroded > median + kStructureSigmas * spread; }
};

// The median of `values` (reordered), and 1.4826 x their median absolute deviation.
std::pair<float, float> medianAndSpread(std::vector<float>& values) {
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  const float median = *middle;
  for (float& v : values) v = std::abs(v - median);
  std::nth_element(values.begin(), middle, values.end());
  return {median, 1.4826f * *middle};
}

// The noise of one plane from its rows' cells, each a part of a sampled row: the
// noise a third of the cells stay under, which vignetting behind a flat, stars and
// nebulae do not raise; 0 when most cells are silent (a region filled with one value:
// a clipped core, a masked border), where what differs is structure, not noise.
class CellNoise {
public:
  explicit CellNoise(int cells) : cells_(size_t(cells)), silent_(size_t(cells), 0) {}

  void add(int cell, float curvature) {
    if (curvature == 0) {
      ++silent_[size_t(cell)];
    } else {
      cells_[size_t(cell)].push_back(curvature);
    }
  }
  // Closes the row's cells.
  void endRow() {
    for (size_t c = 0; c < cells_.size(); ++c) {
      std::vector<float>& cell = cells_[c];
      if (cell.size() + silent_[c] >= kCellLeast) {
        if (silent_[c] >= cell.size()) {
          ++silentCells_;
        } else {
          // Curvature of noise lies about 0: the median of its size is 0.6745 of its
          // sigma, which is sqrt(6) of the pixels'.
          for (float& v : cell) v = std::abs(v);
          const auto middle = cell.begin() + std::ptrdiff_t(cell.size() / 2);
          std::nth_element(cell.begin(), middle, cell.end());
          noises_.push_back(1.4826f * *middle / std::sqrt(6.0f));
        }
      }
      cell.clear();
      silent_[c] = 0;
    }
  }
  float noise() {
    if (noises_.size() <= silentCells_) return 0;
    const auto third = noises_.begin() + std::ptrdiff_t(noises_.size() / 3);
    std::nth_element(noises_.begin(), third, noises_.end());
    return *third;
  }

private:
  static constexpr size_t kCellLeast = 8;  // values a cell needs to show its noise
  std::vector<std::vector<float>> cells_;
  std::vector<size_t> silent_;
  std::vector<float> noises_;
  size_t silentCells_ = 0;
};

// Fetch(plane, y, row) for each of `planes` planes.
template <typename Fetch>
BodySample sampleBody(int planes, int width, int height, Fetch&& fetch) {
  BodySample body;
  std::vector<float> row(static_cast<size_t>(width)), values;
  const int rows = std::min(height, kNoiseRows);
  const int step = std::max(1, width / kNoiseRowValues);
  const int cells = std::clamp((width / step) / kCellValues, 1, kRowCells);
  bool whole = true, grid = true;
  float largestValue = kNone, smallestValue = std::numeric_limits<float>::infinity();
  const uint64_t sampled = uint64_t(planes) * uint64_t(rows) * uint64_t((width + step - 1) / step);
  const uint64_t levelEvery = std::max<uint64_t>(1, sampled / kLevelValues);
  uint64_t counted = 0;
  // Each plane's noise: the largest is the frame's (a color frame may hold a plane
  // of one value).
  float noise = 0;
  for (int p = 0; p < planes; ++p) {
    CellNoise cellNoise(cells);
    for (int i = 0; i < rows; ++i) {
      fetch(p, int(int64_t(i) * height / rows), row.data());
      for (int x = 0; x < width; x += step) {
        const float v = row[size_t(x)];
        if (v == kNone) continue;
        if (counted++ % levelEvery == 0) values.push_back(v);
        whole = whole && v == std::nearbyint(v);
        const double units = double(v) * kUnitSteps;
        grid = grid && v >= 0 && v <= 1 && std::abs(units - std::nearbyint(units)) <= kGridTolerance;
        largestValue = std::max(largestValue, v);
        smallestValue = std::min(smallestValue, v);
        // Pixels two apart share a mosaic's color; the second difference leaves out
        // gradients, vignetting and amp glow.
        if (x + 2 * kNoiseReach >= width) continue;
        const float b = row[size_t(x + kNoiseReach)], c = row[size_t(x + 2 * kNoiseReach)];
        if (b != kNone && c != kNone) cellNoise.add(int(int64_t(x) * cells / width), v - 2 * b + c);
      }
      cellNoise.endRow();
    }
    noise = std::max(noise, cellNoise.noise());
  }
  if (values.empty()) return body;
  // Whole numbers reaching 2 are counts (an 8-bit frame saved as floats, faint enough
  // that no star erodes beyond 2): a 0-1 frame's values are fractions. A single value
  // shows no noise to tell counts by. Fractions of 65535 within 0-1 are integer
  // samples brought into 0-1 (a camera's 16 bits, or 8 bits, whose 1/255 is 257/65535).
  const bool varied = smallestValue < largestValue;
  body.counts = whole && largestValue >= 2 && varied;
  body.grid = grid && !whole && varied;
  body.withinUnit = smallestValue >= 0 && largestValue <= 1;
  const auto bright = values.end() - 1 - std::ptrdiff_t(values.size() / 1000);
  std::nth_element(values.begin(), bright, values.end());
  body.bright = *bright;
  std::tie(body.median, body.spread) = medianAndSpread(values);
  // A noise at the float's own rounding of the values is none.
  if (noise > kLeastNoise * std::abs(body.median)) body.noise = noise;
  return body;
}

// `evidence` with this verdict.
ScaleEvidence& told(ScaleEvidence& evidence, ValueScale scale, ScaleGround ground) {
  evidence.scale = scale;
  evidence.ground = ground;
  return evidence;
}

// The scale a frame's sampled body tells for certain without its bright end: counts,
// the grid, a level beyond the unit bounds or a camera's noise; Unknown when it does not.
std::pair<ValueScale, ScaleGround> bodyTells(const BodySample& body) {
  if (body.counts) return {ValueScale::Camera, ScaleGround::Counts};
  if (body.grid) return {ValueScale::Unit, ScaleGround::Grid};
  if (body.median > UnitRange::kHighest || body.median < UnitRange::kLowest) {
    return {ValueScale::Camera, ScaleGround::Level};
  }
  // Noise that keeps every value within 0-1 is the texture of a 0-1 frame as much as
  // a camera's.
  if (body.noise >= kCameraNoise && !body.withinUnit) return {ValueScale::Camera, ScaleGround::Noise};
  return {ValueScale::Unknown, ScaleGround::Absent};
}

// Noise of a 0-1 frame is certain of 0-1 where the frame shows what no camera's frame
// as quiet would: stars standing out of the noise yet none a 0-1 frame could not hold,
// or every value within 0-1 with less noise than a camera's counts keep (or none).
// Elsewhere a camera's deep master may show the same.
bool quietTells(const BodySample& body, bool standsOut, float peak) {
  if (!body.any() || body.noise > kUnitNoise) return false;
  const bool stars = standsOut && body.noise > 0;
  const bool still = body.withinUnit && peak > 0 && body.noise <= kCameraLeastNoise;
  return stars || still;
}

// Fetch(plane, y, row) and Reaches(plane, y, v) for each of `planes` planes, as
// scanPlane takes them.
template <typename Fetch, typename Reaches>
ScaleEvidence judgePlanes(int planes, int width, int height, ValueStorage storage, Fetch&& fetch, Reaches&& reaches) {
  ScaleEvidence evidence;
  evidence.storage = storage;
  const BodySample body = sampleBody(planes, width, height, fetch);
  if (body.any()) {
    evidence.level = body.median;
    evidence.noise = body.noise;
    if (body.bright > body.median + kStructureSigmas * body.spread) evidence.structure = body.bright - body.median;
    const auto [scale, ground] = bodyTells(body);
    if (scale != ValueScale::Unknown) return told(evidence, scale, ground);
  }
  // The bright end of the structure: stars no 0-1 frame holds, stars standing out of
  // the noise, and failing those the largest value. Past what decides here (structure
  // standing out of quiet noise, or beyond the unit too) only stars no 0-1 frame holds
  // are sought.
  const bool quiet = body.any() && body.noise > 0 && body.noise <= kUnitNoise;
  const float standOut = body.any() ? body.median + kStructureSigmas * body.spread : kNone;
  const float enough = quiet ? standOut : std::max(standOut, UnitRange::kHighest);
  float peak = kNone, eroded = kNone;
  for (int p = 0; p < planes && !(eroded > kUnitCeiling); ++p) {
    // Once a plane's structure decided, later planes are sought for such stars only.
    const PlaneScan scan = scanPlane(
        width, height, eroded > enough ? kNone : enough, [&](int y, float* row) { fetch(p, y, row); },
        [&](int y, float v) { return reaches(p, y, v); });
    peak = std::max(peak, scan.peak);
    eroded = std::max(eroded, scan.eroded);
  }
  if (peak == kNone) return {};
  evidence.peak = peak;
  const bool standsOut = body.standsOut(eroded);
  if (eroded > kUnitCeiling) return told(evidence, ValueScale::Camera, ScaleGround::Stars);
  if (quietTells(body, standsOut, peak)) return told(evidence, ValueScale::Unit, ScaleGround::Noise);
  if (eroded > UnitRange::kHighest) return told(evidence, ValueScale::Camera, ScaleGround::Structure);
  if (standsOut) return told(evidence, ValueScale::Unit, ScaleGround::Structure);
  return told(evidence, peak <= UnitRange::kHighest ? ValueScale::Unit : ValueScale::Camera, ScaleGround::Bound);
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

// Whether some of `count` big-endian floats at p may be v or more, told from their
// first bytes (the sign and the exponent's high bits) without decoding them: false
// only where none is. Any row may reach a v of 0 or below.
bool floatRowReaches(const uint8_t* p, int count, float v) {
  if (!(v > 0)) return true;
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // A positive float of v or more has an exponent of at least v's, so a first byte of
  // at least v's and below the sign bit: from `least` up to 0x80, in one comparison.
  const uint32_t least = bits >> 24, span = 0x80u - least;
  Words hits{};
  int x = 0;
  for (; x + 2 * kLanes <= count; x += 2 * kLanes) {
    Words a, b;
    std::memcpy(&a, p + 4 * size_t(x), sizeof a);
    std::memcpy(&b, p + 4 * size_t(x + kLanes), sizeof b);
    // Loaded little-endian: a sample's first byte is its word's lowest.
    hits |= Words(((a & 0xffu) - least) < span) | Words(((b & 0xffu) - least) < span);
  }
  bool reached = (hits[0] | hits[1] | hits[2] | hits[3]) != 0;
  for (; x < count; ++x) reached = reached || uint32_t(p[4 * size_t(x)] - least) < span;
  return reached;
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

// What stored values of this FITS description were kept as.
ValueStorage fitsStorage(const FitsInfo& info) {
  switch (info.bitpix) {
    case 8: return ValueStorage::FitsScaled8;
    case 16: return ValueStorage::FitsScaled16;
    case 32: return ValueStorage::FitsScaled32;
    default: return ValueStorage::FitsFloat;
  }
}

// The median of `values` (reordered); 0 for none.
float medianOf(std::vector<float> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The sky level of a frame where it tells its scale, else 0.
float skyLevel(const ScaleEvidence& frame) {
  return frame.level > 0 && frame.level > kSkyNoises * frame.noise ? frame.level : 0;
}

// What a group of frames shows: each measure's median over the frames showing it, 0
// where none does.
struct Measures {
  float noise = 0;
  float sky = 0;
  float structure = 0;
};

Measures measuresOf(const std::vector<ScaleEvidence>& frames, const std::vector<size_t>& group) {
  std::vector<float> noises, skies, structures;
  for (const size_t i : group) {
    const ScaleEvidence& frame = frames[i];
    if (frame.noise > 0) noises.push_back(frame.noise);
    if (skyLevel(frame) > 0) skies.push_back(skyLevel(frame));
    if (frame.structure > 0) structures.push_back(frame.structure);
  }
  return {medianOf(noises), medianOf(skies), medianOf(structures)};
}

// The mean of the decades by which a frame's measures lie above a group's, over the
// measures both show; none when they share none.
std::optional<float> decadesAbove(const ScaleEvidence& frame, const std::optional<Measures>& group) {
  if (!group) return std::nullopt;
  float sum = 0;
  int count = 0;
  const auto add = [&](float mine, float theirs) {
    if (mine > 0 && theirs > 0) {
      sum += std::log10(mine / theirs);
      ++count;
    }
  };
  add(frame.noise, group->noise);
  add(skyLevel(frame), group->sky);
  add(frame.structure, group->structure);
  if (count == 0) return std::nullopt;
  return sum / float(count);
}

// The scale of the groups of certain frames (either may be missing) an uncertain frame
// resembles: the nearer of two; of one, its scale unless the frame lies beyond half
// the decades between the scales towards the other. A frame that shares no measure
// with them keeps the scale its own structure shows, or else takes `weak`.
ValueScale resembledScale(const ScaleEvidence& frame, const std::optional<Measures>& unit,
                          const std::optional<Measures>& camera, ValueScale weak) {
  const std::optional<float> toUnit = decadesAbove(frame, unit), toCamera = decadesAbove(frame, camera);
  if (toUnit && toCamera) return std::abs(*toUnit) <= std::abs(*toCamera) ? ValueScale::Unit : ValueScale::Camera;
  if (toUnit) return *toUnit > kHalfScaleDecades ? ValueScale::Camera : ValueScale::Unit;
  if (toCamera) return *toCamera < -kHalfScaleDecades ? ValueScale::Unit : ValueScale::Camera;
  return frame.decisive() ? frame.scale : weak;
}

// The scale uncertain frames show together: what most of those with structure show
// (0-1 on a tie), else their largest value.
ValueScale shownTogether(const std::vector<ScaleEvidence>& frames, const std::vector<size_t>& group) {
  int unit = 0, camera = 0;
  float peak = kNone;
  for (const size_t i : group) {
    const ScaleEvidence& frame = frames[i];
    if (frame.decisive()) (frame.scale == ValueScale::Camera ? camera : unit) += 1;
    peak = std::max(peak, frame.peak);
  }
  if (unit + camera > 0) return camera > unit ? ValueScale::Camera : ValueScale::Unit;
  return peak > UnitRange::kHighest ? ValueScale::Camera : ValueScale::Unit;
}

// The frames (by index) of `group` certain of `scale`.
std::vector<size_t> certainOf(const std::vector<ScaleEvidence>& frames, const std::vector<size_t>& group,
                              ValueScale scale) {
  std::vector<size_t> certain;
  for (const size_t i : group) {
    if (frames[i].certain() && frames[i].scale == scale) certain.push_back(i);
  }
  return certain;
}

}  // namespace

ScaleEvidence fitsScaleEvidence(const FitsInfo& info, const uint8_t* data, FitsPlanes layout) {
  const ValueScale declared = declaredFitsScale(info);
  if (declared != ValueScale::Unknown) return {declared, ScaleGround::Declared, 0};
  const uint64_t width = uint64_t(info.width), height = uint64_t(info.height);
  const uint64_t rowBytes = width * uint64_t(info.bytesPerSample);
  const int planes = info.channels == 3 ? 3 : 1;
  const auto rowAt = [&](int p, int y) {
    const uint64_t r = planes == 1                          ? uint64_t(y)
                       : layout == FitsPlanes::Interleaved ? uint64_t(y) * 3 + uint64_t(p)
                                                           : uint64_t(p) * height + uint64_t(y);
    return data + r * rowBytes;
  };
  // Plain floats tell what a row may reach from its bytes as they are stored.
  const bool plainFloats = info.bitpix == -32 && info.bscale == 1.0 && info.bzero == 0.0;
  return judgePlanes(
      planes, info.width, info.height, fitsStorage(info),
      [&](int p, int y, float* row) { fitsRow(info, rowAt(p, y), info.width, row); },
      [&](int p, int y, float v) { return !plainFloats || floatRowReaches(rowAt(p, y), info.width, v); });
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
    return judgePlanes(
        planes, file.width, file.height, ValueStorage::Decoded,
        [&](int p, int y, float* row) {
          const float* src = file.pixels.data() + uint64_t(y) * rowLength + uint64_t(p);
          for (int x = 0; x < file.width; ++x) row[x] = finiteOrNone(src[uint64_t(x) * 4]);
        },
        anyRowReaches);
  }
  return judgePlanes(
      planes, file.width, file.height, ValueStorage::Decoded,
      [&](int p, int y, float* row) {
        const uint8_t* src = file.samples.data() + (uint64_t(y) * rowLength + uint64_t(p)) * 4;
        for (int x = 0; x < file.width; ++x) {
          float v;
          std::memcpy(&v, src + uint64_t(x) * channels * 4, 4);
          row[x] = finiteOrNone(v);
        }
      },
      anyRowReaches);
}

ScaleEvidence planeScaleEvidence(const float* values, int width, int height, uint64_t step, uint64_t rowStride) {
  if (width <= 0 || height <= 0) return {};
  return judgePlanes(
      1, width, height, ValueStorage::Decoded,
      [&](int, int y, float* row) {
        const float* src = values + uint64_t(y) * rowStride;
        for (int x = 0; x < width; ++x) row[x] = finiteOrNone(src[uint64_t(x) * step]);
      },
      anyRowReaches);
}

std::vector<ScaleEvidence> judgeScales(const std::vector<ScaleEvidence>& frames) {
  std::vector<ScaleEvidence> judged = frames;
  std::map<ValueStorage, std::vector<size_t>> storages;
  std::vector<size_t> stored;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ScaleGround ground = frames[i].ground;
    if (ground == ScaleGround::Declared || ground == ScaleGround::Absent) continue;
    storages[frames[i].storage].push_back(i);
    stored.push_back(i);
  }
  for (const auto& storage : storages) {
    const std::vector<size_t>& group = storage.second;
    std::vector<size_t> units = certainOf(frames, group, ValueScale::Unit);
    std::vector<size_t> cameras = certainOf(frames, group, ValueScale::Camera);
    if (units.empty() && cameras.empty()) {
      units = certainOf(frames, stored, ValueScale::Unit);
      cameras = certainOf(frames, stored, ValueScale::Camera);
    }
    std::optional<Measures> unit, camera;
    if (!units.empty()) unit = measuresOf(frames, units);
    if (!cameras.empty()) camera = measuresOf(frames, cameras);
    // The scale a frame takes that nothing compares: most certain frames', 0-1 on a
    // tie; without any, what the uncertain frames show together.
    ValueScale weak = cameras.size() > units.size() ? ValueScale::Camera : ValueScale::Unit;
    if (!unit && !camera) {
      weak = shownTogether(frames, group);
      (weak == ValueScale::Camera ? camera : unit) = measuresOf(frames, group);
    }
    for (const size_t i : group) {
      if (!frames[i].certain()) judged[i].scale = resembledScale(frames[i], unit, camera, weak);
    }
  }
  return judged;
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
    case ScaleGround::Counts: return "counts";
    case ScaleGround::Grid: return "grid";
    case ScaleGround::Level: return "level";
    case ScaleGround::Stars: return "stars";
    case ScaleGround::Noise: return "noise";
    case ScaleGround::Structure: return "structure";
    case ScaleGround::Bound: return "bound";
    case ScaleGround::Absent: break;
  }
  return "absent";
}

}  // namespace kelvo
