/*
 * Maps tone-curve points, which are held in linear values, to pixels of an sRGB-encoded square
 * with y pointing down, and back again. Hit tests and point edits work in that pixel space. Edits
 * keep the two end points fixed and the inner x values at least kGap apart in order. Histogram
 * counts are turned into log-scaled, lightly smoothed column heights for drawing behind the
 * curves.
 */
#include "nodes/curves/curveEditing.h"

#include <algorithm>
#include <cmath>

namespace kelvo::curveEdit {

namespace {

// Clamps to [0, 1]; NaN fails v > 0 and so becomes 0.
float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

float squaredLength(vec2 v) { return v.x * v.x + v.y * v.y; }

// The first and last points are ends, which can't be moved or deleted.
bool isInner(const ToneCurve& curve, int i) { return i > 0 && i < curve.used() - 1; }

}  // namespace

// Pixel y grows downward, so an output of 1 maps to pixel row 0.
vec2 toPixel(const CurvePoint& point, vec2 size) {
  return {srgbEncode(point.x) * size.x, (1.0f - srgbEncode(point.y)) * size.y};
}

CurvePoint fromPixel(vec2 p, vec2 size) {
  // A zero or negative size maps to 0 instead of dividing by it.
  const float u = size.x > 0 ? unit(p.x / size.x) : 0.0f;
  const float v = 1.0f - (size.y > 0 ? unit(p.y / size.y) : 0.0f);
  return {srgbDecode(u), srgbDecode(v)};
}

vec2 displaySample(const ToneCurve& curve, float u, vec2 size) {
  return {u * size.x, (1.0f - srgbEncode(evaluateTone(curve, srgbDecode(u)))) * size.y};
}

// Returns the nearest point within `radius`, or -1. Because of <=, the later index wins a tie.
int hitPoint(const ToneCurve& curve, vec2 size, vec2 p, float radius) {
  int hit = -1;
  float best = radius * radius;
  for (int i = 0; i < curve.used(); ++i) {
    const float d = squaredLength(toPixel(curve.points[i], size) - p);
    if (d <= best) {
      best = d;
      hit = i;
    }
  }
  return hit;
}

// Returns the squared pixel distance to a 64-segment polyline sampled evenly in display x.
float distanceToCurve(const ToneCurve& curve, vec2 size, vec2 p) {
  constexpr int kSegments = 64;
  float best = kFar;
  vec2 a = displaySample(curve, 0.0f, size);
  for (int i = 1; i <= kSegments; ++i) {
    const vec2 b = displaySample(curve, static_cast<float>(i) / kSegments, size);
    const vec2 ab = b - a;
    const float length2 = squaredLength(ab);
    float t = 0;
    // The projection onto each segment is clamped to its ends; a degenerate segment uses its start
    // point.
    if (length2 > 1e-6f) t = unit(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / length2);
    best = std::min(best, squaredLength(p - (a + ab * t)));
    a = b;
  }
  return best;
}

// Never returns `selected`. Another enabled curve wins only if it lies within kCurveReach, and
// only if the selected curve, when enabled, is farther away than that curve plus kCurvePreference.
// The nearest such curve wins; otherwise the result is -1.
int hitCurve(const std::array<ToneCurve, 4>& curves, int selected, vec2 size, vec2 p) {
  auto distance = [&](const ToneCurve& curve) { return std::sqrt(distanceToCurve(curve, size, p)); };
  const bool selectedOn = selected >= 0 && selected < 4 && curves[selected].enabled;
  const float own = selectedOn ? distance(curves[selected]) : kFar;
  float best = kCurveReach;
  int hit = -1;
  for (int i = 0; i < 4; ++i) {
    if (i == selected || !curves[i].enabled) continue;
    const float d = distance(curves[i]);
    if (own <= d + kCurvePreference || best < d) continue;
    hit = i;
    best = d;
  }
  return hit;
}

int addPoint(ToneCurve& curve, CurvePoint point) {
  const int n = curve.used();
  // Needs both ends and a free slot; a NaN x is refused.
  if (n < 2 || n >= ToneCurve::kMaxPoints || std::isnan(point.x)) return -1;
  float x = std::clamp(point.x, kGap, 1.0f - kGap);
  // i becomes the first inner point with a larger x, or the last point. For points at x 0, 0.5 and
  // 1, adding x 0.3 gives i = 1 between 0 + kGap and 0.5 - kGap.
  int i = n - 1;
  for (int k = 1; k <= n - 2; ++k) {
    if (curve.points[k].x > x) {
      i = k;
      break;
    }
  }
  const float lo = curve.points[i - 1].x + kGap;
  const float hi = curve.points[i].x - kGap;
  if (lo > hi) return -1;
  x = std::clamp(x, lo, hi);
  // Also refuses a point squeezed against an end after clamping.
  if (x <= kGap || x >= 1.0f - kGap) return -1;
  std::copy_backward(curve.points.begin() + i, curve.points.begin() + n, curve.points.begin() + n + 1);
  curve.points[i] = {x, unit(point.y)};
  curve.count = static_cast<uint8_t>(n + 1);
  return i;
}

bool movePoint(ToneCurve& curve, int i, CurvePoint point) {
  if (!isInner(curve, i)) return false;
  CurvePoint& moved = curve.points[i];
  const float lo = curve.points[i - 1].x + kGap;
  const float hi = curve.points[i + 1].x - kGap;
  // Keeps the old x when the neighbours leave no room, but y is always updated.
  if (lo <= hi && !std::isnan(point.x)) moved.x = std::clamp(point.x, lo, hi);
  moved.y = unit(point.y);
  return true;
}

bool deletePoint(ToneCurve& curve, int i) {
  if (!isInner(curve, i)) return false;
  const int n = curve.used();
  std::copy(curve.points.begin() + i + 1, curve.points.begin() + n, curve.points.begin() + i);
  // The freed last slot is reset to a default point.
  curve.points[n - 1] = {};
  curve.count = static_cast<uint8_t>(n - 1);
  return true;
}

std::vector<HistogramColumns> histogramColumns(const std::array<std::vector<unsigned>, 3>& bins, int channel,
                                               float width) {
  std::vector<int> lists;
  // Channel 0 or below draws all three lists, 1 to 3 draws one, and anything larger draws none,
  // which returns empty below.
  if (channel <= 0) lists = {0, 1, 2};
  else if (channel <= 3) lists = {channel - 1};
  unsigned largest = 0;
  for (int list : lists) {
    if (bins[list].empty()) return {};
    largest = std::max(largest, *std::max_element(bins[list].begin(), bins[list].end()));
  }
  const int n = width >= 2 ? static_cast<int>(width) : 0;
  if (largest == 0 || n < 2 || lists.empty()) return {};

  // Normalised so the fullest bin maps to height 1.
  const double scale = std::log1p(static_cast<double>(largest));
  std::vector<HistogramColumns> shown;
  for (int list : lists) {
    const std::vector<unsigned>& counts = bins[list];
    const size_t c = counts.size();
    std::vector<float> raw(static_cast<size_t>(n));
    for (size_t j = 0; j < raw.size(); ++j) {
      // Column j averages bins [c*j/n, c*(j+1)/n), at least one bin wide. With 256 bins and 128
      // columns, column 5 averages bins 10 and 11.
      const size_t from = std::min(c * j / n, c - 1);
      const size_t to = std::clamp(c * (j + 1) / n, from + 1, c);
      double sum = 0;
      for (size_t b = from; b < to; ++b) sum += counts[b];
      raw[j] = static_cast<float>(std::log1p(sum / static_cast<double>(to - from)) / scale);
    }
    HistogramColumns columns{list, std::vector<float>(raw.size())};
    for (size_t j = 0; j < raw.size(); ++j) {
      const float before = raw[j == 0 ? 0 : j - 1];
      const float after = raw[j + 1 < raw.size() ? j + 1 : j];
      // Blends each column 0.7 with 0.15 of each neighbour; at the edges the missing neighbour is
      // the column itself.
      columns.heights[j] = 0.7f * raw[j] + 0.15f * before + 0.15f * after;
    }
    shown.push_back(std::move(columns));
  }
  return shown;
}

}  // namespace kelvo::curveEdit
