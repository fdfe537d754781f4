// Frames with a few spike pixels, as a division by a flat with dead pixels leaves them,
// saved through the panel as the user saves them: in PNG, JPEG and TIFF the picture is
// the one the same frame without them gives (the spikes are clamped), never black or
// white; FITS and float TIFF keep every value as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "exportPanelRig.h"
#include "exportTestSupport.h"
#include "fileIO/readFrameFile.h"
#include "noisySky.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::ExportPanelRig;

// The frame is 192 by 128 pixels and the spike indices below derive from it: 0 is the first pixel
// and kWidth * kHeight - 1 = 24575 the last, so two spikes sit in opposite corners.
constexpr int kWidth = 192;
constexpr int kHeight = 128;
// NaN and the infinities serve as spike values in one integer case and in the float test, where
// NaN needs its own comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Where the spikes are, spread over the frame.
constexpr size_t kSpikes[] = {0, 2 * kWidth + 7, 61 * kWidth + 100, 100 * kWidth + 33, kWidth * kHeight - 1};

// A linear search over the five spike indices; the lossless check passes i / 3 because samplesOf
// yields three samples per pixel.
bool isSpike(size_t pixel) { return std::find(std::begin(kSpikes), std::end(kSpikes), pixel) != std::end(kSpikes); }

// The file's red, green and blue samples of every pixel, scaled to [0, 1] for codes.
std::vector<float> samplesOf(const fs::path& file) {
  // readFrameFile fills either float RGBA pixels (bitDepth 0, four per pixel) or a byte buffer of
  // samples with `channels` per pixel; both are turned into three floats per pixel.
  FrameFile read;
  readFrameFile(file.string(), read);
  std::vector<float> rgb;
  const size_t pixels = size_t(read.width) * read.height;
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      // A single-channel file repeats its one sample as red, green and blue, so k stays 0 while c
      // runs over three.
      const int k = read.channels == 1 ? 0 : c;
      const size_t i = p * size_t(read.channels) + size_t(k);
      if (read.bitDepth == 0) {
        rgb.push_back(read.pixels[p * 4 + size_t(c)]);
      } else if (read.bitDepth == 8) {
        rgb.push_back(read.samples[i] / 255.0f);
      } else if (read.bitDepth == 16) {
        uint16_t code;
        // memcpy reads the 16-bit code without an unaligned cast; dividing by 65535 maps code
        // 65535 to 1.0 and 32768 to about 0.5.
        std::memcpy(&code, read.samples.data() + 2 * i, 2);
        rgb.push_back(code / 65535.0f);
      } else {
        // Any depth other than 0, 8 or 16 is read as a 4-byte float, kept unscaled.
        float v;
        std::memcpy(&v, read.samples.data() + 4 * i, 4);
        rgb.push_back(v);
      }
    }
  }
  return rgb;
}

float greyMedian(const std::vector<float>& rgb) {
  std::vector<float> grey;
  // Each full red, green, blue triple is averaged to one grey value; the i + 2 bound ignores a
  // trailing partial triple.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) grey.push_back((rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3);
  // nth_element places the middle element without sorting everything; for an even count it takes
  // the upper middle, e.g. 24576 grey values give index 12288.
  std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
  return grey[grey.size() / 2];
}

class ExportSpikesTest : public ::testing::Test {
protected:
  // Saves `rgba` as a linear frame of values of `scale` in the format and depth of the
  // panel's lists.
  std::vector<float> saved(const std::vector<float>& rgba, ValueScale scale, int format, int depthIndex,
                           const std::string& name) {
    // The frame is set, marked shown and the panel updated before the format and depth are chosen,
    // so the choices are made on the panel that shows this frame.
    rig.frame.image = test::uploadedImage(test::gpu(), kWidth, kHeight, 4, rgba);
    rig.frame.domain = ImageDomain::linear;
    rig.frame.scale = scale;
    rig.shown = true;
    rig.panel.update();
    ExportPanelRig::choose(*rig.panel.formatCombo, format);
    ExportPanelRig::choose(*rig.panel.bitDepthCombo, depthIndex);
    // The extension is asked for after the format is chosen, so the file name follows the chosen
    // format.
    const fs::path file = dir.path() / (name + "." + rig.panel.extension());
    rig.panel.save(file.string());
    // The save must finish with no recorded error before the file is read back.
    EXPECT_TRUE(rig.finish());
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
    return samplesOf(file);
  }

  // Every saved file goes into this one directory, deleted with the fixture.
  test::TempDir dir;
  ExportPanelRig rig;
};

TEST_F(ExportSpikesTest, IntegerFilesShowThePictureOfTheFrameWithoutThem) {
  // The same two frames serve every case, so each one's spike-free save can be made once per
  // format and reused.
  const std::vector<float> unit =
      test::noisySky({"unit", 0.25f, 0.24f, 0.26f, 0.01f, 0, 1, 0.2f}, 3, kWidth, kHeight);
  const std::vector<float> adu =
      test::noisySky({"ADU", 0.02f, 0.02f, 0.02f, 0.001f, 1000, 30000, 0.2f}, 4, kWidth, kHeight);
  const struct {
    const char* what;
    const std::vector<float>& frame;
    ValueScale scale;
    // Which colour gets the spikes: 0 red, 2 blue, -1 all three; alpha is never touched.
    int channel;  // -1: all three
    std::vector<float> values;
  } cases[] = {
      {"five of 50 in a frame in [0, 1]", unit, ValueScale::Unit, -1, {50, 50, 50, 50, 50}},
      {"five of 900 in it", unit, ValueScale::Unit, -1, {900, 900, 900, 900, 900}},
      {"five of 3 in it", unit, ValueScale::Unit, -1, {3, 3, 3, 3, 3}},
      {"five of -50 in it", unit, ValueScale::Unit, -1, {-50, -50, -50, -50, -50}},
      {"five of 50 in its blue", unit, ValueScale::Unit, 2, {50, 50, 50, 50, 50}},
      {"NaN and infinities among 900s in it", unit, ValueScale::Unit, -1, {900, kNaN, 900, kInf, -kInf}},
      {"five of 1e7 in a frame in ADU", adu, ValueScale::Camera, -1, {1e7f, 1e7f, 1e7f, 1e7f, 1e7f}},
      {"five of -1e6 in it", adu, ValueScale::Camera, -1, {-1e6f, -1e6f, -1e6f, -1e6f, -1e6f}},
      {"five of -1e6 in its red", adu, ValueScale::Camera, 0, {-1e6f, -1e6f, -1e6f, -1e6f, -1e6f}},
      {"five of 1e7 in its blue", adu, ValueScale::Camera, 2, {1e7f, 1e7f, 1e7f, 1e7f, 1e7f}},
  };
  const struct {
    int format, depthIndex;
    const char* name;
    bool lossless;
  } formats[] = {{0, 0, "png8", true}, {0, 1, "png16", true}, {2, 0, "tiff16", true}, {1, 0, "jpeg", false}};
  // Keyed by the frame's address and format * 2 + depthIndex: png8 gives 0, png16 1, jpeg 2,
  // tiff16 4. An empty vector means that frame has not yet been saved in that format.
  std::map<std::pair<const std::vector<float>*, int>, std::vector<float>> clean;
  for (const auto& f : formats) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << f.name);
      std::vector<float>& without = clean[{&c.frame, f.format * 2 + f.depthIndex}];
      if (without.empty()) without = saved(c.frame, c.scale, f.format, f.depthIndex, std::string("clean-") + f.name);
      std::vector<float> frame = c.frame;
      // Spike s takes value s of the case, so the NaN case puts NaN at pixel 2 * 192 + 7 and
      // +infinity at 100 * 192 + 33.
      for (size_t s = 0; s < std::size(kSpikes); ++s) {
        for (int ch = 0; ch < 3; ++ch)
          if (c.channel < 0 || c.channel == ch) frame[kSpikes[s] * 4 + size_t(ch)] = c.values[s];
      }
      const std::vector<float> with =
          saved(frame, c.scale, f.format, f.depthIndex, std::string("spikes-") + f.name);
      ASSERT_EQ(with.size(), without.size());
      // The clean median must lie strictly between 0.002 and 0.998, so an all-black or all-white
      // result cannot pass the 10 percent median check by matching a degenerate picture.
      const float median = greyMedian(without);
      ASSERT_GT(median, 0.002f);
      ASSERT_LT(median, 0.998f);
      EXPECT_NEAR(greyMedian(with), median, 0.1f * median);
      // JPEG is lossy, so only its median is compared; lossless formats must match the clean save
      // sample for sample everywhere except the spike pixels.
      if (!f.lossless) continue;
      size_t differ = 0;
      for (size_t i = 0; i < with.size(); ++i) differ += !isSpike(i / 3) && with[i] != without[i];
      EXPECT_EQ(differ, 0u);
    }
  }
}

// FITS and float TIFF hold the data, not a picture of it: the spikes stay.
TEST_F(ExportSpikesTest, FloatFilesKeepTheSpikes) {
  // An ADU frame with spikes in all three channels; one spike is NaN.
  std::vector<float> frame =
      test::noisySky({"ADU", 0.02f, 0.02f, 0.02f, 0.001f, 1000, 30000, 0.2f}, 4, kWidth, kHeight);
  const float values[] = {1e7f, -1e6f, 900, kNaN, 1e7f};
  for (size_t s = 0; s < std::size(kSpikes); ++s)
    for (int ch = 0; ch < 3; ++ch) frame[kSpikes[s] * 4 + size_t(ch)] = values[s];
  // Format 3 at depth 0 is FITS and format 2 at depth 1 float TIFF in the panel's lists.
  for (const auto& [format, depthIndex, name] : {std::tuple{3, 0, "fits"}, std::tuple{2, 1, "tiff32"}}) {
    SCOPED_TRACE(name);
    const std::vector<float> samples = saved(frame, ValueScale::Camera, format, depthIndex, name);
    ASSERT_EQ(samples.size(), size_t(kWidth) * kHeight * 3);
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
      // Only red is compared: index p * 4 in the RGBA frame, p * 3 in the read samples.
      const float expected = frame[p * 4], read = samples[p * 3];
      // NaN never equals itself, so it is checked with isnan; every other value must come back
      // exactly, and ASSERT stops at the first pixel that differs.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(read)) << p;
      } else {
        ASSERT_EQ(read, expected) << p;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
