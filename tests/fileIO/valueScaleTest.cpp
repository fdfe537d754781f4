// What a frame's values tell of their scale: whole numbers, fractions of 65535, a body
// beyond the unit bounds and noise far from where the scales meet, which nothing a
// frame shows can move; near that boundary the bright end of structure wider than two
// pixels, and for frames without structure their largest value. The frames of a
// sequence are weighed together, a night of them sharing one scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
  // Seen behind vignetting of `stops` at the corners (a tenth of the light at 3.3),
  // saturating at 1 with noise of `rawNoise`, then divided by the flat: stars saturated
  // in the corners reach beyond 1 by the vignetting's factor.
  Plane& flatDivided(float stops, float rawNoise, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, rawNoise);
    const float c = kSide / 2.0f;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float v = std::exp2(-stops * ((x - c) * (x - c) + (y - c) * (y - c)) / (2 * c * c));
        at(x, y) = std::min(1.0f, v * at(x, y) + normal(random)) / v;
      }
    }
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

ScaleEvidence evidenceOf(const Plane& plane) { return planeScaleEvidence(plane.values.data(), kSide, kSide, 1, kSide); }

// Lights, darks and flats of either scale, and the defects a frame of the other would
// be taken for: a camera's stars on a black sky are camera units however little sky
// the frame has; a 0-1 light with hot pixels in the hundreds and a dead flat column
// stays 0-1; a frame whose noise lies near where the scales meet goes by its bright
// end, and one without structure by its largest value.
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
       ScaleGround::Noise},
      {"faint 0-255 stars", Plane().sky(0.5f, 0.3f, 2).stars(12, 2.0f, 4), ValueScale::Camera, ScaleGround::Noise},
      {"one camera star", Plane().sky(1.0f, 0.5f, 3).stars(30, 2.0f, 1), ValueScale::Camera, ScaleGround::Noise},
      {"0-1 stars, hot pixels, a dead flat column",
       Plane().sky(0.04f, 0.002f, 4).stars(0.6f, 2.5f, 6).hot(40, 60).column(50, 1.8f, 390), ValueScale::Unit,
       ScaleGround::Noise},
      // A region filled with one value is no light, however wide: a 0-1 frame's.
      {"0-1 stars, a corner filled with 50", Plane().sky(0.04f, 0.002f, 12).stars(0.6f, 2.5f, 6).block(30, 50),
       ValueScale::Unit, ScaleGround::Noise},
      // Counts of one pixel wide stars on a sky of one count, below 16: no star erodes
      // beyond 2, but only counts are whole numbers.
      {"faint 0-255 counts", Plane().sky(1.0f, 0.4f, 13).stars(14, 1.0f, 8).rounded(), ValueScale::Camera,
       ScaleGround::Counts},
      {"faint 0-255 counts, a dark", Plane().sky(1.0f, 0.6f, 14).rounded(), ValueScale::Camera, ScaleGround::Counts},
      {"faint 0-1 stars", Plane().sky(0.04f, 0.002f, 5).stars(0.05f, 3.0f, 3), ValueScale::Unit, ScaleGround::Noise},
      {"camera dark with hot pixels", Plane().sky(0.3f, 0.4f, 6).hot(800, 20), ValueScale::Camera, ScaleGround::Noise},
      {"camera dark without its bias", Plane().sky(0.1f, 0.2f, 7), ValueScale::Camera, ScaleGround::Noise},
      // Noise that keeps every value within 0-1: the texture of a 0-1 frame.
      {"0-1 texture", Plane().sky(0.5f, 0.1f, 19), ValueScale::Unit, ScaleGround::Bound},
      {"0-1 dark with hot pixels", Plane().sky(0.01f, 0.0005f, 8).hot(0.9f, 20), ValueScale::Unit, ScaleGround::Noise},
      {"camera flat", Plane().sky(1, 0.005f, 9).vignetted(20000), ValueScale::Camera, ScaleGround::Level},
      {"0-1 flat", Plane().sky(1, 0.005f, 10).vignetted(0.4f), ValueScale::Unit, ScaleGround::Noise},
      // Noise where either scale's may lie: the bright end tells.
      {"camera stars, noise of 0.04", Plane().sky(0, 0.04f, 15).stars(30, 2.5f, 6), ValueScale::Camera,
       ScaleGround::Structure},
      {"0-1 stars, noise of 0.04", Plane().sky(0.3f, 0.04f, 16).stars(0.6f, 4.0f, 6), ValueScale::Unit,
       ScaleGround::Structure},
      {"a dark, noise of 0.04", Plane().sky(0.3f, 0.04f, 17).hot(800, 20), ValueScale::Camera, ScaleGround::Bound},
      {"no finite value", Plane().sky(nan, 0, 11), ValueScale::Unknown, ScaleGround::Absent},
  };
  for (const Case& c : cases) {
    const ScaleEvidence evidence = evidenceOf(c.plane);
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(c.scale)) << c.name;
    EXPECT_EQ(scaleGroundText(evidence.ground), scaleGroundText(c.ground)) << c.name;
  }
  // Too narrow to erode or to show noise: the largest value is all there is.
  const std::vector<float> two = {0.1f, 5, 0.2f, 0.3f};
  EXPECT_EQ(scaleGroundText(planeScaleEvidence(two.data(), 2, 2, 1, 2).ground), "bound");
  EXPECT_EQ(valueScaleText(planeScaleEvidence(two.data(), 2, 2, 1, 2).scale), valueScaleText(ValueScale::Camera));
}

// Each rule on both sides. Noise far from where the scales meet decides against the
// bright end: 0-1 frames divided by their flat, whose corner stars saturated behind
// 0 to 3 stops of vignetting, reach past 2 and stay 0-1 while the noise the flat
// leaves stays under 0.01; background-subtracted camera frames whose brightest star
// is 1.6 stay camera units from a noise of 0.07. Between, the bright end tells. A body beyond the unit bounds
// is camera units, within them the noise tells; fractions of 65535 are 0-1 and the
// same values as counts camera units, whatever their noise.
TEST(ValueScaleTest, EachRuleOnBothSides) {
  for (const float stops : {0.0f, 1.0f, 1.7f, 2.3f, 3.0f}) {
    for (const float noise : {1e-5f, 1e-4f, 1e-3f, 0.003f, 0.005f}) {
      const Plane plane = Plane().sky(0.05f, 0, 20).stars(8, 2.5f, 8).flatDivided(stops, noise, 21);
      const ScaleEvidence evidence = evidenceOf(plane);
      EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(ValueScale::Unit)) << stops << " stops, noise " << noise;
      EXPECT_EQ(scaleGroundText(evidence.ground), "noise") << stops << " stops, noise " << noise;
      if (stops >= 2.3f) {
        EXPECT_GT(*std::max_element(plane.values.begin(), plane.values.end()), 2.0f) << stops << " stops";
      }
    }
  }
  for (const float noise : {0.08f, 0.1f, 0.15f, 0.3f, 1.0f, 10.0f}) {
    const ScaleEvidence evidence = evidenceOf(Plane().sky(0, noise, 22).stars(1.6f, 2.5f, 8));
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(ValueScale::Camera)) << noise;
    EXPECT_EQ(scaleGroundText(evidence.ground), "noise") << noise;
  }
  for (const float noise : {0.012f, 0.03f, 0.05f, 0.065f}) {
    const ScaleEvidence unit = evidenceOf(Plane().sky(0.1f, noise, 23).stars(0.9f, 4.0f, 8));
    const ScaleEvidence camera = evidenceOf(Plane().sky(0, noise, 24).stars(40, 2.5f, 8));
    EXPECT_EQ(valueScaleText(unit.scale), valueScaleText(ValueScale::Unit)) << noise;
    EXPECT_EQ(valueScaleText(camera.scale), valueScaleText(ValueScale::Camera)) << noise;
    EXPECT_EQ(scaleGroundText(unit.ground), "structure") << noise;
    EXPECT_EQ(scaleGroundText(camera.ground), "structure") << noise;
  }
  for (const auto& [level, scale] : {std::pair{-1.5f, ValueScale::Camera}, {-0.5f, ValueScale::Unit},
                                      {1.8f, ValueScale::Unit}, {2.2f, ValueScale::Camera}, {50.0f, ValueScale::Camera}}) {
    const ScaleEvidence evidence = evidenceOf(Plane().sky(level, 0.002f, 25).stars(0.5f, 2.5f, 4));
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(scale)) << level;
    EXPECT_EQ(scaleGroundText(evidence.ground), scale == ValueScale::Camera ? "level" : "noise") << level;
  }
  // Counts of a 16-bit camera with noise near the boundary, over 65535 and as they are.
  Plane counts = Plane().sky(300, 0.04f * 65535, 26).stars(20000, 2.5f, 6).rounded();
  for (float& v : counts.values) v = std::clamp(v, 0.0f, 65535.0f);
  Plane fractions = counts;
  for (float& v : fractions.values) v = float(double(v) / 65535);
  EXPECT_EQ(scaleGroundText(evidenceOf(counts).ground), "counts");
  EXPECT_EQ(scaleGroundText(evidenceOf(fractions).ground), "grid");
  EXPECT_EQ(valueScaleText(evidenceOf(fractions).scale), valueScaleText(ValueScale::Unit));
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
  EXPECT_EQ(scaleGroundText(e.ground), "grid");
  EXPECT_EQ(valueScaleText(e.scale), valueScaleText(ValueScale::Unit));

  // Three 0-1 planes whose row 40 is a line of hot pixels: one row high in each plane,
  // three rows high were the planes' rows taken for one plane's, and rows sampled for
  // the noise at the line.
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
    EXPECT_EQ(scaleGroundText(color.ground), "noise") << int(layout);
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
  EXPECT_EQ(scaleGroundText(frameScaleEvidence(file).ground), "noise");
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

// The frames of one sequence together: declared evidence stands; frames of one storage
// whose noise lies within a night's range of each other take one scale, whatever some
// of them show alone; frames of only their largest value take what the frames of
// stored values show, or pool their largest values when none shows anything.
TEST(ValueScaleTest, SequencesJudgeNightsTogether) {
  const auto frame = [](ValueScale scale, ScaleGround ground, float noise, float peak = 0,
                        ValueStorage storage = ValueStorage::FitsFloat) {
    return ScaleEvidence{scale, ground, peak, 0.05f, noise, storage};
  };
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera, N = ValueScale::Unknown;
  const ScaleEvidence cameraStars = frame(C, ScaleGround::Structure, 0);
  const ScaleEvidence unitStars = frame(U, ScaleGround::Structure, 0);
  const ScaleEvidence sixteenBit{U, ScaleGround::Declared, 0};
  const ScaleEvidence blank = frame(U, ScaleGround::Bound, 0, 1.5f);
  const ScaleEvidence hotDark = frame(C, ScaleGround::Bound, 0, 800);
  // Near the boundary, a night's frames each go by their bright end alone.
  const ScaleEvidence nearUnit = frame(U, ScaleGround::Structure, 0.03f);
  const ScaleEvidence nearCamera = frame(C, ScaleGround::Structure, 0.04f);
  const ScaleEvidence nearBlank = frame(U, ScaleGround::Bound, 0.035f, 1.2f);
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
      {"no finite value", {{}, cameraStars}, {N, C}},
      {"a night near the boundary is not split", {nearUnit, nearCamera, nearUnit, nearBlank, nearUnit}, {U, U, U, U, U}},
      {"nor the other way", {nearCamera, nearUnit, nearCamera, nearBlank}, {C, C, C, C}},
      {"nor by one frame's noise", {frame(U, ScaleGround::Noise, 0.009f), nearCamera, nearCamera, nearCamera},
       {C, C, C, C}},
      {"a night's noise beyond the boundary", {frame(C, ScaleGround::Noise, 0.08f), nearUnit, nearUnit, nearUnit,
                                              frame(C, ScaleGround::Noise, 0.09f), frame(C, ScaleGround::Noise, 0.1f)},
       {C, C, C, C, C, C}},
      {"nights of two storages", {nearUnit, nearUnit, frame(C, ScaleGround::Structure, 0.03f, 0, ValueStorage::Decoded)},
       {U, U, C}},
  };
  for (const Case& c : cases) {
    const std::vector<ScaleEvidence> judged = judgeScales(c.frames);
    ASSERT_EQ(judged.size(), c.scales.size()) << c.name;
    for (size_t i = 0; i < judged.size(); ++i)
      EXPECT_EQ(valueScaleText(judged[i].scale), valueScaleText(c.scales[i])) << c.name << " " << i;
  }
}

// Two groups of frames of one storage, the second's noise `ratio` times the first's:
// a night's sky and noise change some 15 times and it keeps one scale; a scale's
// factor (255, 65535) parts them. Five 0-1 frames with a noise of 0.002 and three
// that alone tell camera units by their bright end, or by their noise once it lies
// beyond the boundary; and 100 0-1 frames beside one camera-unit frame.
TEST(ValueScaleTest, NightsPartAtAScaleFactor) {
  for (const float ratio : {1.0f, 4.0f, 15.0f, 40.0f, 255.0f, 1000.0f, 65535.0f}) {
    std::vector<ScaleEvidence> frames(5, ScaleEvidence{ValueScale::Unit, ScaleGround::Noise, 0, 0.05f, 0.002f, ValueStorage::FitsFloat});
    const float noise = 0.002f * ratio;
    const ScaleGround ground = noise >= 0.07f ? ScaleGround::Noise : ScaleGround::Structure;
    frames.resize(8, ScaleEvidence{ValueScale::Camera, ground, 0, 0.05f * ratio, noise, ValueStorage::FitsFloat});
    const std::vector<ScaleEvidence> judged = judgeScales(frames);
    const bool parted = ratio >= 255;
    for (size_t i = 0; i < judged.size(); ++i) {
      EXPECT_EQ(valueScaleText(judged[i].scale), valueScaleText(i >= 5 && parted ? ValueScale::Camera : ValueScale::Unit))
          << ratio << " " << i;
    }
  }
  std::vector<ScaleEvidence> hundred;
  for (int k = 0; k < 100; ++k) {
    hundred.push_back({ValueScale::Unit, ScaleGround::Noise, 0, 0.05f, 0.002f * (1 + 0.01f * float(k % 7)), ValueStorage::FitsFloat});
  }
  hundred.insert(hundred.begin() + 40, {ValueScale::Camera, ScaleGround::Noise, 0, 3000, 130, ValueStorage::FitsFloat});
  const std::vector<ScaleEvidence> judged = judgeScales(hundred);
  for (size_t i = 0; i < judged.size(); ++i)
    EXPECT_EQ(valueScaleText(judged[i].scale), valueScaleText(i == 40 ? ValueScale::Camera : ValueScale::Unit)) << i;
}

}  // namespace
}  // namespace kelvo
