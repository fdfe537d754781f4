// What a frame's values tell of their scale: whole numbers, fractions of 65535, a body
// beyond the unit bounds, stars no 0-1 frame holds and noise far from where the scales
// meet, certain where nothing in the frame leaves the other scale open; elsewhere the
// bright end of structure wider than two pixels, and for frames without structure
// their largest value. In a sequence, uncertain frames take the scale of the certain
// frames they resemble in noise, sky and stars at once.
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
  // Adds `rise` across the frame from left to right: a smoothed master's gradient.
  Plane& ramp(float rise) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) at(x, y) += rise * float(x) / (kSide - 1);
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
// the frame has or however quiet it is; a 0-1 light with hot pixels in the hundreds
// and a dead flat column stays 0-1; a frame whose noise lies near where the scales
// meet goes by its bright end, and one without structure by its largest value, as a
// quiet one does that a camera's deep master could be.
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
      {"0-1 flat", Plane().sky(1, 0.005f, 10).vignetted(0.4f), ValueScale::Unit, ScaleGround::Bound},
      // Stars of 25 000 over noise a 0-1 frame keeps: a camera's background-subtracted master.
      {"camera stars over noise of 0.005", Plane().sky(0, 0.005f, 26).stars(25000, 2.5f, 6), ValueScale::Camera,
       ScaleGround::Stars},
      // Quiet and within 0-1: a 0-1 dark, or a camera's master with its bias removed.
      {"0.5 +- 0.005 without structure", Plane().sky(0.5f, 0.005f, 27), ValueScale::Unit, ScaleGround::Bound},
      // No camera's frame is this still.
      {"a constant 0-1 dark", Plane().sky(2000.3f / 65535, 0, 28), ValueScale::Unit, ScaleGround::Noise},
      {"a smoothed 0-1 master dark", Plane().sky(2000.3f / 65535, 0, 29).ramp(0.5f / 65535), ValueScale::Unit,
       ScaleGround::Noise},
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

  // Over noise a 0-1 frame keeps, a 9 x 9 spot of a 0-1 sky divided by a dead flat
  // spot reaches 50 or 600 and stays 0-1; a camera's stars of 3000 and more are camera
  // units for certain.
  for (const float noise : {0.002f, 0.005f, 0.009f}) {
    for (const float spot : {50.0f, 600.0f}) {
      Plane plane = Plane().sky(0.3f, noise, 30).stars(0.5f, 2.5f, 4);
      for (int y = 40; y < 49; ++y)
        for (int x = 40; x < 49; ++x) plane.at(x, y) *= spot / 0.3f;
      const ScaleEvidence evidence = evidenceOf(plane);
      EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(ValueScale::Unit)) << noise << " spot " << spot;
      EXPECT_EQ(scaleGroundText(evidence.ground), "noise") << noise << " spot " << spot;
    }
    for (const float peak : {3000.0f, 25000.0f}) {
      const ScaleEvidence evidence = evidenceOf(Plane().sky(0, noise, 31).stars(peak, 2.5f, 6));
      EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(ValueScale::Camera)) << noise << " stars " << peak;
      EXPECT_EQ(scaleGroundText(evidence.ground), "stars") << noise << " stars " << peak;
    }
  }
  // Quiet frames without structure, all within 0-1: no camera's frame keeps less than
  // 0.001 of noise, a camera's deep master may keep more; with values below 0 (a
  // background removed) a quiet frame is either scale's.
  for (const auto& [level, noise, ground] :
       {std::tuple{0.5f, 0.0f, ScaleGround::Noise}, {0.5f, 2e-4f, ScaleGround::Noise},
        {0.5f, 8e-4f, ScaleGround::Noise}, {0.5f, 1.5e-3f, ScaleGround::Bound}, {0.5f, 5e-3f, ScaleGround::Bound},
        {0.5f, 9e-3f, ScaleGround::Bound}, {0.0f, 5e-4f, ScaleGround::Bound}}) {
    const ScaleEvidence evidence = evidenceOf(Plane().sky(level, noise, 32));
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(ValueScale::Unit)) << level << " +- " << noise;
    EXPECT_EQ(scaleGroundText(evidence.ground), scaleGroundText(ground)) << level << " +- " << noise;
  }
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

  // Plain floats are passed by where their bytes show nothing bright enough to tell:
  // the verdicts of reading every row, also for a star of 25 000 in the last rows of a
  // frame whose faint stars told first.
  Plane late = Plane().sky(0, 0.005f, 41).stars(0.5f, 2.5f, 6);
  for (int y = 86; y < 95; ++y)
    for (int x = 44; x < 53; ++x)
      late.at(x, y) += 25000 * std::exp(-float((x - 48) * (x - 48) + (y - 90) * (y - 90)) / 4.5f);
  const Plane planesToRead[] = {light, late, Plane().sky(0.3f, 0.04f, 42).stars(0.6f, 4.0f, 6),
                                Plane().sky(0, 0.04f, 43).stars(30, 2.5f, 6), Plane().sky(0.5f, 0.005f, 44)};
  for (const Plane& plane : planesToRead) {
    const std::string data = test::bigEndian(plane.values);
    const ScaleEvidence read = fitsScaleEvidence(info(-32, 1, 0, 1, FitsValues::Stored),
                                                 reinterpret_cast<const uint8_t*>(data.data()), FitsPlanes::Planar);
    const ScaleEvidence decoded = evidenceOf(plane);
    EXPECT_EQ(valueScaleText(read.scale), valueScaleText(decoded.scale)) << &plane - planesToRead;
    EXPECT_EQ(scaleGroundText(read.ground), scaleGroundText(decoded.ground)) << &plane - planesToRead;
  }
  EXPECT_EQ(scaleGroundText(evidenceOf(late).ground), "stars");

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

// Evidence of a frame of stored floats: its own verdict and what it shows.
ScaleEvidence shown(ValueScale scale, ScaleGround ground, float noise, float level, float structure, float peak = 0,
                    ValueStorage storage = ValueStorage::FitsFloat) {
  return ScaleEvidence{scale, ground, peak, level, noise, storage, structure};
}

std::vector<ValueScale> judgedScales(const std::vector<ScaleEvidence>& frames) {
  std::vector<ValueScale> scales;
  for (const ScaleEvidence& e : judgeScales(frames)) scales.push_back(e.scale);
  return scales;
}

std::string scalesText(const std::vector<ValueScale>& scales) {
  std::string text;
  for (const ValueScale scale : scales) {
    text += scale == ValueScale::Unit ? "u" : scale == ValueScale::Camera ? "c" : "-";
  }
  return text;
}

// The frames of one sequence together: certain verdicts and declared evidence stand,
// however many frames of the other scale lie beside them; uncertain frames take the
// scale of the certain frames of their storage that they resemble, or of any stored
// values where their storage has none; without any, what they show together.
TEST(ValueScaleTest, SequencesJudgeUncertainFramesByCertainOnes) {
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera, N = ValueScale::Unknown;
  // A 0-1 night of noise 0.002 over a sky of 0.1, and camera-unit masters of the same
  // field with their background removed (noise 0.1, stars of 25 000).
  const ScaleEvidence unitLight = shown(U, ScaleGround::Noise, 0.002f, 0.1f, 0.3f);
  const ScaleEvidence cameraMaster = shown(C, ScaleGround::Noise, 0.1f, 0.0f, 0);
  const ScaleEvidence cameraStars = shown(C, ScaleGround::Stars, 0.005f, 0.0f, 16000);
  // The same 0-1 night's frames of noise 0.02, and long subs whose flat-divided corner
  // stars reach past 2: uncertain alone.
  const ScaleEvidence noisyUnit = shown(U, ScaleGround::Structure, 0.02f, 0.1f, 0.3f);
  const ScaleEvidence longSub = shown(C, ScaleGround::Structure, 0.015f, 0.8f, 2.4f);
  const ScaleEvidence sixteenBit{U, ScaleGround::Declared, 0};
  const ScaleEvidence blank = shown(U, ScaleGround::Bound, 0, 0.05f, 0, 1.5f);
  const ScaleEvidence hotDark = shown(C, ScaleGround::Bound, 0, 0.05f, 0, 800);
  // Near the boundary, each frame alone by its bright end.
  const ScaleEvidence nearUnit = shown(U, ScaleGround::Structure, 0.03f, 0.1f, 0.5f);
  const ScaleEvidence nearCamera = shown(C, ScaleGround::Structure, 0.04f, 0.1f, 0.7f);
  const ScaleEvidence nearBlank = shown(U, ScaleGround::Bound, 0.035f, 0.1f, 0, 1.2f);
  struct Case {
    const char* name;
    std::vector<ScaleEvidence> frames;
    std::vector<ValueScale> scales;
  };
  const Case cases[] = {
      {"two scales, each certain", {unitLight, unitLight, cameraMaster, cameraMaster, unitLight, cameraStars},
       {U, U, C, C, U, C}},
      {"a chain of noise between them", {unitLight, noisyUnit, cameraMaster, shown(C, ScaleGround::Noise, 20, 0, 0)},
       {U, U, C, C}},
      {"short and long subs of one night", {unitLight, longSub, unitLight, longSub}, {U, U, U, U}},
      {"a frame of noise 0.009 among frames near the boundary", {shown(U, ScaleGround::Noise, 0.009f, 0.1f, 0.3f),
                                                                nearCamera, nearCamera, nearCamera},
       {U, U, U, U}},
      {"16-bit frames lend no scale", {sixteenBit, hotDark, sixteenBit}, {U, C, U}},
      {"no finite value", {{}, cameraStars}, {N, C}},
      // Nearer the 0-1 frames than the camera's, but only the camera's share its storage.
      {"certain frames of a storage speak for it",
       {unitLight, shown(C, ScaleGround::Stars, 0.005f, 0.0f, 16000, 0, ValueStorage::Decoded),
        shown(U, ScaleGround::Structure, 0.03f, 0.1f, 0.5f, 0, ValueStorage::Decoded)},
       {U, C, C}},
      {"other storages lend theirs where a storage has none",
       {unitLight, shown(C, ScaleGround::Structure, 0.003f, 0.1f, 2.5f, 0, ValueStorage::Decoded)}, {U, U}},
      // Without certain frames: what most of them show, else their largest value.
      {"a night near the boundary is not split", {nearUnit, nearCamera, nearUnit, nearBlank, nearUnit}, {U, U, U, U, U}},
      {"nor the other way", {nearCamera, nearUnit, nearCamera, nearBlank}, {C, C, C, C}},
      {"a 0-1 frame with only a dead column", {nearUnit, hotDark, nearUnit}, {U, U, U}},
      {"darks pool their largest values", {blank, hotDark, blank}, {C, C, C}},
      {"darks within the unit bounds", {blank, blank}, {U, U}},
  };
  for (const Case& c : cases) EXPECT_EQ(scalesText(judgedScales(c.frames)), scalesText(c.scales)) << c.name;
}

// Each rule on both sides. Uncertain frames whose noise, sky and stars all lie `ratio`
// times those of certain frames take their scale up to half the decades between the
// scales (256 times) and the other beyond, only towards it; one measure alone far off
// (the noise of a night's short and long subs, 75 times) moves nothing. Between
// certain frames of both scales the nearer wins. And 100 certain 0-1 frames beside one
// certain camera frame keep their own.
TEST(ValueScaleTest, UncertainFramesPartAtHalfTheScaleFactor) {
  const ValueScale U = ValueScale::Unit, C = ValueScale::Camera;
  const ScaleEvidence unitLight = shown(U, ScaleGround::Noise, 0.002f, 0.05f, 0.4f);
  const ScaleEvidence cameraLight = shown(C, ScaleGround::Stars, 30, 1200, 20000);
  for (const float ratio : {1.0f, 15.0f, 100.0f, 250.0f, 260.0f, 1000.0f, 65535.0f, 1e5f}) {
    const bool parted = ratio > 256;
    for (const ValueScale uncertain : {U, C}) {
      // Above the 0-1 frames, and below the camera ones.
      const ScaleEvidence above = shown(uncertain, ScaleGround::Structure, 0.002f * ratio, 0.05f * ratio, 0.4f * ratio);
      const ScaleEvidence below = shown(uncertain, ScaleGround::Bound, 30 / ratio, 1200 / ratio, 20000 / ratio);
      EXPECT_EQ(scalesText(judgedScales({unitLight, above, unitLight})), parted ? "ucu" : "uuu") << ratio;
      EXPECT_EQ(scalesText(judgedScales({cameraLight, below, cameraLight})), parted ? "cuc" : "ccc") << ratio;
      // The other way lies no scale.
      const ScaleEvidence beneath = shown(uncertain, ScaleGround::Bound, 0.002f / ratio, 0.05f / ratio, 0.4f / ratio);
      EXPECT_EQ(scalesText(judgedScales({unitLight, beneath, unitLight})), "uuu") << ratio;
    }
  }
  // Short subs of noise 0.0002 and long ones 75 times noisier, their sky and stars ten
  // times brighter.
  const ScaleEvidence shortSub = shown(U, ScaleGround::Noise, 0.0002f, 0.01f, 0.4f);
  for (const float noiseRatio : {10.0f, 75.0f, 300.0f}) {
    const ScaleEvidence longSub = shown(C, ScaleGround::Structure, 0.0002f * noiseRatio, 0.1f, 4.0f);
    EXPECT_EQ(scalesText(judgedScales({shortSub, longSub, shortSub, longSub})), "uuuu") << noiseRatio;
  }
  // Between certain frames of both scales: an uncertain frame 30 and 2000 times above
  // the 0-1 ones (2000 and 30 times below the camera's).
  const ScaleEvidence near = shown(U, ScaleGround::Bound, 0.06f, 1.5f, 12);
  const ScaleEvidence far = shown(U, ScaleGround::Bound, 4, 100, 800);
  EXPECT_EQ(scalesText(judgedScales({unitLight, cameraLight, near, far})), "ucuc");

  std::vector<ScaleEvidence> hundred(100, unitLight);
  hundred.insert(hundred.begin() + 40, cameraLight);
  const std::vector<ValueScale> judged = judgedScales(hundred);
  for (size_t i = 0; i < judged.size(); ++i) EXPECT_EQ(judged[i], i == 40 ? C : U) << i;
}

}  // namespace
}  // namespace kelvo
