/*
 * Records canvas primitives into five per-kind arrays plus a list of draw commands in call order.
 * Quads, discs, glyphs and icons append vertices under a triangle command that openTris opens and
 * closeTris sizes. Rounded rectangles, shadows, bars, strokes and circles first close any open
 * triangle command, append instances, then join the previous command when kind, clip and
 * contiguity match. Positions get the current translation from the push/pop stack and are cut by
 * the pushClip/popClip stack. `begin` resets all of it for the next frame.
 */
#include "ui/canvasRecorder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/utf8.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/pixelScale.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

// The clip rectangle of an unclipped canvas: a negative size clips nothing.
constexpr vec4 noClip() { return {0, 0, -1, -1}; }
// Each side is one fan triangle of three vertices, so a disc adds 48 vertices.
constexpr int kDiscSides = 16;
// Polyline geometry: the soft edge beyond half the width, the mitre limit as a
// multiple of the half-width, and the lengths below which a direction is undefined.
constexpr float kSoftEdge = 0.75f;
// The length of an inner point's offset is capped at this multiple of `e`, so a very sharp turn
// cannot throw a long spike.
constexpr float kMitreLimit = 4.0f;
constexpr float kMinSegment = 0.0001f;
constexpr float kMinMitre = 0.001f;

// Exact component equality: commands merge only when their clips hold identical values.
bool same(vec4 a, vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Scales to device pixels, rounds, then scales back; on the half-point grid 3.3 floors to 3.0 and
// 3.3 ceils to 3.5.
float floorToGrid(float v) { return std::floor(v * kDevicePixelsPerPoint) / kDevicePixelsPerPoint; }
float ceilToGrid(float v) { return std::ceil(v * kDevicePixelsPerPoint) / kDevicePixelsPerPoint; }

float length(vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

vec2 direction(vec2 a, vec2 b) {
  const vec2 d = b - a;
  const float l = length(d);
  // A degenerate segment falls back to +x so its normal is still a unit vector.
  return l > kMinSegment ? d * (1.0f / l) : vec2{1, 0};
}

// Rotates by a quarter turn: (1, 0) becomes (0, 1).
vec2 normal(vec2 d) { return {-d.y, d.x}; }

// A radius of 10 on a 12 by 30 rectangle becomes 6; a negative one becomes 0.
float clampRadius(float radius, vec2 size) { return std::clamp(radius, 0.0f, std::min(size.x, size.y) / 2); }

}  // namespace

CanvasRecorder::CanvasRecorder(const Font& font) : font_(font), clipRect_(noClip()) {}

// `clear` keeps each vector's capacity, so steady frames do not reallocate.
void CanvasRecorder::begin() {
  vertices_.clear();
  circles_.clear();
  roundedRects_.clear();
  indeterminates_.clear();
  strokes_.clear();
  draws_.clear();
  translations_.clear();
  clips_.clear();
  translation_ = {0, 0};
  clipRect_ = noClip();
}

// The old value is saved so `pop` restores it exactly instead of subtracting the offset.
void CanvasRecorder::push(vec2 offset) {
  translations_.push_back(translation_);
  translation_ = translation_ + offset;
}

void CanvasRecorder::pop() {
  // An unbalanced pop is ignored.
  if (translations_.empty()) return;
  translation_ = translations_.back();
  translations_.pop_back();
}

void CanvasRecorder::pushClip(vec2 pos, vec2 size) {
  clips_.push_back(clipRect_);
  const vec2 p = translation_ + pos;
  float x0 = floorToGrid(p.x), y0 = floorToGrid(p.y);
  float x1 = ceilToGrid(p.x + size.x), y1 = ceilToGrid(p.y + size.y);
  // A negative width marks the unclipped state, which has nothing to intersect. With an enclosing
  // {0, 0, 100, 100}, pos (90, 90) and size (20, 20) give x1 = min(110, 100), a width of 10.
  if (clipRect_.z >= 0) {
    x0 = std::max(x0, clipRect_.x);
    y0 = std::max(y0, clipRect_.y);
    x1 = std::min(x1, clipRect_.x + clipRect_.z);
    y1 = std::min(y1, clipRect_.y + clipRect_.w);
  }
  // Disjoint rectangles give a size of 0, which clips everything, rather than a negative one,
  // which would clip nothing.
  clipRect_ = {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

void CanvasRecorder::popClip() {
  if (clips_.empty()) return;
  clipRect_ = clips_.back();
  clips_.pop_back();
}

vec2 CanvasRecorder::snap(vec2 local) const {
  const vec2 p = translation_ + local;
  return {floorToGrid(p.x), floorToGrid(p.y)};
}

void CanvasRecorder::openTris() {
  // An open triangle command under the same clip keeps growing. Otherwise the previous one is
  // sized and a new one starts at the current vertex count.
  if (!draws_.empty() && draws_.back().kind == kDrawTriangles && same(draws_.back().clip, clipRect_)) return;
  closeTris();
  Draw draw;
  draw.kind = kDrawTriangles;
  draw.first = static_cast<uint32_t>(vertices_.size());
  draw.clip = clipRect_;
  draws_.push_back(draw);
}

void CanvasRecorder::closeTris() {
  if (draws_.empty() || draws_.back().kind != kDrawTriangles) return;
  Draw& draw = draws_.back();
  // Every vertex appended since `first` belongs to the command, however many primitives added
  // them.
  draw.count = static_cast<uint32_t>(vertices_.size()) - draw.first;
  if (draw.count == 0) draws_.pop_back();
}

// Two triangles, six vertices. Only the top-left is snapped, and the size is added unsnapped. Left
// vertices take uv0.x and `left`, right ones uv1.x and `right`, which gives a horizontal gradient.
void CanvasRecorder::emit(vec2 pos, vec2 size, vec2 uv0, vec2 uv1, vec4 left, vec4 right, float texture) {
  const vec2 p = snap(pos);
  const UiVertex topLeft{p, uv0, left, texture};
  const UiVertex bottomLeft{{p.x, p.y + size.y}, {uv0.x, uv1.y}, left, texture};
  const UiVertex topRight{{p.x + size.x, p.y}, {uv1.x, uv0.y}, right, texture};
  const UiVertex bottomRight{p + size, uv1, right, texture};
  vertices_.insert(vertices_.end(), {topLeft, bottomLeft, topRight, topRight, bottomLeft, bottomRight});
}

bool CanvasRecorder::addRoundedRect(vec2 pos, vec2 size, vec4 colorA, vec4 colorB, float radius, float outline,
                                    float blur, float shadowAlpha) {
  // The negated comparison also rejects NaN sizes. The rectangle is skipped only when both colors
  // are fully transparent.
  if (!(size.x > 0 && size.y > 0) || (colorA.w <= 0 && colorB.w <= 0)) return false;
  roundedRects_.push_back({snap(pos), size, colorA, colorB, clampRadius(radius, size), outline, blur, shadowAlpha});
  return true;
}

void CanvasRecorder::commitInstances(int kind, uint32_t first, uint32_t count) {
  if (count == 0) return;
  if (!draws_.empty()) {
    Draw& last = draws_.back();
    // Instances join only when they directly follow the last command's range in the same array
    // under the same clip.
    if (last.kind == kind && same(last.clip, clipRect_) && last.first + last.count == first) {
      last.count += count;
      return;
    }
  }
  Draw draw;
  draw.kind = kind;
  draw.first = first;
  draw.count = count;
  draw.clip = clipRect_;
  draws_.push_back(draw);
}

void CanvasRecorder::rect(vec2 pos, vec2 size, vec4 color, float radius) {
  // Both corners use the font's white UV, so every vertex samples one texel and the vertex color
  // sets the result.
  if (radius > 0) {
    roundedRect(pos, size, color, radius, true);
    return;
  }
  openTris();
  const vec2 white = font_.whiteUv();
  emit(pos, size, white, white, color, color, 0);
}

void CanvasRecorder::roundedRect(vec2 pos, vec2 size, vec4 color, float radius, bool filled) {
  // The open triangle command must be sized before an instance command follows it in the list.
  // Outline 1 draws the border only.
  closeTris();
  const auto first = static_cast<uint32_t>(roundedRects_.size());
  if (addRoundedRect(pos, size, color, color, radius, filled ? 0.0f : 1.0f, 0, 0)) {
    commitInstances(kDrawRoundedRects, first, 1);
  }
}

void CanvasRecorder::gradient(vec2 pos, vec2 size, vec4 colorA, vec4 colorB, float radius) {
  if (!(size.x > 0 && size.y > 0)) return;
  if (radius > 0) {
    closeTris();
    const auto first = static_cast<uint32_t>(roundedRects_.size());
    if (addRoundedRect(pos, size, colorA, colorB, radius, 0, 0, 0)) commitInstances(kDrawRoundedRects, first, 1);
    return;
  }
  openTris();
  const vec2 white = font_.whiteUv();
  emit(pos, size, white, white, colorA, colorB, 0);
}

void CanvasRecorder::shadow(vec2 pos, vec2 size, float radius, float blur, float alpha) {
  // Triangles are closed even when nothing is added. `alpha` serves as both the color's alpha and
  // the shadow alpha.
  closeTris();
  if (!(size.x > 0 && size.y > 0 && blur > 0 && alpha > 0)) return;
  const vec4 black{0, 0, 0, alpha};
  const auto first = static_cast<uint32_t>(roundedRects_.size());
  if (addRoundedRect(pos, size, black, black, radius, 0, blur, alpha)) commitInstances(kDrawRoundedRects, first, 1);
}

void CanvasRecorder::disc(vec2 centre, float radius, vec4 color) {
  openTris();
  const vec2 c = snap(centre);
  const vec2 white = font_.whiteUv();
  auto corner = [&](int k) {
    // k = kDiscSides gives the angle 2π, which returns to the first corner and closes the fan.
    // Only the centre is snapped, not the radius.
    const float angle = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / kDiscSides;
    return vec2{c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
  };
  for (int k = 0; k < kDiscSides; ++k) {
    vertices_.push_back({c, white, color, 0});
    vertices_.push_back({corner(k), white, color, 0});
    vertices_.push_back({corner(k + 1), white, color, 0});
  }
}

void CanvasRecorder::line(vec2 a, vec2 b, vec4 color, float width) {
  const vec2 points[2] = {a, b};
  // Dash 0 makes it solid.
  lineStrip(points, 2, color, 0, 0, width);
}

void CanvasRecorder::dashedLine(vec2 a, vec2 b, vec4 color, float dash, float gap) {
  const vec2 points[2] = {a, b};
  lineStrip(points, 2, color, dash, gap, 1);
}

void CanvasRecorder::lineStrip(const vec2* points, int count, vec4 color, float dash, float gap, float width) {
  closeTris();
  if (!points || count < 2 || !(width > 0) || !(color.w > 0)) return;
  // The half-width plus the soft edge: width 2 gives e = 1.75.
  const float e = width / 2 + kSoftEdge;
  const auto n = static_cast<size_t>(count);

  // Per point, the perpendicular offset of the stroke's edges: the segment normal at
  // the ends, a mitre (limited to 4e) at inner points.
  std::vector<vec2> offsets(n);
  offsets[0] = normal(direction(points[0], points[1])) * e;
  // With two points both ends share the one segment's normal.
  offsets[n - 1] = n == 2 ? offsets[0] : normal(direction(points[n - 2], points[n - 1])) * e;
  for (size_t i = 1; i + 1 < n; ++i) {
    const vec2 in = direction(points[i - 1], points[i]);
    const vec2 out = direction(points[i], points[i + 1]);
    const vec2 nIn = normal(in);
    // m is the normal of in + out, the bisector of the two segment normals. `c` is its cosine to
    // the incoming normal, and e / c keeps both edges at distance e from their segments. For a
    // right turn, in (1, 0) and out (0, 1) give c ≈ 0.707 and scale ≈ 1.414e.
    vec2 m{-(in.y + out.y), in.x + out.x};
    const float mLength = length(m);
    if (mLength > kMinMitre) {
      m = m * (1.0f / mLength);
      const float c = m.x * nIn.x + m.y * nIn.y;
      const float scale = std::min(c > 0.25f ? e / c : kMitreLimit * e, kMitreLimit * e);
      offsets[i] = m * scale;
    } else {
      offsets[i] = nIn * e;
    }
  }

  const auto first = static_cast<uint32_t>(strokes_.size());
  float travelled = 0;
  // Stroke ends are translated but not snapped. Zero-length segments are skipped, and `travelled`
  // grows only by emitted segments, so the dash phase runs on unbroken.
  for (size_t i = 0; i + 1 < n; ++i) {
    const vec2 a = translation_ + points[i];
    const vec2 b = translation_ + points[i + 1];
    const float segmentLength = length(b - a);
    if (!(segmentLength > kMinSegment)) continue;
    StrokeInstance s;
    s.start = a;
    s.end = b;
    s.startOffset = offsets[i];
    s.endOffset = offsets[i + 1];
    s.color = color;
    s.width = width;
    s.dash = dash;
    s.gap = std::max(gap, 0.0f);
    s.distance = travelled;
    strokes_.push_back(s);
    travelled += segmentLength;
  }
  const auto emitted = static_cast<uint32_t>(strokes_.size()) - first;
  if (emitted == 0) return;
  // Only the first and last emitted segments get caps; inner joins rely on the mitred offsets.
  strokes_[first].startCap = 1;
  strokes_.back().endCap = 1;
  commitStrokes(first, emitted);
}

void CanvasRecorder::drawCircles(const vec2* centres, int count, float radius, vec4 color, bool filled,
                                 float width) {
  closeTris();
  if (!centres || count <= 0) return;
  // Filled gives 1, a ring of width 2 gives -2, and the open style gives 0.
  const float ring = filled ? 1.0f : (width > 0 ? -width : 0.0f);
  const auto first = static_cast<uint32_t>(circles_.size());
  for (int i = 0; i < count; ++i) circles_.push_back({translation_ + centres[i]});
  if (!draws_.empty()) {
    Draw& last = draws_.back();
    // Radius, ring and color live on the command, not on each instance, so only batches with
    // identical style join.
    if (last.kind == kDrawCircles && last.radius == radius && last.ring == ring && same(last.color, color) &&
        same(last.clip, clipRect_) && last.first + last.count == first) {
      last.count += static_cast<uint32_t>(count);
      return;
    }
  }
  Draw draw;
  draw.kind = kDrawCircles;
  draw.first = first;
  draw.count = static_cast<uint32_t>(count);
  draw.radius = radius;
  draw.ring = ring;
  draw.color = color;
  draw.clip = clipRect_;
  draws_.push_back(draw);
}

void CanvasRecorder::icon(vec2 pos, const Icon& icon) {
  openTris();
  // Texture 1 selects the icon atlas, tinted alike on both sides.
  emit(pos, icon.size, icon.uv0, icon.uv1, kIconTint, kIconTint, 1);
}

void CanvasRecorder::text(vec2 pos, vec4 color, const std::string& text, bool shadow) {
  // The shadow copy is recorded first, so the text drawn after it lies on top.
  if (shadow) this->text(pos + vec2{0, 1}, kTextShadow, text, false);
  openTris();
  vec2 pen = pos;
  size_t index = 0;
  uint32_t codePoint = 0;
  while (utf8Next(text, index, codePoint)) {
    const Glyph& g = font_.glyph(codePoint);
    if (g.size.x > 0 && g.size.y > 0) emit(pen + g.offset, g.size, g.uv0, g.uv1, color, color, 0);
    // The pen advances even for glyphs without a bitmap, such as spaces.
    pen.x += g.advance;
  }
}

void CanvasRecorder::indeterminateProgress(vec2 pos, vec2 size, float radius, float time) {
  closeTris();
  if (!(size.x > 0 && size.y > 0)) return;
  const auto first = static_cast<uint32_t>(indeterminates_.size());
  // Each bar keeps its own time, so bars batched in one command can animate independently.
  indeterminates_.push_back({snap(pos), size, clampRadius(radius, size), time});
  commitInstances(kDrawIndeterminate, first, 1);
}

}  // namespace kelvo::ui
