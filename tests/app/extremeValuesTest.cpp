// Frames with extreme values, made from a real Hubble exposure, opened as the user
// opens them and through the three ranges taken automatically: the display's screen
// stretch, the Stretch node's Auto and the export of a linear frame to integer samples.
// A calibration spike, a dead flat column, hot or dead pixels must not turn the
// picture black or white, nor may a flux-calibrated frame far below the unit scale, a
// faint frame of 0-255 floats, 0-1 frames whose structure reaches past 2 (corner stars
// saturated behind vignetting, an HDR core, dead flat columns or a dead flat spot) or
// a camera-unit master whose stars stay under 2: each gives the picture the frame
// without them gives, by the value scale the frame was read with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "export/exportConverter.h"
#include "fileIO/frameLoader.h"
#include "fitsFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imageRef.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "nodes/graph.h"
#include "nodes/preview/framePreview.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/stretch/nodeStretch.h"
#include "noisySky.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kHubble = "python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits";
constexpr int kSide = 512;

// The middle kSide x kSide pixels of the Hubble exposure, in its own units (electrons).
std::vector<float> hubbleCrop() {
  const fs::path path = test::testDataFile(kHubble);
  if (!fs::exists(path)) return {};
  FrameLoader loader(test::gpu());
  LoadedFrame frame = loader.loadPath(path.string(), FrameLoad::Demosaic, nullptr, nullptr);
  const std::vector<float> rgba = test::readBack(*frame.image);
  const int x0 = (frame.width - kSide) / 2, y0 = (frame.height - kSide) / 2;
  std::vector<float> values;
  values.reserve(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) values.push_back(rgba[(size_t(y0 + y) * frame.width + x0 + x) * 4]);
  return values;
}

std::vector<float> scaled(std::vector<float> values, float factor) {
  for (float& v : values) v *= factor;
  return values;
}

std::vector<float> toUnit(const std::vector<float>& adu) {
  return scaled(adu, 1 / *std::max_element(adu.begin(), adu.end()));
}

size_t spikeAt(int i, size_t pixels) { return size_t(i * 7919 + 1234) % pixels; }

// `count` pixels spread over the frame set to `value`.
std::vector<float> withSpikes(std::vector<float> values, int count, float value) {
  for (int i = 0; i < count; ++i) values[spikeAt(i, values.size())] = value;
  return values;
}

// Column x set to `value`, as a dead column of a flat leaves it.
std::vector<float> withColumn(std::vector<float> values, int x, float value) {
  for (int y = 0; y < kSide; ++y) values[size_t(y) * kSide + size_t(x)] = value;
  return values;
}

// The side x side pixels of the top right corner set to `value`.
std::vector<float> withCorner(std::vector<float> values, int side, float value) {
  for (int y = 0; y < side; ++y)
    for (int x = kSide - side; x < kSide; ++x) values[size_t(y) * kSide + size_t(x)] = value;
  return values;
}

// `count` pixels spread over the frame rising geometrically from `low` to `high`, as
// hot pixels of every brightness.
std::vector<float> withRisingSpikes(std::vector<float> values, int count, float low, float high) {
  for (int i = 0; i < count; ++i) values[spikeAt(i, values.size())] = low * std::pow(high / low, float(i) / (count - 1));
  return values;
}

// Column x divided by a dead flat column: values rising from `low` at the top to `high`.
std::vector<float> withRisingColumn(std::vector<float> values, int x, float low, float high) {
  for (int y = 0; y < kSide; ++y)
    values[size_t(y) * kSide + size_t(x)] = low * std::pow(high / low, float(y) / (kSide - 1));
  return values;
}

// Stars of `peak` (a Gaussian of FWHM 3) near the four corners, as bright ones that
// saturate.
std::vector<float> withCornerStars(std::vector<float> values, float peak) {
  const float s2 = 9 / (8 * std::log(2.0f));
  for (const auto& [cx, cy] : {std::pair{24, 24}, {kSide - 25, 24}, {24, kSide - 25}, {kSide - 25, kSide - 25}}) {
    for (int y = cy - 6; y <= cy + 6; ++y)
      for (int x = cx - 6; x <= cx + 6; ++x)
        values[size_t(y) * kSide + size_t(x)] += peak * std::exp(-float((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s2));
  }
  return values;
}

// The 0-1 values brought `gain` times brighter, seen behind vignetting of `stops` at
// the corners, saturating at 1, then divided by the flat: saturated stars in the
// corners reach beyond 1 by up to 2^stops.
std::vector<float> behindVignetting(std::vector<float> values, float gain, float stops) {
  const float c = (kSide - 1) / 2.0f;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const float v = std::exp2(-stops * ((x - c) * (x - c) + (y - c) * (y - c)) / (2 * c * c));
      float& value = values[size_t(y) * kSide + size_t(x)];
      value = std::min(1.0f, value * gain * v) / v;
    }
  }
  return values;
}

// A core of `peak` (a Gaussian of FWHM 24) in the middle, as an HDR composition keeps it.
std::vector<float> withCore(std::vector<float> values, float peak) {
  const float c = kSide / 2.0f, s2 = 576 / (8 * std::log(2.0f));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      values[size_t(y) * kSide + size_t(x)] += peak * std::exp(-((x - c) * (x - c) + (y - c) * (y - c)) / (2 * s2));
  return values;
}

// `count` squares of 3 x 3 pixels at `value`, spread over the frame.
std::vector<float> withSquares(std::vector<float> values, int count, float value) {
  for (int i = 0; i < count; ++i) {
    const int cx = 4 + (i * 97) % (kSide - 8), cy = 4 + (i * 61) % (kSide - 8);
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x) values[size_t(y) * kSide + size_t(x)] = value;
  }
  return values;
}

// The side x side square at (x0, y0) divided by a flat at `flat` of its level.
std::vector<float> withDeadFlatSpot(std::vector<float> values, int x0, int y0, int side, float flat) {
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) values[size_t(y) * kSide + size_t(x)] /= flat;
  return values;
}

using Make = std::function<std::vector<float>(const std::vector<float>&)>;

// The frame `far` makes, its pixels that differ from the frame `clean` makes clamped
// into the range of the others (into [0, 1] in a frame on the unit scale, where an
// integer file clamps): the picture that file should give of it.
Make clampedIn(Make clean, Make far, bool unitScale) {
  return [=](const std::vector<float>& adu) {
    std::vector<float> values = clean(adu);
    const std::vector<float> with = far(adu);
    float bottom = 0, top = 1;
    if (!unitScale) {
      bottom = std::numeric_limits<float>::infinity();
      top = -std::numeric_limits<float>::infinity();
      for (size_t i = 0; i < values.size(); ++i) {
        if (with[i] != values[i]) continue;
        bottom = std::min(bottom, values[i]);
        top = std::max(top, values[i]);
      }
    }
    for (size_t i = 0; i < values.size(); ++i)
      if (with[i] != values[i]) values[i] = std::clamp(with[i], bottom, top);
    return values;
  };
}

// The value at fraction p of the values.
float percentile(std::vector<float> values, double p) {
  const auto at = values.begin() + std::ptrdiff_t(p * double(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The frame as a faint 8-bit frame saved as floats: a sky of one count with the noise
// of a count's rounding and more, the brightest half percent of the pixels rising
// above two counts, stars saturated at 15.
std::vector<float> faintBytes(const std::vector<float>& adu) {
  const float sky = percentile(adu, 0.5), bright = percentile(adu, 0.995);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.4f);
  std::vector<float> values(adu.size());
  for (size_t i = 0; i < adu.size(); ++i)
    values[i] = std::clamp(std::round(1 + (adu[i] - sky) / (bright - sky) + noise(random)), 0.0f, 15.0f);
  return values;
}

std::vector<float> fluxCalibrated(const std::vector<float>& adu) {
  std::vector<float> sorted = adu;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return scaled(adu, 1e-18f / sorted[sorted.size() / 2]);
}

// The values in camera units with their background subtracted, the brightest at
// `peak`, over noise of `noise`: a master of many frames.
std::vector<float> backgroundSubtracted(const std::vector<float>& adu, float peak, float noise) {
  const float sky = percentile(adu, 0.5), top = *std::max_element(adu.begin(), adu.end());
  std::mt19937 random(9);
  std::normal_distribution<float> normal(0, noise);
  std::vector<float> values(adu.size());
  for (size_t i = 0; i < adu.size(); ++i) values[i] = (adu[i] - sky) * peak / (top - sky) + normal(random);
  return values;
}

// What each automatic range makes of a frame.
struct Pictures {
  ValueScale scale = ValueScale::Unknown;  // the frame was read with
  float display = 0;  // median grey of the screen stretch
  bool fitted = false;
  float fit = 0;      // median grey after the Stretch node's MTF Auto
  float exported = 0; // median grey of the 16-bit export of the linear frame
};

float exportedMedian(const std::vector<uint8_t>& bytes) {
  const auto* samples = reinterpret_cast<const uint16_t*>(bytes.data());
  std::vector<float> grey(bytes.size() / 6);
  for (size_t i = 0; i < grey.size(); ++i)
    grey[i] = (float(samples[3 * i]) + samples[3 * i + 1] + samples[3 * i + 2]) / (3 * 65535.0f);
  std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
  return grey[grey.size() / 2];
}

// A frame written as a float FITS and opened by an Image node as the user would,
// linked into a Stretch node.
class OpenedFrame {
public:
  OpenedFrame(const std::vector<float>& values, const fs::path& folder) {
    const fs::path file = folder / "frame.fits";
    test::writeFitsFile(file, test::imageCards(-32, kSide, kSide), test::bigEndian(values));
    graph_.connect(source_.output(0), stretch_.input(0));
    source_.open(file.string());
    stretch_.enabled = false;  // passes the frame through, so that Auto has its input
    graph_.evaluate(stretch_);
    stretch_.enabled = true;
    EXPECT_TRUE(source_.output(0).frame.image) << source_.statusLabel();
  }

  Image* linear() {
    const ImageRef& image = source_.output(0).frame.image;
    return image ? &*image : nullptr;
  }
  ValueScale scale() const { return source_.output(0).frame.scale; }

  float exported() {
    ExportConverter converter(test::gpu());
    return linear() ? exportedMedian(converter.convert(*linear(), 16, scale())) : 0;
  }

  Pictures pictures() {
    Pictures p;
    if (!linear()) return p;
    p.scale = scale();
    FramePreview preview(test::gpu());
    p.display = test::greyMedian(test::readBack(preview.screen(*linear(), 1, scale())));
    p.exported = exported();
    p.fitted = stretch_.fitAuto();
    graph_.evaluate(stretch_);
    p.fit = test::greyMedian(test::readBack(*stretch_.output(0).frame.image));
    return p;
  }

private:
  Graph graph_;
  NodeImage& source_ = static_cast<NodeImage&>(*graph_.addNode(std::make_unique<NodeImage>(test::gpu())));
  NodeStretch& stretch_ = static_cast<NodeStretch&>(*graph_.addNode(std::make_unique<NodeStretch>(test::gpu())));
};

TEST(ExtremeValues, EachFrameGivesAPictureOnScreenInAutoAndInExport) {
  const std::vector<float> adu = hubbleCrop();
  REQUIRE_INPUT(!adu.empty(), kHubble << " missing");
  const int pixels = kSide * kSide;
  const Make same = [](auto& a) { return a; };
  const Make deadColumn = [](auto& a) { return withColumn(toUnit(a), 301, 4); };
  const Make brightPixels = [](auto& a) { return withSpikes(toUnit(a), 500, 3.5f); };
  const Make hotPixels = [=](auto& a) { return withSpikes(toUnit(a), pixels / 20, 20); };
  const Make brightCorner = [](auto& a) { return withCorner(toUnit(a), 100, 50); };
  const Make aduHotPixels = [=](auto& a) { return withSpikes(a, pixels / 20, 1e6f); };
  const Make deadFlatColumn = [](auto& a) { return withRisingColumn(toUnit(a), 301, 1.8f, 390); };
  const Make fewHotPixels = [](auto& a) { return withRisingSpikes(toUnit(a), 100, 1, 40); };
  const Make manyHotPixels = [](auto& a) { return withRisingSpikes(toUnit(a), 500, 1, 40); };
  const Make someDeadPixels = [=](auto& a) { return withSpikes(toUnit(a), pixels * 3 / 200, -3); };
  const Make manyDeadPixels = [=](auto& a) { return withSpikes(toUnit(a), pixels / 20, -3); };
  const Make someAtThree = [=](auto& a) { return withSpikes(toUnit(a), pixels * 12 / 1000, 3); };
  const Make moreAtThree = [=](auto& a) { return withSpikes(toUnit(a), pixels / 50, 3); };
  // 0-1 frames whose structure reaches past 2.
  const Make brighter = [](auto& a) { return scaled(toUnit(a), 20); };
  const Make vignettedStack = [](auto& a) { return behindVignetting(withCornerStars(toUnit(a), 1), 20, 1.2f); };
  const Make saturatedCorners = [](auto& a) { return behindVignetting(withCornerStars(toUnit(a), 1), 20, 1.45f); };
  const Make hdrCore = [](auto& a) { return withCore(scaled(toUnit(a), 20), 3); };
  const Make fewSquares = [=](auto& a) { return withSquares(scaled(toUnit(a), 20), pixels / 2500 / 9 + 1, 2.5f); };
  const Make deadFlatColumns = [](auto& a) {
    return withRisingColumn(withRisingColumn(withRisingColumn(toUnit(a), 300, 1.8f, 390), 301, 2, 390), 302, 1.8f, 390);
  };
  const Make deadFlatSpot = [](auto& a) { return withDeadFlatSpot(scaled(toUnit(a), 20), 200, 300, 9, 0.01f); };
  constexpr ValueScale unit = ValueScale::Unit, camera = ValueScale::Camera;
  const struct {
    const char* what;
    Make frame;
    Make without;      // the same frame without its extreme values
    ValueScale scale;  // it is read with
  } cases[] = {
      {"a spike of 1e8 in a frame in [0, 1]", [](auto& a) { return withSpikes(toUnit(a), 1, 1e8f); }, toUnit, unit},
      {"four of 1e12 in a frame in ADU", [](auto& a) { return withSpikes(a, 4, 1e12f); }, same, camera},
      {"one of 1e12 in a frame in ADU", [](auto& a) { return withSpikes(a, 1, 1e12f); }, same, camera},
      {"five of -1e8 in a frame in [0, 1]", [](auto& a) { return withSpikes(toUnit(a), 5, -1e8f); }, toUnit, unit},
      {"flux-calibrated, near 1e-18", fluxCalibrated, same, unit},
      // A division by a flat with dead pixels: values far off the frame's scale, but
      // not orders of magnitude.
      {"five of 50 in a frame in [0, 1]", [](auto& a) { return withSpikes(toUnit(a), 5, 50); }, toUnit, unit},
      {"five of 900 in a frame in [0, 1]", [](auto& a) { return withSpikes(toUnit(a), 5, 900); }, toUnit, unit},
      {"five of 1e7 in a frame in ADU", [](auto& a) { return withSpikes(a, 5, 1e7f); }, same, camera},
      {"five of -1e6 in a frame in ADU", [](auto& a) { return withSpikes(a, 5, -1e6f); }, same, camera},
      // A minority of pixels far off the frame's own values, clamped in the file.
      {"a dead column of 4 in a frame in [0, 1]", deadColumn, clampedIn(toUnit, deadColumn, true), unit},
      {"500 pixels of 3.5 in it", brightPixels, clampedIn(toUnit, brightPixels, true), unit},
      {"one in twenty at 20 in it", hotPixels, clampedIn(toUnit, hotPixels, true), unit},
      {"a corner of 100 x 100 at 50 in it", brightCorner, clampedIn(toUnit, brightCorner, true), unit},
      {"one in twenty at 1e6 in a frame in ADU", aduHotPixels, clampedIn(same, aduHotPixels, false), camera},
      // Calibration defects, however many reach how far beyond the unit.
      {"a column divided by a dead flat column, 1.8 to 390", deadFlatColumn,
       clampedIn(toUnit, deadFlatColumn, true), unit},
      {"100 hot pixels from 1 to 40", fewHotPixels, clampedIn(toUnit, fewHotPixels, true), unit},
      {"500 hot pixels from 1 to 40", manyHotPixels, clampedIn(toUnit, manyHotPixels, true), unit},
      {"1.5 % dead pixels at -3", someDeadPixels, clampedIn(toUnit, someDeadPixels, true), unit},
      {"5 % dead pixels at -3", manyDeadPixels, clampedIn(toUnit, manyDeadPixels, true), unit},
      {"1.2 % at 3", someAtThree, clampedIn(toUnit, someAtThree, true), unit},
      {"2 % at 3", moreAtThree, clampedIn(toUnit, moreAtThree, true), unit},
      // 8-bit values as floats, all below 16: the picture of the same frame in ADU.
      {"a faint frame of 0-255 floats", faintBytes, [](auto& a) { return scaled(faintBytes(a), 1000); }, camera},
      // 0-1 frames whose structure reaches past 2 (they were taken for camera units
      // and exported 3 to 13 times darker, or black), and a camera-unit master whose
      // stars stay under 2 (taken for 0-1, half of it shown black).
      {"a stack behind 1.2 stops of vignetting, corner stars to 2.3", vignettedStack,
       clampedIn(brighter, vignettedStack, true), unit},
      {"stars saturated behind 1.45 stops, to 2.7", saturatedCorners, clampedIn(brighter, saturatedCorners, true),
       unit},
      {"an HDR core to 3", hdrCore, clampedIn(brighter, hdrCore, true), unit},
      {"0.04 % of the pixels at 2.5, in squares", fewSquares, clampedIn(brighter, fewSquares, true), unit},
      {"three adjacent columns divided by dead flat columns", deadFlatColumns,
       clampedIn(toUnit, deadFlatColumns, true), unit},
      {"a 9 x 9 spot divided by a dead flat spot", deadFlatSpot, clampedIn(brighter, deadFlatSpot, true), unit},
      {"a background-subtracted master in ADU, noise 0.1, its brightest at 1.6",
       [](auto& a) { return backgroundSubtracted(a, 1.6f, 0.1f); }, [](auto& a) { return backgroundSubtracted(a, 1.6f, 0.1f); },
       camera},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pictures p = OpenedFrame(c.frame(adu), dir.path()).pictures();
    EXPECT_EQ(p.scale, c.scale);
    EXPECT_GE(p.display, 0.10f);
    EXPECT_LE(p.display, 0.35f);
    EXPECT_TRUE(p.fitted);
    EXPECT_GE(p.fit, 0.15f);
    EXPECT_LE(p.fit, 0.35f);
    // The export maps the frame as it maps the frame without those values.
    const float clean = OpenedFrame(c.without(adu), dir.path()).exported();
    EXPECT_GT(clean, 0.0f);
    EXPECT_NEAR(p.exported, clean, 2 / 65535.0f);
  }
}

}  // namespace
}  // namespace kelvo
