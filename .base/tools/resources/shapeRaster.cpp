/*
 * Shapes are closures that return a signed distance in design units. The builders measure
 * segments, circles, polygons and boxes, and the combinators compose closures: union takes the
 * minimum, subtraction the maximum against the negated cut, and grow offsets the distance.
 * Raster::fill tests a shape at 8 x 8 points per pixel and composites the covered fraction of the
 * colour over what is already there. Layers must therefore be filled in painting order. rgba
 * converts the premultiplied float buffer to straight-alpha bytes.
 */
#include "shapeRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kelvo::resources {
namespace {

// 64 samples per pixel, so coverage steps by 1/64.
constexpr int kSamples = 8;  // per pixel side

float length(vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }

float segmentDistance(vec2 p, vec2 a, vec2 b) {
  const vec2 ab = b - a;
  const float lengthSquared = dot(ab, ab);
  // Clamping the projection to [0, 1] measures to the nearest endpoint beyond either end, which
  // gives round caps. A zero-length segment measures to a.
  const float t = lengthSquared > 0 ? std::clamp(dot(p - a, ab) / lengthSquared, 0.0f, 1.0f) : 0.0f;
  return length(p - (a + ab * t));
}

// Distance to the closed path's edges.
float edgeDistance(vec2 p, const std::vector<vec2>& points) {
  // An empty point list yields float max, which is never covered.
  float best = std::numeric_limits<float>::max();
  for (size_t i = 0; i < points.size(); ++i) {
    // The modulo joins the last point back to the first, closing the path.
    best = std::min(best, segmentDistance(p, points[i], points[(i + 1) % points.size()]));
  }
  return best;
}

// Non-zero winding: inside for either orientation and for overlapping loops.
bool inside(vec2 p, const std::vector<vec2>& points) {
  int winding = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const vec2 a = points[i];
    const vec2 b = points[(i + 1) % points.size()];
    const float side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    // The half-open y test counts a vertex shared by two edges once. Upward edges with p on their
    // left add 1, and downward edges with p on their right subtract 1.
    if (a.y <= p.y && b.y > p.y && side > 0) ++winding;
    if (a.y > p.y && b.y <= p.y && side < 0) --winding;
  }
  return winding != 0;
}

}  // namespace

Shape segment(vec2 a, vec2 b, float width) {
  return [=](vec2 p) { return segmentDistance(p, a, b) - width / 2; };
}

Shape disc(vec2 centre, float radius) {
  return [=](vec2 p) { return length(p - centre) - radius; };
}

Shape ring(vec2 centre, float radius, float width) {
  // Covers the band within width / 2 of the circle: radius 5, width 2 covers 4 to 6 units from the
  // centre.
  return [=](vec2 p) { return std::fabs(length(p - centre) - radius) - width / 2; };
}

Shape polygon(std::vector<vec2> points) {
  return [points = std::move(points)](vec2 p) {
    const float d = edgeDistance(p, points);
    return inside(p, points) ? -d : d;
  };
}

Shape outline(std::vector<vec2> points, float width) {
  return [points = std::move(points), width](vec2 p) { return edgeDistance(p, points) - width / 2; };
}

Shape roundedBox(vec2 topLeft, vec2 size, float radius) {
  const vec2 half = size * 0.5f;
  const vec2 centre = topLeft + half;
  return [=](vec2 p) {
    // The box is shrunk by the radius and the result is rounded. For a 10 x 6 box with radius 2,
    // the centre gives q = (-3, -1) and a distance of -1 - 2 = -3.
    const vec2 q{std::fabs(p.x - centre.x) - half.x + radius, std::fabs(p.y - centre.y) - half.y + radius};
    const vec2 outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    return length(outside) + std::min(std::max(q.x, q.y), 0.0f) - radius;
  };
}

Shape unite(std::vector<Shape> shapes) {
  return [shapes = std::move(shapes)](vec2 p) {
    // An empty list is never covered.
    float d = std::numeric_limits<float>::max();
    for (const Shape& shape : shapes) d = std::min(d, shape(p));
    return d;
  };
}

Shape subtract(Shape from, Shape cut) {
  // Inside only where a point is inside from and outside cut.
  return [from = std::move(from), cut = std::move(cut)](vec2 p) { return std::max(from(p), -cut(p)); };
}

Shape grow(Shape shape, float by) {
  return [shape = std::move(shape), by](vec2 p) { return shape(p) - by; };
}

// For example, 16 units over 32 pixels gives 0.5 units per pixel.
Raster::Raster(int pixels, float units)
    : pixels_(pixels),
      unitsPerPixel_(units / static_cast<float>(pixels)),
      premultiplied_(static_cast<size_t>(pixels) * static_cast<size_t>(pixels) * 4, 0.0f) {}

void Raster::fill(const Shape& shape, Color color) {
  for (int y = 0; y < pixels_; ++y) {
    for (int x = 0; x < pixels_; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Each sample sits at the centre of its subcell and is then scaled to design units.
          const vec2 p{(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSamples) * unitsPerPixel_,
                       (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSamples) * unitsPerPixel_};
          if (shape(p) <= 0) ++covered;
        }
      }
      if (covered == 0) continue;
      // 48 of 64 samples covered with colour alpha 1 gives alpha 0.75.
      const float alpha = color.a * static_cast<float>(covered) / (kSamples * kSamples);
      float* px = premultiplied_.data() + (static_cast<size_t>(y) * static_cast<size_t>(pixels_) + static_cast<size_t>(x)) * 4;
      const float keep = 1 - alpha;
      // The premultiplied "over" operator: the new colour plus the old colour scaled by what the
      // new one lets through.
      px[0] = color.r * alpha + px[0] * keep;
      px[1] = color.g * alpha + px[1] * keep;
      px[2] = color.b * alpha + px[2] * keep;
      px[3] = alpha + px[3] * keep;
    }
  }
}

std::vector<uint8_t> Raster::rgba() const {
  std::vector<uint8_t> out(premultiplied_.size());
  auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (size_t i = 0; i < premultiplied_.size(); i += 4) {
    const float a = premultiplied_[i + 3];
    // Dividing by alpha undoes premultiplication; fully transparent pixels become zero.
    for (int c = 0; c < 3; ++c) out[i + c] = a > 0 ? byte(premultiplied_[i + c] / a) : 0;
    out[i + 3] = byte(a);
  }
  return out;
}

}  // namespace kelvo::resources
