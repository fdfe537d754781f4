// What a frame's values tell of their scale: the bright end of structure wider than two
// pixels, which hot pixels, dead columns and the sky cannot fake, and for frames
// without structure their largest value, which the frames of a sequence weigh together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileIO/fitsFile.h"
#include "fileIO/frameFile.h"
#include "fileIO/valueScale.h"
#include "fitsFile.h"
#include "imageTestSupport.h"

namespace kelvo {
namespace {

constexpr int kSide = 96;

// One plane of kSide x kSide values.
struct Plane {
  std::vector<float> values = std::vector<float>(size_t(kSide) * kSide, 0.0f);

  float& at(int x, int y) { return values[size_t(y) * kSide + size_t(x)]; }
  Plane& sky(float level, float noise, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, noise);
    for (float& v : values) v = level + normal(random);
    return *this;
  }
  // Gaussian stars of this peak and FWHM at spread places.
  Plane& stars(float peak, float fwhm, int count) {
    const float s2 = fwhm * fwhm / (8 * std::log(2.0f));
    for (int k = 0; k < count; ++k) {
      const float cx = 10 + float((k * 37) % (kSide - 20)) + 0.3f, cy = 10 + float((k * 53) % (kSide - 20)) + 0.6f;
      for (int y = int(cy) - 6; y <= int(cy) + 6; ++y) {
        for (int x = int(cx) - 6; x <= int(cx) + 6; ++x) {
          at(x, y) += peak * std::exp(-((float(x) - cx) * (float(x) - cx) + (float(y) - cy) * (float(y) - cy)) / (2 * s2));
        }
      }
    }
    return *this;
  }
  // `count` single pixels of this value, then as many pairs side by side.
  Plane& hot(float value, int count) {
    for (int k = 0; k < count; ++k) {
      at((k * 29 + 3) % kSide, (k * 41 + 7) % kSide) = value;
      const int x = (k * 31 + 11) % (kSide - 1), y = (k * 43 + 5) % kSide;
      at(x, y) = at(x + 1, y) = value;
    }
    return *this;
  }
  Plane& column(int x, float low, float high) {
    for (int y = 0; y < kSide; ++y) at(x, y) = low + (high - low) * float(y) / (kSide - 1);
    return *this;
  }
  // A square of this side at the top right corner filled with one value.
  Plane& block(int side, float value) {
    for (int y = 0; y < side; ++y)
      for (int x = kSide - side; x < kSide; ++x) at(x, y) = value;
    return *this;
  }
  // Every value rounded to a whole number, as an 8-bit frame saved as floats holds them.
  Plane& rounded() {
    for (float& v : values) v = std::round(v);
    return *this;
  }
  Plane& vignetted(float level) {
    const float c = kSide / 2.0f;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) at(x, y) *= level * (1 - 0.2f * ((x - c) * (x - c) + (y - c) * (y - c)) / (2 * c * c));
    }
    return *this;
  }
};

// Lights, darks and flats of either scale, and the defects a frame of the other would
// be taken for: a camera's stars on a black sky are camera units however little sky
// the frame has; a 0-1 light with hot pixels in the hundreds and a dead flat column
// stays 0-1; a frame without structure goes by its largest value.
TEST(ValueScaleTest, EvidenceOfAPlane) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Plane plane;
    ValueScale scale;
    ScaleGround ground;
  };
  const Case cases[] = {
      {"camera stars on a black sky", Plane().sky(0.2f, 0.3f, 1).stars(40, 2.5f, 6), ValueScale::Camera,
       ScaleGround::Structure},
      {"faint 0-255 stars", Plane().sky(0.5f, 0.3f, 2).stars(12, 2.0f, 4), ValueScale::Camera, ScaleGround::Structure},
      {"one camera star", Plane().sky(1.0f, 0.5f, 3).stars(30, 2.0f, 1), ValueScale::Camera, ScaleGround::Structure},
      {"0-1 stars, hot pixels, a dead flat column",
       Plane().sky(0.04f, 0.002f, 4).stars(0.6f, 2.5f, 6).hot(40, 60).column(50, 1.8f, 390), ValueScale::Unit,
       ScaleGround::Structure},
      // A region filled with one value is no light, however wide: a 0-1 frame's.
      {"0-1 stars, a corner filled with 50", Plane().sky(0.04f, 0.002f, 12).stars(0.6f, 2.5f, 6).block(30, 50),
       ValueScale::Unit, ScaleGround::Structure},
      // Counts of one pixel wide stars on a sky of one count, below 16: no star erodes
      // beyond 2, the rounded sky has no spread, but only counts are whole numbers.
      {"faint 0-255 counts", Plane().sky(1.0f, 0.4f, 13).stars(14, 1.0f, 8).rounded(), ValueScale::Camera,
       ScaleGround::Counts},
      {"faint 0-255 counts, a dark", Plane().sky(1.0f, 0.6f, 14).rounded(), ValueScale::Camera, ScaleGround::Counts},
      {"faint 0-1 stars", Plane().sky(0.04f, 0.002f, 5).stars(0.05f, 3.0f, 3), ValueScale::Unit, ScaleGround::Structure},
      {"camera dark with hot pixels", Plane().sky(0.3f, 0.4f, 6).hot(800, 20), ValueScale::Camera, ScaleGround::Bound},
      {"camera dark without its bias", Plane().sky(0.1f, 0.2f, 7), ValueScale::Unit, ScaleGround::Bound},
      {"0-1 dark with hot pixels", Plane().sky(0.01f, 0.0005f, 8).hot(0.9f, 20), ValueScale::Unit, ScaleGround::Bound},
      {"camera flat", Plane().sky(1, 0.005f, 9).vignetted(20000), ValueScale::Camera, ScaleGround::Structure},
      {"0-1 flat", Plane().sky(1, 0.005f, 10).vignetted(0.4f), ValueScale::Unit, ScaleGround::Bound},
      {"no finite value", Plane().sky(nan, 0, 11), ValueScale::Unknown, ScaleGround::Absent},
  };
  for (const Case& c : cases) {
    const ScaleEvidence evidence = planeScaleEvidence(c.plane.values.data(), kSide, kSide, 1, kSide);
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(c.scale)) << c.name;
    EXPECT_EQ(scaleGroundText(evidence.ground), scaleGroundText(c.ground)) << c.name;
  }
  // Too narrow to erode: the largest value is all there is.
  const std::vector<float> two = {0.1f, 5, 0.2f, 0.3f};
  EXPECT_EQ(scaleGroundText(planeScaleEvidence(two.data(), 2, 2, 1, 2).ground), "bound");
  EXPECT_EQ(valueScaleText(planeScaleEvidence(two.data(), 2, 2, 1, 2).scale), valueScaleText(ValueScale::Camera));
}

// FITS samples: integers declare their scale without being read; floats and scaled
// integers are judged from their physical values, plane by plane however the planes lie.
TEST(ValueScaleTest, EvidenceOfFitsSamples) {
  const auto info = [](int bitpix, double scale, double zero, int channels, FitsValues values) {
    FitsInfo i;
    i.bitpix = bitpix;
    i.values = values;
    i.width = i.height = kSide;
    i.channels = channels;
    i.bytesPerSample = std::abs(bitpix) / 8;
    i.bscale = scale;
    i.bzero = zero;
    i.isWide = bitpix == 32 || bitpix == -32;
    i.bits = i.isWide ? 32 : bitpix;
    i.dataBytes = uint64_t(kSide) * kSide * uint64_t(channels) * uint64_t(i.bytesPerSample);
    return i;
  };
  const std::vector<uint8_t> none(size_t(kSide) * kSide * 4 * 3, 0);
  for (const auto& [bitpix, zero, values, scale] :
       {std::tuple{16, 32768.0, FitsValues::Unit, ValueScale::Unit}, {8, 0.0, FitsValues::Unit, ValueScale::Unit},
        {32, 0.0, FitsValues::Camera, ValueScale::Camera}, {32, 2147483648.0, FitsValues::Camera, ValueScale::Camera}}) {
    const ScaleEvidence e = fitsScaleEvidence(info(bitpix, 1, zero, 1, values), none.data(), FitsPlanes::Planar);
    EXPECT_EQ(scaleGroundText(e.ground), "declared") << bitpix;
    EXPECT_EQ(valueScaleText(e.scale), valueScaleText(scale)) << bitpix;
  }
  // Counts of a camera brought into 0-1 by BSCALE: a 0-1 light.
  const Plane light = Plane().sky(0.04f, 0.002f, 12).stars(0.6f, 2.5f, 5);
  std::vector<int32_t> counts;
  for (const float v : light.values) counts.push_back(int32_t(std::lround(v * 65535)));
  const std::string scaled = test::bigEndian(counts);
  const ScaleEvidence e = fitsScaleEvidence(info(32, 1 / 65535.0, 0, 1, FitsValues::Stored), reinterpret_cast<const uint8_t*>(scaled.data()),
                                            FitsPlanes::Planar);
  EXPECT_EQ(scaleGroundText(e.ground), "structure");
  EXPECT_EQ(valueScaleText(e.scale), valueScaleText(ValueScale::Unit));

  // Three 0-1 planes whose row 40 is a line of hot pixels: one row high in each plane,
  // three rows high were the planes' rows taken for one plane's.
  Plane planes[3] = {Plane().sky(0.04f, 0.002f, 13).stars(0.5f, 2.5f, 4), Plane().sky(0.05f, 0.002f, 14),
                     Plane().sky(0.03f, 0.002f, 15)};
  std::vector<float> planar, interleaved;
  for (Plane& p : planes) {
    for (int x = 0; x < kSide; ++x) p.at(x, 40) = 300;
    planar.insert(planar.end(), p.values.begin(), p.values.end());
  }
  for (int y = 0; y < kSide; ++y) {
    for (const Plane& p : planes) interleaved.insert(interleaved.end(), p.values.begin() + y * kSide, p.values.begin() + (y + 1) * kSide);
  }
  for (const auto& [layout, values] : {std::pair{FitsPlanes::Planar, &planar}, {FitsPlanes::Interleaved, &interleaved}}) {
    const std::string data = test::bigEndian(*values);
    const ScaleEvidence color = fitsScaleEvidence(info(-32, 1, 0, 3, FitsValues::Stored), reinterpret_cast<const uint8_t*>(data.data()), layout);
    EXPECT_EQ(scaleGroundText(color.ground), "structure") << int(layout);
    EXPECT_EQ(valueScaleText(color.scale), valueScaleText(ValueScale::Unit)) << int(layout);
  }
}

// Decoded records: 8- and 16-bit samples declare 0-1; float samples and RGBA pixels are
// judged without their alpha.
TEST(ValueScaleTest, EvidenceOfDecodedFrames) {
  FrameFile file;
  file.width = file.height = kSide;
  file.channels = 1;
  file.bitDepth = 16;
  file.samples.assign(size_t(kSide) * kSide * 2, 0);
  EXPECT_EQ(scaleGroundText(frameScaleEvidence(file).ground), "declared");

  // Grey and alpha floats: a camera's stars on a black sky under an alpha of 1000.
  const Plane grey = Plane().sky(0.3f, 0.3f, 16).stars(50, 2.5f, 3);
  std::vector<float> pairs;
  for (const float v : grey.values) pairs.insert(pairs.end(), {v, 1000.0f});
  file.channels = 2;
  file.bitDepth = 32;
  file.samples.resize(pairs.size() * 4);
  std::memcpy(file.samples.data(), pairs.data(), file.samples.size());
  EXPECT_EQ(valueScaleText(frameScaleEvidence(file).scale), valueScaleText(ValueScale::Camera));
  EXPECT_EQ(scaleGroundText(frameScaleEvidence(file).ground), "structure");
  // A 0-1 dark under the same alpha: its own largest value.
  const Plane dark = Plane().sky(0.01f, 0.0005f, 17);
  for (size_t i = 0; i < dark.values.size(); ++i) pairs[2 * i] = dark.values[i];
  std::memcpy(file.samples.data(), pairs.data(), file.samples.size());
  EXPECT_EQ(valueScaleText(frameScaleEvidence(file).scale), valueScaleText(ValueScale::Unit));

  FrameFile pixels;
  frameAlloc(pixels, kSide, kSide);
  pixels.channels = 3;
  const Plane blue = Plane().sky(0.5f, 0.3f, 18).stars(20, 2.5f, 3);
  for (size_t i = 0; i < blue.values.size(); ++i) {
    pixels.pixels[i * 4 + 0] = pixels.pixels[i * 4 + 1] = 0.2f;
    pixels.pixels[i * 4 + 2] = blue.values[i];
    pixels.pixels[i * 4 + 3] = 1;
  }
  EXPECT_EQ(valueScaleText(frameScaleEvidence(pixels).scale), valueScaleText(ValueScale::Camera));
}

// The frames of one sequence together: decisive evidence stands; frames of only their
// largest value take what the frames of stored values with structure show, or pool
// their largest values when none has any.
TEST(ValueScaleTest, SequencesJudgeWeakFramesTogether) {
  const ScaleEvidence cameraStars{ValueScale::Camera, ScaleGround::Structure, 900};
  const ScaleEvidence unitStars{ValueScale::Unit, ScaleGround::Structure, 390};
  const ScaleEvidence sixteenBit{ValueScale::Unit, ScaleGround::Declared, 0};
  const ScaleEvidence blank{ValueScale::Unit, ScaleGround::Bound, 1.5f};
  const ScaleEvidence hotDark{ValueScale::Camera, ScaleGround::Bound, 800};
  const ScaleEvidence none{};
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera, N = ValueScale::Unknown;
  struct Case {
    const char* name;
    std::vector<ScaleEvidence> frames;
    std::vector<ValueScale> scales;
  };
  const Case cases[] = {
      {"clouded frames of a camera night", {cameraStars, blank, cameraStars, blank}, {C, C, C, C}},
      {"a 0-1 frame with only a dead column", {unitStars, hotDark, unitStars}, {U, U, U}},
      {"darks pool their largest values", {blank, hotDark, blank}, {C, C, C}},
      {"darks within the unit bounds", {blank, blank}, {U, U}},
      {"16-bit frames lend no scale", {sixteenBit, hotDark, sixteenBit}, {U, C, U}},
      {"a tie of structure is 0-1", {unitStars, cameraStars, hotDark}, {U, C, U}},
      {"no finite value", {none, cameraStars}, {N, C}},
  };
  for (const Case& c : cases) {
    const std::vector<ValueScale> scales = judgeScales(c.frames);
    ASSERT_EQ(scales.size(), c.scales.size()) << c.name;
    for (size_t i = 0; i < scales.size(); ++i) EXPECT_EQ(valueScaleText(scales[i]), valueScaleText(c.scales[i])) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace kelvo
