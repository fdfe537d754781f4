/*
 * Maps the curve editor's pointer to the Stretch node's parameters. Both views share a logarithmic
 * horizontal axis built by logFraction and logPosition; the full range view spans the histogram's
 * data range, the zoom view [0, 1] between black and white. A press picks a handle by horizontal
 * distance or the curve by distance to a 64-segment polyline, storing the target and grabbed input
 * level; each drag moves an accumulated pointer and writes new parameters through the node's
 * setters until release clears the target.
 */
#include "stretch/stretchPlotModel.h"

#include <algorithm>
#include <cmath>

#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchAsinh.h"
#include "stretch/stretchClamp.h"
#include "stretch/stretchGHS.h"
#include "stretch/stretchMTF.h"
#include "stretch/stretchTone.h"

namespace kelvo::ui {

namespace {

// Hit tests use 64 segments, coarser than the 257 points the plot draws.
constexpr int kCurveSegments = 64;

float clamp01(float v) { return stretch::clampTo(v, 0, 1); }

// Distance from p to the segment a-b, and where along it (0 at a, 1 at b) the nearest
// point lies.
float segmentDistance(vec2 p, vec2 a, vec2 b, float& along) {
  const vec2 d = b - a;
  const float length2 = d.x * d.x + d.y * d.y;
  // The projection is clamped to the segment; a zero-length segment measures to a.
  along = length2 > 0 ? clamp01(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / length2) : 0;
  const vec2 nearest = a + d * along;
  return std::hypot(p.x - nearest.x, p.y - nearest.y);
}

}  // namespace

StretchPlotModel::StretchPlotModel(NodeStretch& node) : node_(node) {}

// t 0 gives 0 and t 1 gives 1e-4 * 10000 = 1; t 0.5 gives about 0.0099, so the left half of the
// axis holds the lowest hundredth of the range.
float StretchPlotModel::logFraction(float t) { return 1e-4f * (std::exp(clamp01(t) * kLogSpan) - 1); }

float StretchPlotModel::logPosition(float v) { return std::log((clamp01(v) + 1e-4f) / 1e-4f) / kLogSpan; }

float StretchPlotModel::axisValue(float x) const {
  const float min = node_.fullMin();
  const float range = node_.fullMax() - min;
  const float w = size_.x;
  if (!(range > 0) || w <= 1) return min;
  return min + range * logFraction(x / w);
}

float StretchPlotModel::axisLocal(float v, float w) const {
  const float min = node_.fullMin();
  const float range = node_.fullMax() - min;
  if (w <= 0 || !(range > 0)) return 0;
  return logPosition((v - min) / range) * w;
}

float StretchPlotModel::normLocal(float t, float w) const {
  t = clamp01(t);
  // In the full view the normalised input is placed at its data value between black and white.
  if (fullRange_) return axisLocal(blackPoint() + t * (whitePoint() - blackPoint()), w);
  return logPosition(t) * w;
}

float StretchPlotModel::normAt(float x) const {
  const float w = size_.x;
  if (fullRange_) {
    const float black = blackPoint();
    const float white = whitePoint();
    if (!(white > black)) return 0;
    return clamp01((axisValue(x) - black) / (white - black));
  }
  if (w <= 1) return 0;
  return logFraction(x / w);
}

float StretchPlotModel::blackPoint() const {
  float black, white;
  // Each call asks the node anew, so reading both points queries it twice.
  node_.plotLevels(black, white);
  return black;
}

float StretchPlotModel::whitePoint() const {
  float black, white;
  node_.plotLevels(black, white);
  return white;
}

float StretchPlotModel::response(float t) const {
  return stretch::response(t, stretch::toneOf(node_.settings()));
}

int StretchPlotModel::axisGrab(vec2 p) const {
  const float w = size_.x;
  const bool ghs = node_.mode() == stretch::kModeGhs;
  if (w <= 1 || (!fullRange_ && !ghs)) return kNone;
  struct Handle {
    int id;
    float x;
    int priority;
  };
  Handle handles[5];
  int count = 0;
  if (fullRange_) {
    handles[count++] = {kBlack, axisLocal(blackPoint(), w), 3};
    handles[count++] = {kWhite, axisLocal(whitePoint(), w), 4};
  }
  if (ghs) {
    const stretch::Settings& s = node_.settings();
    handles[count++] = {kSymmetry, normLocal(s.ghsSymmetry, w), 0};
    handles[count++] = {kLowProtect, normLocal(s.ghsLowProtect, w), 1};
    handles[count++] = {kHighProtect, normLocal(s.ghsHighProtect, w), 2};
  }
  const Handle* best = nullptr;
  float bestDistance = 0;
  for (int i = 0; i < count; ++i) {
    const float d = std::fabs(handles[i].x - p.x);
    if (d > kHandleReach) continue;
    // Nearest wins; on an exact tie the lower priority number set above wins.
    if (!best || d < bestDistance || (d == bestDistance && handles[i].priority < best->priority)) {
      best = &handles[i];
      bestDistance = d;
    }
  }
  return best ? best->id : kNone;
}

float StretchPlotModel::curveDistance(vec2 p) const {
  const float w = size_.x;
  const float h = size_.y;
  if (w < 4 || h < 4) return 1e9f;
  const stretch::Tone tone = stretch::toneOf(node_.settings());
  float least = 1e9f;
  vec2 previous;
  for (int i = 0; i <= kCurveSegments; ++i) {
    const float t = float(i) / kCurveSegments;
    // The curve is sampled on the log axis and flipped, since surface y grows downward.
    const vec2 point{w * t, h * (1 - stretch::response(logFraction(t), tone))};
    if (i > 0) {
      float along;
      least = std::min(least, segmentDistance(p, previous, point, along));
    }
    previous = point;
  }
  return least;
}

bool StretchPlotModel::fullCurveHit(vec2 p, float& level) const {
  const float w = size_.x;
  const float h = size_.y;
  const float black = blackPoint();
  const float span = whitePoint() - black;
  if (!(node_.fullMax() > node_.fullMin()) || !(span > 0) || w < 4 || h < 4) return false;
  const stretch::Tone tone = stretch::toneOf(node_.settings());
  // The first segment starts at the bottom-left corner, its input that of the minimum.
  vec2 previous{0, h};
  float previousInput = (node_.fullMin() - black) / span;
  float least = 1e9f;
  float found = 0;
  for (int i = 1; i <= kCurveSegments; ++i) {
    const float t = float(i) / kCurveSegments;
    const float input = (axisValue(w * t) - black) / span;
    const vec2 point{w * t, h * (1 - stretch::response(input, tone))};
    // Only segments with an end strictly between 0 and 1, that is between black and white, are
    // tested, so the curve outside the levels cannot be grabbed.
    const bool inside = (previousInput > 0 && previousInput < 1) || (input > 0 && input < 1);
    if (inside) {
      float along;
      const float d = segmentDistance(p, previous, point, along);
      if (d < least) {
        least = d;
        // The grabbed input is interpolated linearly at the nearest point along the segment.
        found = previousInput + (input - previousInput) * along;
      }
    }
    previous = point;
    previousInput = input;
  }
  if (least > kCurveReach) return false;
  // Pulling the level off 0 and 1 keeps it beyond the 1e-6 guards in midtoneFor and the Asinh
  // strength drag, which would otherwise drop it.
  if (found <= 0) found = 1e-5f;
  if (found >= 1) found = 0.99999f;
  level = found;
  return true;
}

bool StretchPlotModel::curveWithinReach(vec2 p) const {
  if (fullRange_) {
    float level;
    return fullCurveHit(p, level);
  }
  const float w = size_.x;
  return w > 1 && p.x >= kCurveMargin && p.x <= w - kCurveMargin && curveDistance(p) <= kCurveReach;
}

void StretchPlotModel::pressPlot(vec2 p) {
  pointer_ = p;
  target_ = kNone;
  // Handles win over the curve; in the zoom view the grabbed level is the axis fraction under the
  // press.
  const int handle = axisGrab(p);
  if (handle != kNone) {
    target_ = handle;
  } else if (fullRange_) {
    float level;
    if (fullCurveHit(p, level)) {
      grabbed_ = level;
      target_ = kCurve;
    }
  } else if (curveWithinReach(p)) {
    grabbed_ = logFraction(p.x / size_.x);
    target_ = kCurve;
  }
  // The flag is raised only when something was grabbed, and release lowers it only then, so a
  // missed press leaves it as it was.
  if (target_ != kNone) node_.adjusting = true;
}

void StretchPlotModel::releasePlot() {
  const bool dragging = target_ != kNone;
  target_ = kNone;
  if (dragging) node_.adjusting = false;
}

void StretchPlotModel::dragPlot(vec2 delta) {
  if (target_ == kNone) return;
  // The pointer is accumulated from deltas starting at the press position.
  pointer_ = pointer_ + delta;
  const stretch::Settings& s = node_.settings();
  switch (target_) {
    case kLowProtect: node_.setGhsLowProtect(normAt(pointer_.x)); break;
    case kSymmetry: node_.setGhsSymmetry(normAt(pointer_.x)); break;
    case kHighProtect: node_.setGhsHighProtect(normAt(pointer_.x)); break;
    case kBlack:
    case kWhite: {
      const float v = axisValue(pointer_.x);
      float black = blackPoint();
      float white = whitePoint();
      if (target_ == kBlack) {
        // Each point stays 1e-4 data units from the other: dragging black to 0.6 with white at 0.5
        // leaves black at 0.4999.
        black = std::min(v, white - 1e-4f);
      } else {
        white = std::max(v, black + 1e-4f);
      }
      // The new levels go to the current mode's setter, with its midtone taken unchanged from
      // settings.
      if (s.mode == stretch::kModeAsinh) {
        node_.setAsinhLevels(black, s.asinhMidtone, white);
      } else if (s.mode == stretch::kModeGhs) {
        node_.setGhsLevels(black, white);
      } else {
        node_.setLevels(black, s.midtone, white);
      }
      break;
    }
    case kCurve: dragCurve(); break;
    default: break;
  }
}

void StretchPlotModel::dragCurve() {
  const float h = size_.y;
  if (h <= 1) return;
  const float y = clamp01(1 - pointer_.y / h);  // the output level under the pointer
  const float g = grabbed_;
  const stretch::Settings& s = node_.settings();
  if (s.mode == stretch::kModeGhs) {
    node_.setGhsStretch(
        stretch::ghs::stretchFor(g, y, s.ghsLocal, s.ghsLowProtect, s.ghsSymmetry, s.ghsHighProtect));
  } else if (s.mode == stretch::kModeAsinh) {
    if (asinhDrag == kDragStrength) {
      if (g <= 1e-6f || g >= 0.999999f) return;
      // The asinh output that the midtone then maps to y.
      const float wanted = stretch::mtf::inputFor(y, s.asinhMidtone);
      // The Asinh curve is then solved for the factor taking g to that output, so Asinh followed
      // by the midtone lands g at y.
      const float factor = stretch::asinh::stretchFor(g, wanted);
      node_.setStrengthPercent(stretch::asinh::uiPercentFromStretch(factor));
    } else {
      // Midtone drag keeps the Asinh stretch and solves the midtone that maps its output at g to
      // y.
      const float x = stretch::asinh::curve(g, s.asinhStretch);
      if (x <= 1e-6f || x >= 0.999999f) return;
      node_.setAsinhLevels(s.asinhBlack, stretch::mtf::midtoneFor(x, y), s.asinhWhite);
    }
  } else {
    // MTF mode solves the midtone mapping g to y: g 0.1 and y 0.25 give d = 0.075 + 0.225 = 0.3
    // and midtone 0.075 / 0.3 = 0.25.
    node_.setLevels(s.black, stretch::mtf::midtoneFor(g, y), s.white);
  }
}

CursorStyle StretchPlotModel::plotCursor(vec2 p) const {
  // During a drag the target alone sets the cursor, whatever lies under the pointer.
  if (target_ == kCurve) return CursorStyle::sizeNS;
  if (target_ != kNone) return CursorStyle::sizeWE;
  if (axisGrab(p) != kNone) return CursorStyle::sizeWE;
  return curveWithinReach(p) ? CursorStyle::sizeNS : CursorStyle::arrow;
}

const char* StretchPlotModel::handleLabel(int target) {
  switch (target) {
    case kBlack: return "Black";
    case kWhite: return "White";
    case kLowProtect: return "Low";
    case kSymmetry: return "Sym";
    case kHighProtect: return "High";
    default: return "";
  }
}

std::vector<float> StretchPlotModel::histogramColumns(const std::vector<uint32_t>& bins, int n) {
  const uint32_t largest = bins.empty() ? 0 : *std::max_element(bins.begin(), bins.end());
  if (largest == 0 || n < 1) return {};
  const int count = static_cast<int>(bins.size());
  // Log scale: a column whose mean equals the largest bin reaches 1.
  const float scale = 1 / std::log1p(float(largest));
  std::vector<float> raw(n);
  for (int i = 0; i < n; ++i) {
    // Column i covers bins from count times the axis fraction at i / n up to that at i + 1, at
    // least one bin; with 256 bins and 100 columns the first columns all start at bin 0, since
    // logFraction(0.01) is about 1e-5.
    const int u = std::max(0, static_cast<int>(std::floor(count * logFraction(float(i) / n))));
    int v = static_cast<int>(std::floor(count * logFraction(float(i + 1) / n)));
    if (v <= u) v = u + 1;
    v = std::min(v, count);
    double sum = 0;
    for (int b = u; b < v; ++b) sum += bins[b];
    const float mean = v > u ? float(sum / (v - u)) : 0.0f;
    raw[i] = std::log1p(mean) * scale;
  }
  std::vector<float> smooth(n);
  for (int i = 0; i < n; ++i) {
    // Edge columns reuse their own value for the missing neighbour, so the weights still sum to 1.
    const float left = i > 0 ? raw[i - 1] : raw[i];
    const float right = i + 1 < n ? raw[i + 1] : raw[i];
    smooth[i] = 0.15f * left + 0.7f * raw[i] + 0.15f * right;
  }
  return smooth;
}

}  // namespace kelvo::ui
