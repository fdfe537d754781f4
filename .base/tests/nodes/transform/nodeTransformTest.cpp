// The Transform node: exact flips and half turns as permutations, free angles against
// a host bilinear reference, the WCS keeping every pixel's sky position, pass-through,
// the editing state, settings and the card's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "nodeTestKit.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/transform/nodeTransform.h"
#include "nodes/transform/transformMapping.h"

namespace kelvo {
namespace {

using test::readBack;

// Distinct values: red x, green y, blue x + 100 y, alpha 1.
std::vector<float> codedPixels(int width, int height) {
  // The buffer size is computed in size_t, so a large width times height does not overflow int.
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels are row-major RGBA, so pixel (x, y) starts at (y * width + x) * 4; on a 13-wide
      // image, (2, 1) starts at float 60.
      float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = static_cast<float>(x);
      p[1] = static_cast<float>(y);
      // Blue is unique only while width stays under 100; the tests identify pixels by red and
      // green alone, e.g. (3, 2) gives red 3, green 2, blue 203.
      p[2] = static_cast<float>(x + 100 * y);
      p[3] = 1;
    }
  }
  return rgba;
}

// A smooth random image in [0, 1].
std::vector<float> smoothPixels(int width, int height, unsigned seed) {
  // A fixed seed makes the image, and so every comparison against it, repeat exactly from run to
  // run.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> phase(0, 6.28f);
  const float a = phase(random), b = phase(random), c = phase(random);
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // Slow sines keep neighbouring pixels close and red and green within 0.1..0.9; blue reaches
      // at most (w + h - 2) / (w + h), so it stays below 1.
      p[0] = 0.5f + 0.4f * std::sin(0.07f * x + a) * std::cos(0.05f * y + b);
      p[1] = 0.5f + 0.4f * std::sin(0.11f * (x + y) + c);
      p[2] = static_cast<float>(x + y) / static_cast<float>(width + height);
      p[3] = 1;
    }
  }
  return rgba;
}

// Holds the output size and read-back RGBA; width and height stay 0 and pixels empty when the node
// produced no image.
struct Evaluated {
  int width = 0, height = 0;
  std::vector<float> pixels;
};

Evaluated evaluateOn(NodeTransform& node, const ImageRef& image) {
  // Feeds input port 0 with a frame of hash 0x1234, then evaluates once and reads output port 0.
  test::feed(node, 0, test::imageFrame(image, 0x1234, ImageDomain::either));
  node.evaluate();
  const Frame& out = node.output(0).frame;
  // With no output image, the default result of width 0 makes the callers' size assertions fail
  // rather than reading through a null image.
  if (!out.image) return {};
  return {out.image->width(), out.image->height(), readBack(*out.image)};
}

// Flips and half turns, cropped or not, must copy whole pixels: floats are compared exactly, so
// any interpolation would fail.
TEST(NodeTransform, ExactKindsArePermutations) {
  const struct {
    bool flipH, flipV;
    float angle;
    vec4 crop;
  } cases[] = {
      {true, false, 0, {0, 0, 1, 1}},    {false, true, 0, {0, 0, 1, 1}},     {true, true, 0, {0, 0, 1, 1}},
      {false, false, 180, {0, 0, 1, 1}}, {true, false, 180, {0, 0, 1, 1}},   {false, false, 0, {0.3f, 0.2f, 0.9f, 0.8f}},
      {false, true, 180, {0.1f, 0.4f, 0.6f, 1}},
  };
  GpuContext& gpu = test::gpu();
  const int w = 13, h = 9;
  const ImageRef image = test::uploadedImage(gpu, w, h, codedPixels(w, h));
  for (const auto& c : cases) {
    NodeTransform node(gpu);
    if (c.flipH) node.toggleFlipH();
    if (c.flipV) node.toggleFlipV();
    node.setAngle(c.angle);
    node.setCropRect(c.crop);
    int x0, y0, x1, y1;
    // cropWindow reports the window the node will use; the output must be exactly x1 - x0 by y1 -
    // y0 pixels.
    node.cropWindow(w, h, x0, y0, x1, y1);
    const Evaluated out = evaluateOn(node, image);
    ASSERT_EQ(out.width, x1 - x0);
    ASSERT_EQ(out.height, y1 - y0);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // The crop origin is added first and the mirrors are then taken across the whole image, so
        // the crop sits in the transformed frame; with w 13 and flipH, output x 0 uncropped comes
        // from u 12.
        int u = x + x0, v = y + y0;
        if (c.flipH) u = w - 1 - u;
        if (c.flipV) v = h - 1 - v;
        // A half turn is both mirrors at once, so {true, false, 180} must equal a plain vertical
        // flip.
        if (c.angle == 180) u = w - 1 - u, v = h - 1 - v;
        const float* p = out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * 4;
        ASSERT_EQ(p[0], static_cast<float>(u)) << x << "," << y;
        ASSERT_EQ(p[1], static_cast<float>(v)) << x << "," << y;
      }
    }
  }
}

// The host reference: bilinear at the mapped position, edge pixels continued outward.
float hostBilinear(const std::vector<float>& rgba, int w, int h, float sx, float sy, int channel) {
  // floor handles negative positions: sx -0.3 gives x0 -1 and weight tx 0.7.
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  const float tx = sx - x0, ty = sy - y0;
  const auto at = [&](int x, int y) {
    // Clamping repeats the border pixel for samples off the image, matching the node's sampling
    // within the tolerance of the test.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return rgba[(static_cast<size_t>(y) * w + x) * 4 + channel];
  };
  // Interpolates along x on the two rows, then along y between them.
  const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
  const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
  return top + (bottom - top) * ty;
}

// Expected values come from the same mapDestToSourceAngle used by the node's mapping, so the test
// checks the GPU sampling rather than the geometry; the worst RGB difference must stay below 1e-4.
TEST(NodeTransform, FreeAnglesMatchAHostBilinearReference) {
  const struct {
    float angle;
    bool flipH, flipV;
    vec4 crop;
  } cases[] = {{33, false, false, {0, 0, 1, 1}},
               {90, false, false, {0, 0, 1, 1}},
               {212.5f, true, false, {0.1f, 0.2f, 0.8f, 0.9f}},
               {359, false, true, {0.5f, 0, 1, 0.5f}}};
  GpuContext& gpu = test::gpu();
  const int w = 160, h = 120;
  const std::vector<float> pixels = smoothPixels(w, h, 5);
  const ImageRef image = test::uploadedImage(gpu, w, h, pixels);
  for (const auto& c : cases) {
    NodeTransform node(gpu);
    node.setAngle(c.angle);
    if (c.flipH) node.toggleFlipH();
    if (c.flipV) node.toggleFlipV();
    node.setCropRect(c.crop);
    int x0, y0, x1, y1;
    node.cropWindow(w, h, x0, y0, x1, y1);
    const Evaluated out = evaluateOn(node, image);
    ASSERT_EQ(out.width, x1 - x0);
    const float radians = c.angle * 3.1415927f / 180;
    // The cover zoom enlarges the turned image so it fills the frame; the mapping tests give 1 at
    // 0 degrees and 4/3 at 90 on 400 x 300.
    const float cover = coverScale(w, h, radians);
    double worst = 0;
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        float sx, sy;
        mapDestToSourceAngle(static_cast<float>(x), static_cast<float>(y), w, h, x0, y0, c.flipH, c.flipV, radians,
                             cover, sx, sy);
        for (int ch = 0; ch < 3; ++ch) {
          const float expected = hostBilinear(pixels, w, h, sx, sy, ch);
          // The index is formed in int, which is enough for 160 x 120; alpha is skipped because it
          // is always 1 in the source.
          worst = std::max(worst, std::fabs(static_cast<double>(out.pixels[(y * out.width + x) * 4 + ch]) - expected));
        }
      }
    }
    EXPECT_LT(worst, 1e-4) << c.angle;
  }
  // 90 degrees keeps the frame's size: a general angle, resampled with the 4/3 zoom.
  NodeTransform quarter(gpu);
  quarter.setAngle(90);
  // Kind -1 marks a general angle; only near 0 (kind 0) and near 180 (kind 2) are exact, so 90 is
  // resampled.
  EXPECT_EQ(transformAngleKind(quarter.angle()), -1);
  const Evaluated turned = evaluateOn(quarter, image);
  // With no crop the output keeps the input's w x h; the zoom fills the frame instead of swapping
  // width and height.
  EXPECT_EQ(turned.width, w);
  EXPECT_EQ(turned.height, h);
}

// Double-precision TAN projection, independent of WCSModel.
struct Sky {
  double ra, dec;
};
constexpr double kDegree = 3.14159265358979323846 / 180;

// Gnomonic pixel-to-sky in double precision: the CD matrix gives intermediate coordinates in
// degrees, converted to radians and then projected from the tangent point; crpix is 1-based, so
// callers pass x + 1.
Sky tanPixelToSky(const WCSModel& w, double x, double y) {
  const double u = x - w.crpix1, v = y - w.crpix2;
  const double xi = (w.cd11 * u + w.cd12 * v) * kDegree, eta = (w.cd21 * u + w.cd22 * v) * kDegree;
  const double ra0 = w.crval1 * kDegree, dec0 = w.crval2 * kDegree;
  const double denominator = std::cos(dec0) - eta * std::sin(dec0);
  return {ra0 + std::atan2(xi, denominator),
          std::atan2(std::sin(dec0) + eta * std::cos(dec0), std::hypot(xi, denominator))};
}

// Inverse of the above: the sky position is projected onto the tangent plane, and the 2x2 CD
// matrix is inverted by its determinant to get 1-based pixels.
void tanSkyToPixel(const WCSModel& w, Sky s, double& px, double& py) {
  const double ra0 = w.crval1 * kDegree, dec0 = w.crval2 * kDegree;
  // cosC is the cosine of the angular distance from the tangent point, which scales both plane
  // coordinates.
  const double cosC = std::sin(dec0) * std::sin(s.dec) + std::cos(dec0) * std::cos(s.dec) * std::cos(s.ra - ra0);
  const double xi = std::cos(s.dec) * std::sin(s.ra - ra0) / cosC / kDegree;
  const double eta =
      (std::cos(dec0) * std::sin(s.dec) - std::sin(dec0) * std::cos(s.dec) * std::cos(s.ra - ra0)) / cosC / kDegree;
  const double det = w.cd11 * w.cd22 - w.cd12 * w.cd21;
  px = w.crpix1 + (w.cd22 * xi - w.cd12 * eta) / det;
  py = w.crpix2 + (-w.cd21 * xi + w.cd11 * eta) / det;
}

// A pixel of the output WCS must lie on the sky where its source pixel lay under the input WCS,
// for free angles, half turns, flips and crops.
TEST(NodeTransform, WcsKeepsEverySkyPosition) {
  GpuContext& gpu = test::gpu();
  const int w = 400, h = 300;
  const ImageRef image = test::uploadedImage(gpu, w, h, smoothPixels(w, h, 2));
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = 150.2, wcs.crval2 = 31.5;
  wcs.crpix1 = 180.5, wcs.crpix2 = 160.25;
  // One arcsecond per pixel turned by 10 degrees, with cd11 negated so the matrix also mirrors;
  // the fractional crpix values exercise sub-pixel shifts.
  const double scale = 1.0 / 3600, turn = 10 * kDegree;
  wcs.cd11 = -scale * std::cos(turn), wcs.cd12 = scale * std::sin(turn);
  wcs.cd21 = scale * std::sin(turn), wcs.cd22 = scale * std::cos(turn);
  wcs.width = w, wcs.height = h;

  const struct {
    float angle;
    bool flipH, flipV;
    vec4 crop;
  } cases[] = {{33, true, false, {0.1f, 0.2f, 0.8f, 0.9f}},
               {180, false, true, {0.25f, 0, 0.75f, 1}},
               {0, true, false, {0, 0.5f, 0.5f, 1}},
               {271, false, false, {0, 0, 1, 1}}};
  for (const auto& c : cases) {
    NodeTransform node(gpu);
    node.setAngle(c.angle);
    if (c.flipH) node.toggleFlipH();
    if (c.flipV) node.toggleFlipV();
    node.setCropRect(c.crop);
    Frame frame = test::imageFrame(image, 77);
    frame.astrometry.wcs = wcs;
    test::feed(node, 0, frame);
    node.evaluate();
    const Frame& out = node.output(0).frame;
    ASSERT_TRUE(out.astrometry.wcs.ok);
    const int outW = out.image->width(), outH = out.image->height();
    EXPECT_EQ(out.astrometry.wcs.width, outW);
    EXPECT_EQ(out.astrometry.wcs.height, outH);
    // The tangent point is carried over unchanged, so only the pixel side of the model follows the
    // transform.
    EXPECT_EQ(out.astrometry.wcs.crval1, wcs.crval1);

    int x0, y0, x1, y1;
    node.cropWindow(w, h, x0, y0, x1, y1);
    const int kind = transformAngleKind(c.angle);
    const float radians = c.angle * 3.1415927f / 180;
    double worst = 0;
    // Checking every seventh pixel in each direction keeps the cost of the double-precision round
    // trips small.
    for (int y = 0; y < outH; y += 7) {
      for (int x = 0; x < outW; x += 7) {
        // Where the pass takes the pixel from (0-based), and where the sky says it is.
        double sx, sy;
        // General angles take the continuous mapping, and exact kinds take the integer mirror
        // formulas from the permutation test.
        if (kind == -1) {
          float fx, fy;
          mapDestToSourceAngle(static_cast<float>(x), static_cast<float>(y), w, h, x0, y0, c.flipH, c.flipV, radians,
                               coverScale(w, h, radians), fx, fy);
          sx = fx, sy = fy;
        } else {
          int u = x + x0, v = y + y0;
          if (c.flipH) u = w - 1 - u;
          if (c.flipV) v = h - 1 - v;
          if (kind == 2) u = w - 1 - u, v = h - 1 - v;
          sx = u, sy = v;
        }
        // Output pixel to sky through the new WCS, back to input pixels through the old one, then
        // minus 1 to compare with 0-based sources.
        const Sky sky = tanPixelToSky(out.astrometry.wcs, x + 1, y + 1);
        double px, py;
        tanSkyToPixel(wcs, sky, px, py);
        worst = std::max({worst, std::fabs(px - 1 - sx), std::fabs(py - 1 - sy)});
      }
    }
    // The whole round trip must agree within a thousandth of a pixel.
    EXPECT_LT(worst, 1e-3) << c.angle;
    // The geometry follows the same mapping.
    const vec2 corner = out.geometry.map({0, 0});
    const TransformAffine map = transformAffine(w, h, x0, y0, c.flipH, c.flipV, kind, c.angle);
    EXPECT_NEAR(corner.x, map.offsetX, 1e-3);
    EXPECT_NEAR(corner.y, map.offsetY, 1e-3);
  }
}

// A SIP model cannot follow the transform: the WCS is marked not ok, the rest of the astrometry
// such as exposure is kept, and exactly one warning is logged.
TEST(NodeTransform, SipWcsIsDroppedWithAWarning) {
  GpuContext& gpu = test::gpu();
  const ImageRef image = test::uploadedImage(gpu, 20, 10, codedPixels(20, 10));
  NodeTransform node(gpu);
  node.toggleFlipH();
  Frame frame = test::imageFrame(image, 5);
  frame.astrometry.wcs.ok = true;
  frame.astrometry.wcs.cd11 = frame.astrometry.wcs.cd22 = 1e-4;
  frame.astrometry.wcs.hasSip = true;
  frame.astrometry.exposureSec = 30;
  test::feed(node, 0, frame);
  // The capture starts before evaluate, so it counts only that evaluation's log lines.
  test::LogCapture log;
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.astrometry.wcs.ok);
  EXPECT_EQ(node.output(0).frame.astrometry.exposureSec, 30);
  EXPECT_EQ(log.count("[transform] dropped SIP WCS"), 1);
}

TEST(NodeTransform, NeutralSettingsPassTheInputThrough) {
  GpuContext& gpu = test::gpu();
  const ImageRef image = test::uploadedImage(gpu, 8, 6, codedPixels(8, 6));
  // 0.005 and 359.995 fall within the identity tolerance shown by the angle-kind test, so they
  // count as no turn.
  for (const float angle : {0.0f, 0.005f, 359.995f}) {
    NodeTransform node(gpu);
    node.setAngle(angle);
    test::feed(node, 0, test::imageFrame(image, 42, ImageDomain::nonlinear));
    node.evaluate();
    const Port& out = node.output(0);
    // Pass-through keeps the hash, the very same image object and the input's domain, and renders
    // nothing.
    EXPECT_EQ(out.frame.hash, 42u);
    EXPECT_EQ(out.frame.image.image(), image.image());
    EXPECT_EQ(out.domains, ImageDomain::nonlinear);
    EXPECT_EQ(node.renders(), 0);
  }
  // Disabled with real work set up: passed through too, the work image dropped.
  NodeTransform node(gpu);
  node.toggleFlipV();
  test::feed(node, 0, test::imageFrame(image, 42));
  node.evaluate();
  // The first evaluation really flips, which gives a new image and one render.
  EXPECT_NE(node.output(0).frame.image.image(), image.image());
  node.setEnabled(false);
  node.evaluate();
  // Disabling returns the input image itself, and the render count stays at 1, so the disabled
  // evaluation did no GPU work.
  EXPECT_EQ(node.output(0).frame.image.image(), image.image());
  EXPECT_EQ(node.renders(), 1);
}

TEST(NodeTransform, EditingShowsTheWholeFrameAndLeavingAppliesTheCrop) {
  GpuContext& gpu = test::gpu();
  const ImageRef image = test::uploadedImage(gpu, 40, 20, codedPixels(40, 20));
  NodeTransform node(gpu);
  // In edit mode the crop rectangle is stored but not applied, so the output keeps the full 40
  // columns.
  node.toggleEdit();
  node.setCropRect({0.25f, 0, 0.75f, 0.5f});
  EXPECT_FALSE(node.cropApplied());
  node.toggleFlipH();
  EXPECT_EQ(evaluateOn(node, image).width, 40);
  // The dirty flag is cleared first, so the check after leaving edit mode sees only that change.
  node.takeParametersDirty();
  node.toggleEdit();
  // Leaving edit mode must mark the parameters dirty so the crop is applied on the next
  // evaluation.
  EXPECT_TRUE(node.takeParametersDirty());
  const Evaluated cropped = evaluateOn(node, image);
  // 0.25..0.75 of 40 columns is 10..30, giving 20; 0..0.5 of 20 rows is 10.
  EXPECT_EQ(cropped.width, 20);
  EXPECT_EQ(cropped.height, 10);
  // Evaluating again with nothing changed does no work.
  const int renders = node.renders();
  node.evaluate();
  EXPECT_EQ(node.renders(), renders);
}

// Angles are wrapped into [0, 360): -30 becomes 330 and 720 becomes 0. A string value or a missing
// key leaves 0, replacing the earlier 12, so absent settings reset to defaults.
TEST(NodeTransform, SettingsReadForgivingly) {
  GpuContext& gpu = test::gpu();
  const struct {
    const char* json;
    float angle;
  } angles[] = {{R"({"angle": -30})", 330}, {R"({"angle": 720})", 0}, {R"({"angle": "90"})", 0},
                {R"({"angle": 90})", 90},   {R"({"angle": 45.5})", 45.5f}, {R"({})", 0}};
  for (const auto& c : angles) {
    NodeTransform node(gpu);
    node.setAngle(12);
    json::value settings;
    ASSERT_TRUE(settings.from_string(c.json));
    node.readSettings(settings);
    EXPECT_FLOAT_EQ(node.angle(), c.angle) << c.json;
  }

  NodeTransform node(gpu);
  node.setCropRect({0.1f, 0.1f, 0.9f, 0.9f});
  json::value settings;
  // A NaN angle reads as 0, an integer 1 is not accepted as a flip flag, and only a real boolean
  // sets flipV.
  settings("angle") = std::numeric_limits<double>::quiet_NaN();
  settings("flipH") = 1;
  settings("flipV") = true;
  json::value& crop = settings("crop");
  crop[0] = 0.2;
  crop[1] = std::numeric_limits<double>::infinity();
  crop[2] = 0.8;
  crop[3] = 0.9;
  // The flag is cleared before reading so the check below proves that readSettings itself does not
  // mark the parameters dirty.
  node.takeParametersDirty();
  node.readSettings(settings);
  EXPECT_EQ(node.angle(), 0);
  EXPECT_FALSE(node.flipH());
  EXPECT_TRUE(node.flipV());
  // A non-finite edge is the frame's edge.
  EXPECT_FLOAT_EQ(node.cropRect().x, 0.2f);
  EXPECT_FLOAT_EQ(node.cropRect().y, 0);
  EXPECT_FLOAT_EQ(node.cropRect().w, 0.9f);
  EXPECT_FALSE(node.parametersDirty);

  json::value strings;
  // A non-numeric edge falls back to the frame's edge (0), 2 is clamped to 1, and the fifth
  // element is ignored.
  ASSERT_TRUE(strings.from_string(R"({"crop": [0.25, "x", 2, 0.75, 9]})"));
  node.readSettings(strings);
  EXPECT_FLOAT_EQ(node.cropRect().x, 0.25f);
  EXPECT_FLOAT_EQ(node.cropRect().y, 0);
  EXPECT_FLOAT_EQ(node.cropRect().z, 1);
  EXPECT_FLOAT_EQ(node.cropRect().w, 0.75f);

  // Written and read back: the same settings.
  NodeTransform copy(gpu);
  // A written and re-read copy must write back identical settings, which checks that writeSettings
  // and readSettings agree.
  copy.readSettings(node.writeSettings());
  EXPECT_EQ(copy.writeSettings(), node.writeSettings());
  // Settings that are not an object, here a bare number, throw std::runtime_error.
  EXPECT_THROW(node.readSettings(json::value(3)), std::runtime_error);
}

// The defaults show 0.0 with a degree sign, an em dash for no flip and Full; a crop shows width
// and height percentages, 0.5 by 0.75 giving 50×75%.
TEST(NodeTransform, CardTexts) {
  GpuContext& gpu = test::gpu();
  NodeTransform node(gpu);
  EXPECT_EQ(node.rotateText(), "0.0\u00b0");
  EXPECT_EQ(node.flipText(), "\u2014");
  EXPECT_EQ(node.cropText(), "Full");
  node.setAngle(-30);
  node.toggleFlipH();
  node.toggleFlipV();
  node.setCropRect({0.25f, 0, 0.75f, 0.75f});
  EXPECT_EQ(node.rotateText(), "-30.0\u00b0");
  EXPECT_EQ(node.flipText(), "H+V");
  EXPECT_EQ(node.cropText(), "50\u00d775%");
  // Edges within about 1e-4 of the frame still count as Full, as fullCropRect also shows.
  node.setCropRect({0.00005f, 0, 1, 0.99995f});
  EXPECT_EQ(node.cropText(), "Full");
}

}  // namespace
}  // namespace kelvo
