#pragma once
// Drawing the interface's icons and cursors from vector shapes: a shape is a signed
// distance in design units (negative inside), rasterised with 8 x 8 samples per pixel
// and composited over an RGBA image. Single-threaded build-time code.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/vecmath.h"

namespace kelvo::resources {

using Shape = std::function<float(vec2)>;

Shape segment(vec2 a, vec2 b, float width);  // a stroke with round caps
Shape disc(vec2 centre, float radius);
Shape ring(vec2 centre, float radius, float width);
Shape polygon(std::vector<vec2> points);     // filled, any winding
Shape outline(std::vector<vec2> points, float width);  // closed, round joins
Shape roundedBox(vec2 topLeft, vec2 size, float radius);
Shape unite(std::vector<Shape> shapes);
Shape subtract(Shape from, Shape cut);
Shape grow(Shape shape, float by);  // the shape widened by `by` units on every side

// Straight-alpha RGBA color, 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

// A square image of `pixels` pixels covering `units` design units, transparent at first.
class Raster {
public:
  Raster(int pixels, float units);
  void fill(const Shape& shape, Color color);
  // 8-bit RGBA, straight alpha, rows top to bottom.
  std::vector<uint8_t> rgba() const;
  int pixels() const { return pixels_; }

private:
  int pixels_;
  float unitsPerPixel_;
  std::vector<float> premultiplied_;  // RGBA per pixel
};

}  // namespace kelvo::resources
