#pragma once
// ui::CanvasRecorder: the CPU half of the canvas. During a frame the views call its
// primitives with local positions in points; it adds the current translation, snaps
// the top-left corners of quads, rounded rectangles, shadows and bars and the centres
// of discs down to the device-pixel grid, and records the work into five arrays in the
// GPU's record layout plus a list of draw commands in call order. Consecutive work of
// one kind with the same clip joins one command (circles only with the same style).
// ui::Canvas uploads and records what it holds; tests read it directly.
//
// Owns the arrays, the command list and the translation and clip stacks; borrows the
// font (which outlives it). Arrays keep their capacity from frame to frame. A frame is
// `begin`, primitives with balanced push/pop and pushClip/popClip, then the GPU
// side's `record`. User-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "common/vecmath.h"

namespace kelvo::ui {

class Font;
struct Icon;

// The five kinds of GPU work (one pipeline draws them all: ui/canvasInstances.h).
enum DrawKind : int { kDrawTriangles = 0, kDrawCircles = 1, kDrawRoundedRects = 2, kDrawIndeterminate = 3, kDrawStrokes = 4 };
inline constexpr int kDrawKindCount = 5;

// GPU records: little-endian 32-bit floats, packed.
struct UiVertex {
  vec2 position;
  vec2 uv;
  vec4 color;
  float texture = 0;  // 0 font atlas, 1 icon atlas
};
struct CircleInstance {
  vec2 centre;  // translated, not snapped
};
struct RoundedRectInstance {
  vec2 position;
  vec2 size;
  vec4 colorA;  // at the left edge
  vec4 colorB;  // at the right edge
  float radius = 0;
  float outline = 0;  // 1: the border only
  float shadowBlur = 0;
  float shadowAlpha = 0;
};
struct IndeterminateInstance {
  vec2 position;
  vec2 size;
  float radius = 0;
  float time = 0;  // seconds since the animation began
};
struct StrokeInstance {
  vec2 start;
  vec2 end;
  vec2 startOffset;  // perpendicular half-width (with the soft edge) at each end
  vec2 endOffset;
  vec4 color;
  float width = 0;
  float dash = 0;  // 0: solid
  float gap = 0;
  float distance = 0;  // polyline length before this segment, for the dash phase
  float startCap = 0;
  float endCap = 0;
  float reserved[2] = {0, 0};
};
static_assert(sizeof(UiVertex) == 36 && sizeof(CircleInstance) == 8 && sizeof(RoundedRectInstance) == 64 &&
              sizeof(IndeterminateInstance) == 24 && sizeof(StrokeInstance) == 80);

// One draw command: `count` elements of its kind's array from `first` (vertices for
// triangles, instances otherwise), cut to `clip` (points; a negative width is none).
struct Draw {
  int kind = kDrawTriangles;
  uint32_t first = 0;
  uint32_t count = 0;
  float radius = 0;  // circles: radius, ring value and color of the whole batch
  float ring = 0;
  vec4 color;
  vec4 clip;
};

class CanvasRecorder {
public:
  explicit CanvasRecorder(const Font& font);

  // Empties the arrays, the commands and both stacks; no translation, no clip.
  void begin();

  void push(vec2 offset);
  void pop();
  // Clips to the local rectangle, widened outward to the half-point grid and cut to
  // the enclosing clip.
  void pushClip(vec2 pos, vec2 size);
  void popClip();

  // Radius above 0: a filled rounded rectangle; otherwise a solid quad.
  void rect(vec2 pos, vec2 size, vec4 color, float radius = 0);
  // The radius is clamped to [0, half the shorter side]; nothing for an empty size or
  // a transparent color.
  void roundedRect(vec2 pos, vec2 size, vec4 color, float radius, bool filled);
  // Left to right from colorA to colorB; nothing for an empty size.
  void gradient(vec2 pos, vec2 size, vec4 colorA, vec4 colorB, float radius);
  // A soft black shadow of the rectangle; nothing for an empty size, blur or alpha.
  void shadow(vec2 pos, vec2 size, float radius, float blur, float alpha);
  // A 16-sided fan around the snapped centre.
  void disc(vec2 centre, float radius, vec4 color);
  void line(vec2 a, vec2 b, vec4 color, float width = 1);
  void dashedLine(vec2 a, vec2 b, vec4 color, float dash, float gap);
  // One stroke instance per segment of non-zero length, the dash phase carried
  // along, caps at the two ends; dash 0 is solid. Nothing for fewer than two points,
  // a width or alpha not above 0.
  void lineStrip(const vec2* points, int count, vec4 color, float dash, float gap, float width);
  // Filled discs, rings of `width` (filled false, width above 0) or the open style
  // (filled false, width 0), one instance per centre.
  void drawCircles(const vec2* centres, int count, float radius, vec4 color, bool filled, float width = 0);
  // The icon at its size in points.
  void icon(vec2 pos, const Icon& icon);
  // One line of UTF-8 text, pen starting at the top-left `pos`; with `shadow` first a
  // half-black copy one point lower.
  void text(vec2 pos, vec4 color, const std::string& text, bool shadow = false);
  // An animated bar; `time` is the seconds since its animation began.
  void indeterminateProgress(vec2 pos, vec2 size, float radius, float time);

  vec2 translation() const { return translation_; }
  vec4 clipRect() const { return clipRect_; }
  const std::vector<UiVertex>& vertices() const { return vertices_; }
  const std::vector<CircleInstance>& circles() const { return circles_; }
  const std::vector<RoundedRectInstance>& roundedRects() const { return roundedRects_; }
  const std::vector<IndeterminateInstance>& indeterminates() const { return indeterminates_; }
  const std::vector<StrokeInstance>& strokes() const { return strokes_; }
  // The commands so far; a trailing triangle command's count is final after closeTris.
  const std::vector<Draw>& draws() const { return draws_; }
  const Font& font() const { return font_; }

protected:
  // Sets the open triangle command's count, dropping it when empty (before recording).
  void closeTris();

private:
  vec2 snap(vec2 local) const;  // translated, then floored to the half-point grid
  void openTris();
  // One quad: top-left snapped, left vertices in `left`, right ones in `right`.
  void emit(vec2 pos, vec2 size, vec2 uv0, vec2 uv1, vec4 left, vec4 right, float texture);
  bool addRoundedRect(vec2 pos, vec2 size, vec4 colorA, vec4 colorB, float radius, float outline, float blur,
                      float shadowAlpha);
  // Joins the new instances [first, first + count) of `kind` to the last command or
  // appends one.
  void commitInstances(int kind, uint32_t first, uint32_t count);
  void commitStrokes(uint32_t first, uint32_t count) { commitInstances(kDrawStrokes, first, count); }

  const Font& font_;
  vec2 translation_;
  std::vector<vec2> translations_;
  vec4 clipRect_;
  std::vector<vec4> clips_;
  std::vector<UiVertex> vertices_;
  std::vector<CircleInstance> circles_;
  std::vector<RoundedRectInstance> roundedRects_;
  std::vector<IndeterminateInstance> indeterminates_;
  std::vector<StrokeInstance> strokes_;
  std::vector<Draw> draws_;
};

}  // namespace kelvo::ui
