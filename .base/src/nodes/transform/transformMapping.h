#pragma once
// The arithmetic of the Transform node: which angles are exact, the crop rectangle's
// limits and its window in pixels, the zoom that keeps a rotated frame covered, the
// mapping of an output pixel to its source position, and the affine form of that
// mapping that carries the frame's geometry and WCS through the transform.
//
// Pixel positions here are 0-based pixel centres (pixel (i, j) has its centre at
// (i, j)), as the "transform" shader samples; the WCS works in FITS 1-based pixels
// and `transformWcs` converts on the way in and out. Free functions; any thread.
#include <cstdint>

#include "astrometry/wcsModel.h"
#include "common/vecmath.h"
#include "nodes/frame.h"

namespace kelvo {

// 0 for an angle within 0.01 of 0 or 360 degrees, 2 within 0.01 of 180, else -1
// (any other angle, 90 and 270 included, is resampled).
int transformAngleKind(float degrees);

// The crop rectangle (x0, y0, x1, y1, normalised) held to the frame and to at least
// 0.02 of it in each direction.
vec4 clampCropRect(vec4 rect);
// Whether the rectangle is the whole frame (each value within 1e-4).
bool fullCropRect(vec4 rect);

// The crop in pixels of a W x H image: the rectangle's edges rounded to the nearest
// pixel (halves away from zero) and held to the image; a collapsed range becomes the
// whole range. Without `applied`, or for an empty image, the whole image. True when
// the window is not the whole image.
bool cropWindow(vec4 rect, bool applied, int width, int height, int& x0, int& y0, int& x1, int& y1);

// The zoom at which a W x H frame rotated by `radians` still covers a frame of that
// size: 1 for an empty size, else at least 1.
float coverScale(int width, int height, float radians);

// The source position of output pixel (dx, dy) for a general angle: the source is
// rotated about its centre by `radians`, zoomed by `scale` (1 when not above 0),
// mirrored, then cut at (cropX0, cropY0). Single precision, as the shader computes it.
void mapDestToSourceAngle(float dx, float dy, int width, int height, int cropX0, int cropY0, bool flipH, bool flipV,
                          float radians, float scale, float& sx, float& sy);

// Source = offset + J * output, for 0-based pixel positions.
struct TransformAffine {
  double offsetX = 0, offsetY = 0;
  double j11 = 1, j12 = 0, j21 = 0, j22 = 1;
};

// The mapping's affine form from the source positions of output pixels (0, 0), (1, 0)
// and (0, 1): exact for kinds 0 and 2, in double precision from the shader's radians
// and cover zoom for a general angle.
TransformAffine transformAffine(int width, int height, int cropX0, int cropY0, bool flipH, bool flipV, int kind,
                                float degrees);

// The output's geometry: the input's geometry after the transform's affine map (the
// output's pixels map into the input's, and on through the input's own geometry).
ImageGeometry transformedGeometry(const ImageGeometry& geometry, int width, int height, int cropX0, int cropY0,
                                  bool flipH, bool flipV, int kind, float degrees);

// What became of a WCS carried through a transform.
enum class WcsCarry { unchanged, carried, droppedSip, degenerate };

// Carries a valid WCS through the map onto an output of outWidth x outHeight: CD
// becomes CD J, CRPIX the FITS pixel of the output that the old CRPIX maps from; the
// sky position of every pixel's content is kept. A WCS with SIP terms or a singular
// map is marked invalid. An invalid WCS is left as it is (unchanged).
WcsCarry transformWcs(WCSModel& wcs, const TransformAffine& map, int outWidth, int outHeight);

}  // namespace kelvo
