/*
 * Maps each output pixel of the Transform node back to its source position, and derives the rest
 * from that mapping. Angles near 0 or 180 degrees take integer steps through the source. Any other
 * angle rotates about the centre and zooms by the cover scale. transformAffine and
 * transformedGeometry sample the mapping at output pixels (0, 0), (1, 0) and (0, 1) and take
 * differences, which fixes an affine map; transformWcs rewrites CD and CRPIX from it.
 */
#include "nodes/transform/transformMapping.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

// The shader's radians for an angle in degrees.
float shaderRadians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundAway(float value) { return static_cast<int>(std::lround(value)); }

struct Point {
  double x, y;
};

// The source position of output pixel (dx, dy) for kinds 0 and 2, exactly.
Point exactSource(int dx, int dy, int width, int height, int cropX0, int cropY0, bool flipH, bool flipV, int kind) {
  // The crop origin lies in the transformed frame, so a flip mirrors it: width 10, cropX0 2 and
  // flipH start at source column 7 and step left, so dx 3 reads column 4.
  int sx0 = flipH ? width - 1 - cropX0 : cropX0;
  int sy0 = flipV ? height - 1 - cropY0 : cropY0;
  int stepX = flipH ? -1 : 1;
  int stepY = flipV ? -1 : 1;
  // 180 degrees mirrors both axes once more; with flipH this undoes the horizontal mirror (column
  // 2 again, stepping right) and leaves only the vertical one.
  if (kind == 2) {
    sx0 = width - 1 - sx0;
    sy0 = height - 1 - sy0;
    stepX = -stepX;
    stepY = -stepY;
  }
  return {static_cast<double>(sx0 + stepX * dx), static_cast<double>(sy0 + stepY * dy)};
}

// mapDestToSourceAngle in double precision.
Point angleSource(double dx, double dy, int width, int height, int cropX0, int cropY0, bool flipH, bool flipV,
                  double radians, double scale) {
  // The position in the whole transformed frame is unflipped and then centred; the +0.5 turns
  // pixel centres into edge coordinates, so for width 4 column 0 sits at -1.5.
  double u = dx + cropX0;
  double v = dy + cropY0;
  if (flipH) u = (width - 1) - u;
  if (flipV) v = (height - 1) - v;
  const double mx = u + 0.5 - width / 2.0;
  const double my = v + 0.5 - height / 2.0;
  const double k = scale > 0 ? scale : 1;
  const double c = std::cos(radians), s = std::sin(radians);
  return {width / 2.0 + (mx * c + my * s) / k - 0.5, height / 2.0 + (my * c - mx * s) / k - 0.5};
}

}  // namespace

int transformAngleKind(float degrees) {
  // 359.995 is also exact, as it lies within 0.01 of 360.
  if (std::fabs(degrees) <= 0.01f || std::fabs(degrees - 360.0f) <= 0.01f) return 0;
  if (std::fabs(degrees - 180.0f) <= 0.01f) return 2;
  return -1;
}

// Order matters: the outer edges are held to the frame, the rectangle is widened to the minimum,
// and only then is an overrun of the far edge pinned back. Example: x0 0.99 and x1 0.995 widen to
// x1 1.01, which ends as 0.98 to 1; an inverted 0.6 to 0.3 becomes 0.6 to 0.62.
vec4 clampCropRect(vec4 r) {
  constexpr float kMinimum = 0.02f;
  // A non-finite edge counts as the frame's edge.
  if (!std::isfinite(r.x)) r.x = 0;
  if (!std::isfinite(r.y)) r.y = 0;
  if (!std::isfinite(r.z)) r.z = 1;
  if (!std::isfinite(r.w)) r.w = 1;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  if (r.z > 1) r.z = 1;
  if (r.w > 1) r.w = 1;
  if (r.z - r.x < kMinimum) r.z = r.x + kMinimum;
  if (r.w - r.y < kMinimum) r.w = r.y + kMinimum;
  if (r.z > 1) {
    r.z = 1;
    r.x = 1 - kMinimum;
  }
  if (r.w > 1) {
    r.w = 1;
    r.y = 1 - kMinimum;
  }
  return r;
}

bool fullCropRect(vec4 r) {
  constexpr float kTolerance = 1e-4f;
  return std::fabs(r.x) <= kTolerance && std::fabs(r.y) <= kTolerance && std::fabs(r.z - 1) <= kTolerance &&
         std::fabs(r.w - 1) <= kTolerance;
}

bool cropWindow(vec4 rect, bool applied, int width, int height, int& x0, int& y0, int& x1, int& y1) {
  x0 = 0, y0 = 0, x1 = width, y1 = height;
  if (width <= 0 || height <= 0 || !applied) return false;
  // Example: x from 0.25 to 0.75 on width 10 gives 2.5 and 7.5, which round to columns 3 and 8.
  x0 = std::max(roundAway(rect.x * static_cast<float>(width)), 0);
  y0 = std::max(roundAway(rect.y * static_cast<float>(height)), 0);
  x1 = std::min(roundAway(rect.z * static_cast<float>(width)), width);
  y1 = std::min(roundAway(rect.w * static_cast<float>(height)), height);
  // Width 1 with x from 0.2 to 0.4 rounds both edges to 0, so the window falls back to the whole
  // row.
  if (x0 >= x1) x0 = 0, x1 = width;
  if (y0 >= y1) y0 = 0, y1 = height;
  return x0 != 0 || y0 != 0 || x1 != width || y1 != height;
}

float coverScale(int width, int height, float radians) {
  if (width <= 0 || height <= 0) return 1;
  const float c = std::fabs(std::cos(radians));
  const float s = std::fabs(std::sin(radians));
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // The rotated frame's bounding box over the frame in each direction, and the larger ratio wins:
  // 100 x 100 at 45 degrees needs 1.414, and 200 x 100 at 90 degrees needs 2.
  return std::max({(w * c + h * s) / w, (w * s + h * c) / h, 1.0f});
}

void mapDestToSourceAngle(float dx, float dy, int width, int height, int cropX0, int cropY0, bool flipH, bool flipV,
                          float radians, float scale, float& sx, float& sy) {
  float u = dx + static_cast<float>(cropX0);
  float v = dy + static_cast<float>(cropY0);
  if (flipH) u = static_cast<float>(width - 1) - u;
  if (flipV) v = static_cast<float>(height - 1) - v;
  const float halfW = static_cast<float>(width) / 2, halfH = static_cast<float>(height) / 2;
  const float mx = u + 0.5f - halfW;
  const float my = v + 0.5f - halfH;
  const float k = scale > 0 ? scale : 1;
  const float c = std::cos(radians), s = std::sin(radians);
  // Rotates the centred position back by the angle (the transpose of the rotation) and divides by
  // the zoom, so the content is enlarged by k.
  sx = static_cast<float>(static_cast<double>(halfW + (mx * c + my * s) / k) - 0.5);
  sy = static_cast<float>(static_cast<double>(halfH + (my * c - mx * s) / k) - 0.5);
}

TransformAffine transformAffine(int width, int height, int cropX0, int cropY0, bool flipH, bool flipV, int kind,
                                float degrees) {
  Point p00, p10, p01;
  if (kind == 0 || kind == 2) {
    p00 = exactSource(0, 0, width, height, cropX0, cropY0, flipH, flipV, kind);
    p10 = exactSource(1, 0, width, height, cropX0, cropY0, flipH, flipV, kind);
    p01 = exactSource(0, 1, width, height, cropX0, cropY0, flipH, flipV, kind);
  } else {
    const float radians = shaderRadians(degrees);
    const double cover = coverScale(width, height, radians);
    p00 = angleSource(0, 0, width, height, cropX0, cropY0, flipH, flipV, radians, cover);
    p10 = angleSource(1, 0, width, height, cropX0, cropY0, flipH, flipV, radians, cover);
    p01 = angleSource(0, 1, width, height, cropX0, cropY0, flipH, flipV, radians, cover);
  }
  // The offset is the source of (0, 0), and J's columns are the source steps of one output column
  // and one output row. With flipH only, no crop and width 10, the points (9, 0), (8, 0) and (9,
  // 1) give offset (9, 0), j11 -1 and j22 1.
  return {p00.x, p00.y, p10.x - p00.x, p01.x - p00.x, p10.y - p00.y, p01.y - p00.y};
}

ImageGeometry transformedGeometry(const ImageGeometry& geometry, int width, int height, int cropX0, int cropY0,
                                  bool flipH, bool flipV, int kind, float degrees) {
  float p00x, p00y, p10x, p10y, p01x, p01y;
  if (kind == 0 || kind == 2) {
    const Point p00 = exactSource(0, 0, width, height, cropX0, cropY0, flipH, flipV, kind);
    const Point p10 = exactSource(1, 0, width, height, cropX0, cropY0, flipH, flipV, kind);
    const Point p01 = exactSource(0, 1, width, height, cropX0, cropY0, flipH, flipV, kind);
    p00x = static_cast<float>(p00.x), p00y = static_cast<float>(p00.y);
    p10x = static_cast<float>(p10.x), p10y = static_cast<float>(p10.y);
    p01x = static_cast<float>(p01.x), p01y = static_cast<float>(p01.y);
  } else {
    const float radians = shaderRadians(degrees);
    const float cover = coverScale(width, height, radians);
    mapDestToSourceAngle(0, 0, width, height, cropX0, cropY0, flipH, flipV, radians, cover, p00x, p00y);
    mapDestToSourceAngle(1, 0, width, height, cropX0, cropY0, flipH, flipV, radians, cover, p10x, p10y);
    mapDestToSourceAngle(0, 1, width, height, cropX0, cropY0, flipH, flipV, radians, cover, p01x, p01y);
  }
  // Entries 0 to 2 hold the source step of one output column, 3 to 5 that of one output row, and 6
  // to 8 the source of pixel (0, 0).
  mat3 t;
  t.m[0] = p10x - p00x, t.m[1] = p10y - p00y, t.m[2] = 0;
  t.m[3] = p01x - p00x, t.m[4] = p01y - p00y, t.m[5] = 0;
  t.m[6] = p00x, t.m[7] = p00y, t.m[8] = 1;
  return geometry * t;
}

WcsCarry transformWcs(WCSModel& wcs, const TransformAffine& map, int outWidth, int outHeight) {
  if (!wcs.ok) return WcsCarry::unchanged;
  // Only the linear CD and CRPIX are rewritten here, so SIP terms would not follow the pixels.
  if (wcs.hasSip) {
    wcs.ok = false;
    return WcsCarry::droppedSip;
  }
  const double det = map.j11 * map.j22 - map.j12 * map.j21;
  // The comparison is negated so that a NaN determinant also counts as singular.
  if (!(std::fabs(det) >= 1e-12)) {
    wcs.ok = false;
    return WcsCarry::degenerate;
  }
  // In FITS pixels: source = c + J * output, with c = offset + (1, 1) - J (1, 1).
  const double cx = map.offsetX + 1 - (map.j11 + map.j12);
  const double cy = map.offsetY + 1 - (map.j21 + map.j22);
  const double cd11 = wcs.cd11 * map.j11 + wcs.cd12 * map.j21;
  const double cd12 = wcs.cd11 * map.j12 + wcs.cd12 * map.j22;
  const double cd21 = wcs.cd21 * map.j11 + wcs.cd22 * map.j21;
  const double cd22 = wcs.cd21 * map.j12 + wcs.cd22 * map.j22;
  // Solves crpix = c + J crpix' with J's inverse (the adjugate over det). A crop at cropX0 3 alone
  // gives c (3, 0), so CRPIX1 100 becomes 97.
  const double rx = wcs.crpix1 - cx, ry = wcs.crpix2 - cy;
  wcs.crpix1 = (map.j22 * rx - map.j12 * ry) / det;
  wcs.crpix2 = (-map.j21 * rx + map.j11 * ry) / det;
  wcs.cd11 = cd11, wcs.cd12 = cd12, wcs.cd21 = cd21, wcs.cd22 = cd22;
  wcs.width = outWidth;
  wcs.height = outHeight;
  return WcsCarry::carried;
}

}  // namespace kelvo
