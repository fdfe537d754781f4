// Star detection on real frames against independent references from
// star_references.py, run at test time: sep's stars, photutils' Gaussian widths, and
// astropy's sky positions for the pixels we report. A Hubble exposure of 47 Tuc
// (crowded, saturated stars with bleed trails, cosmic rays) and the thumbnail that
// astrometry.net solved (9"/px: stars hardly larger than a pixel, hot pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fileIO/fitsAstrometry.h"
#include "astrometry/starDetector.h"
#include "common/ifile.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "floatExtension.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nearestStar.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kExposure =
    "python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits";
const fs::path kThumbnailData =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data";
const fs::path kScript = KELVO_SOURCE_DIR "/tests/astrometry/star_references.py";

struct Point {
  double x = 0, y = 0, value = 0;
};

std::vector<Point> readPoints(const fs::path& path) {
  std::ifstream file(path);
  std::vector<Point> points;
  Point p;
  while (file >> p.x >> p.y >> p.value) points.push_back(p);
  return points;
}

StarDetection detect(int width, int height, const std::vector<float>& rgba, int32_t maxStars = 2000) {
  GpuContext& context = test::gpu();
  Image image(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  StarDetector detector(context);
  detector.maxStars = maxStars;
  return detector.extract(image);
}

// The frame star_references.py wrote (grey, rows top first) and its stars.
StarDetection detectFrame(const fs::path& dir) {
  int width = 0, height = 0;
  std::ifstream size(dir / "size.txt");
  size >> width >> height;
  std::vector<float> grey(size_t(width) * height);
  std::ifstream data(dir / "image.f32", std::ios::binary);
  data.read(reinterpret_cast<char*>(grey.data()), std::streamsize(grey.size() * sizeof(float)));
  std::vector<float> rgba(grey.size() * 4, 1.0f);
  for (size_t i = 0; i < grey.size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey[i];
  return detect(width, height, rgba);
}

// The SIP polynomial NAME (A, B, AP, BP) of the header, as WCSModel holds it.
int32_t sipPolynomial(const FitsKeywords& keywords, const std::string& name,
                      std::vector<double>& coefficients) {
  const auto order = keywords.find(name + "_ORDER");
  if (order == keywords.end()) return 0;
  const int n = std::stoi(order->second);
  coefficients.assign(size_t(n + 1) * (n + 1), 0.0);
  for (int p = 0; p <= n; ++p) {
    for (int q = 0; p + q <= n; ++q) {
      const auto term = keywords.find(name + "_" + std::to_string(p) + "_" + std::to_string(q));
      if (term != keywords.end()) coefficients[size_t(p) * (n + 1) + q] = std::stod(term->second);
    }
  }
  return n;
}

// The WCS of header `hdu` (0 the primary) for an image of width x height, with its
// SIP distortion, turned to rows top first.
WCSModel headerWcs(const fs::path& path, int hdu, int width, int height) {
  const IFile file(path.string());
  FitsKeywords keywords;
  uint64_t offset = 0;
  for (int k = 0; k <= hdu; ++k) {
    keywords.clear();
    offset += parseFitsCards(file.data() + offset, file.size() - offset, path.string(), keywords);
  }
  FrameAstrometry astrometry;
  fillAstrometry(keywords, width, height, astrometry);
  WCSModel& wcs = astrometry.wcs;
  wcs.sipOrders = {sipPolynomial(keywords, "A", wcs.sipA), sipPolynomial(keywords, "B", wcs.sipB),
                   sipPolynomial(keywords, "AP", wcs.sipAp), sipPolynomial(keywords, "BP", wcs.sipBp)};
  wcs.hasSip = wcs.sipOrders[0] > 0 && wcs.sipOrders[1] > 0;
  wcs.flipVertical(height);
  return wcs;
}

// Largest distance, in pixels of the model, between our sky positions of the first
// `count` stars and astropy's for the same pixels.
double skyDisagreement(const fs::path& dir, const std::vector<Star>& stars, size_t count,
                       const fs::path& header, int hdu, int height, const WCSModel& wcs) {
  const fs::path list = dir / "stars.txt", sky = dir / "sky.txt";
  {
    std::ofstream out(list);
    out.precision(9);
    for (size_t k = 0; k < count; ++k) out << stars[k].x << ' ' << stars[k].y << '\n';
  }
  test::runPython(kScript, {"sky", header.string(), std::to_string(hdu), std::to_string(height),
                            list.string(), sky.string()});
  std::ifstream in(sky);
  double worst = 0;
  for (size_t k = 0; k < count; ++k) {
    double ra = 0, dec = 0;
    if (!(in >> ra >> dec)) return 1e9;
    const vec2 ours = wcs.pixelToSkyDeg(stars[k].x, stars[k].y);
    const double dx = (ours.x - ra) * std::cos(dec * M_PI / 180), dy = ours.y - dec;
    worst = std::max(worst, std::hypot(dx, dy) / wcs.pixelScaleDeg());
  }
  return worst;
}

TEST(RealFramesStarsTest, HubbleFrameAgreesWithSepPhotutilsAndAstropy) {
  const fs::path frame = test::testDataFile(kExposure);
  REQUIRE_INPUT(fs::exists(frame), "test data missing");
  REQUIRE_INPUT(test::pythonHas({"sep", "photutils.psf", "astropy.wcs"}), "python tools missing");
  test::TempDir dir;
  test::runPython(kScript, {"frame", frame.string(), dir.path().string()});
  const StarDetection d = detectFrame(dir.path());
  ASSERT_TRUE(d.ok);
  const std::vector<Star>& stars = d.stars;
  EXPECT_GT(stars.size(), 1000u);

  // sep's 200 brightest (saturated stars among them): found within a pixel.
  const std::vector<Point> sep = readPoints(dir.path() / "sep.txt");
  ASSERT_GE(sep.size(), 200u);
  int found = 0;
  for (size_t k = 0; k < 200; ++k) {
    found += test::nearestStar(stars, sep[k].x, sep[k].y, 1.0) != nullptr;
  }
  EXPECT_GE(found, 180);

  // Widths of clean, unsaturated stars: within 15% of photutils' Gaussian fit.
  const std::vector<Point> widths = readPoints(dir.path() / "photutils.txt");
  std::vector<double> ratios;
  for (const Point& p : widths) {
    const Star* s = test::nearestStar(stars, p.x, p.y, 0.5);
    if (s) ratios.push_back(std::sqrt(s->fwhm * s->fwhmMinor) / p.value);
  }
  ASSERT_GE(ratios.size(), 80u);
  const auto close = std::count_if(ratios.begin(), ratios.end(),
                                   [](double r) { return std::abs(r - 1) <= 0.15; });
  EXPECT_GE(double(close) / ratios.size(), 0.9);
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.05);

  // Sky positions through our WCS model and astropy's. Our model's single-precision
  // angles are good to about a pixel here (0.027"/px at declination -72); the
  // thumbnail below checks the convention to a small fraction of a pixel.
  const WCSModel wcs = headerWcs(frame, 1, 1024, 1024);
  ASSERT_TRUE(wcs.ok);
  EXPECT_LT(skyDisagreement(dir.path(), stars, 50, frame, 1, 1024, wcs), 2.0);
}

TEST(RealFramesStarsTest, SolvedThumbnailStarsMapToTheSkyAsAstropyMapsThem) {
  const fs::path data = test::testDataFile(kThumbnailData);
  const fs::path thumbnail = data / "thumbnail-image.fit", solution = data / "thumbnail-wcs-sol.fit";
  REQUIRE_INPUT(fs::exists(thumbnail) && fs::exists(solution), "test data missing");
  REQUIRE_INPUT(test::pythonHas({"sep", "astropy.wcs"}), "python tools missing");
  FrameFile file;
  readFits(thumbnail.string(), file);
  ASSERT_EQ(file.width, 256);
  const StarDetection d = detect(file.width, file.height, file.pixels);
  // Seven stars stand clear of the noise (about 2.2 ADU of the flattened sky; sep
  // says 2.6). The raw sky's quartiles, whole ADU apart, once read 1.5 and let three
  // more through.
  ASSERT_GE(d.stars.size(), 7u);

  // Every star we keep is one of sep's objects (sep also lists hot pixels). Stars
  // here light as few as four pixels.
  test::TempDir dir;
  test::runPython(kScript,
                  {"sep", thumbnail.string(), "0", "3", (dir.path() / "sep.txt").string()});
  const std::vector<Point> sep = readPoints(dir.path() / "sep.txt");
  for (const Star& s : d.stars) {
    const bool matched = std::any_of(sep.begin(), sep.end(), [&](const Point& p) {
      return std::hypot(p.x - s.x, p.y - s.y) < 0.5;
    });
    EXPECT_TRUE(matched) << s.x << ", " << s.y;
  }

  // astrometry.net's solution (TAN-SIP, 9"/px) through our model and astropy's.
  const WCSModel wcs = headerWcs(solution, 0, 256, 256);
  ASSERT_TRUE(wcs.ok && wcs.hasSip);
  EXPECT_LT(skyDisagreement(dir.path(), d.stars, d.stars.size(), solution, 0, 256, wcs), 0.02);
}

// A handful of extreme pixels (a flat's dead pixel divided out, a damaged float frame)
// leave the noise and the stars as they were. The noise is the quartile spread of the
// flattened luminance: on this cluster, whose diffuse light the flattening takes away,
// a little below the raw luminance's spread, sorted here on the host. The quartiles
// were once binned over the whole range, so 1e8 made them 100 units coarse and the
// noise of this frame read 0.
TEST(RealFramesStarsTest, ExtremePixelsLeaveTheNoiseAndTheStars) {
  int width = 0, height = 0;
  std::vector<float> rgba;
  REQUIRE_INPUT(test::readFloatExtension(test::testDataFile(kExposure), 1, width, height, rgba), "test data missing");
  std::vector<float> grey(size_t(width) * height);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgba[i * 4];
  const auto at = [&](size_t rank) {
    std::vector<float> sorted = grey;
    std::nth_element(sorted.begin(), sorted.begin() + long(rank), sorted.end());
    return sorted[rank];
  };
  const float sortedNoise = (at(grey.size() / 2) - at(grey.size() / 4)) / 0.67448974f;
  const StarDetection clean = detect(width, height, rgba);
  ASSERT_TRUE(clean.ok);
  EXPECT_LE(clean.noise, sortedNoise);
  EXPECT_GT(clean.noise, 0.75f * sortedNoise);

  for (const float extreme : {1e8f, 1e30f, 3e38f, -3e38f}) {
    SCOPED_TRACE(extreme);
    std::vector<float> damaged = rgba;
    // Five pixels in a corner, away from the stars compared below.
    for (int k = 0; k < 5; ++k) {
      const size_t i = size_t(3 + k) * width + 3;
      damaged[i * 4] = damaged[i * 4 + 1] = damaged[i * 4 + 2] = extreme;
    }
    const StarDetection d = detect(width, height, damaged);
    ASSERT_TRUE(d.ok);
    EXPECT_NEAR(d.noise, clean.noise, clean.noise * 1e-3);
    EXPECT_NEAR(d.threshold, clean.threshold, sortedNoise * 0.05);
    int kept = 0;
    for (size_t k = 0; k < 200 && k < clean.stars.size(); ++k)
      kept += test::nearestStar(d.stars, clean.stars[k].x, clean.stars[k].y, 0.1) != nullptr;
    EXPECT_GE(kept, 195);
  }
}

// The same frame gives the same stars, to the last bit, however the GPU orders its
// work. The exposure's error plane (1024 x 1024 floats) holds elongated features whose
// fits once changed from run to run with the order candidates were appended in.
TEST(RealFramesStarsTest, RepeatedRunsGiveIdenticalStars) {
  int width = 0, height = 0;
  std::vector<float> rgba;
  REQUIRE_INPUT(test::readFloatExtension(test::testDataFile(kExposure), 2, width, height, rgba),
                "test data missing");
  ASSERT_EQ(width, 1024);
  GpuContext& context = test::gpu();
  Image image(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  const auto bytesOf = [](const StarDetection& d) {
    std::vector<float> fields = {float(d.candidates), d.noise, d.threshold};
    for (const Star& s : d.stars) {
      fields.insert(fields.end(),
                    {s.x, s.y, s.flux, s.rankNumerator, s.fwhmMinor, s.fwhm, s.fitExtra});
    }
    std::vector<uint8_t> bytes(fields.size() * sizeof(float));
    std::memcpy(bytes.data(), fields.data(), bytes.size());
    return bytes;
  };
  StarDetector detector(context);
  const std::vector<uint8_t> first = bytesOf(detector.extract(image));
  ASSERT_GT(first.size(), 1000 * 7 * sizeof(float));
  for (int run = 1; run < 10; ++run) {
    EXPECT_TRUE(bytesOf(detector.extract(image)) == first) << "run " << run;
  }
}

// The Hubble exposure's stars under skies that are not flat. The frame is scaled to
// [0, 1] (its brightest stars clipped at 1, as a camera clips them) on a sky of 0.04
// with noise of 0.002; that sky then rises across the frame, fades to the corners or
// carries a broad glow like a nebula's; the frame in its own units also gets a
// gradient of half its sky. Each keeps nearly every star of its flat twin, in the same
// place (sep with a local background mesh keeps 98 % under a gradient of 0.1), and
// finds few new ones. One level and one noise for the whole frame kept a fifth of them
// under a gradient of 0.1 and none under 0.95.
TEST(RealFramesStarsTest, SkiesThatAreNotFlatKeepTheStars) {
  int width = 0, height = 0;
  std::vector<float> raw;
  REQUIRE_INPUT(test::readFloatExtension(test::testDataFile(kExposure), 1, width, height, raw),
                "test data missing");
  std::vector<float> scaled(raw.size(), 1.0f);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  std::vector<float> values;
  for (size_t i = 0; i < raw.size(); i += 4) {
    const float v = std::clamp(raw[i] / 20000.0f, 0.0f, 1.0f) + 0.04f + noise(random);
    scaled[i] = scaled[i + 1] = scaled[i + 2] = v;
    values.push_back(raw[i]);
  }
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  const float rawSky = values[values.size() / 2];

  // Each case maps a pixel's value at (x, y), both in [0, 1] across the frame.
  struct Case {
    const char* name;
    bool rawUnits;
    std::function<float(float, float, float)> sky;
    double kept;
  };
  const Case cases[] = {
      {"gradient of 0.1", false, [](float v, float x, float) { return v + 0.1f * x; }, 0.9},
      {"gradient of 0.95", false, [](float v, float x, float) { return v + 0.95f * x; }, 0.9},
      {"diagonal gradient, vignetting", false,
       [](float v, float x, float y) {
         const float r2 = ((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f)) * 2;
         return (v + 0.25f * (x + y)) * (1 - 0.3f * r2);
       },
       0.85},
      {"glow", false,
       [](float v, float x, float y) {
         return v + 0.3f * std::exp(-((x - 0.4f) * (x - 0.4f) + (y - 0.6f) * (y - 0.6f)) / 0.045f);
       },
       0.9},
      {"own units, gradient of half the sky", true,
       [rawSky](float v, float x, float) { return v + 0.5f * rawSky * x; }, 0.8},
  };
  const StarDetection flat = detect(width, height, scaled, 65536);
  const StarDetection rawFlat = detect(width, height, raw, 65536);
  ASSERT_GT(flat.stars.size(), 2000u);
  ASSERT_GT(rawFlat.stars.size(), 2000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float>& source = c.rawUnits ? raw : scaled;
    const StarDetection& twin = c.rawUnits ? rawFlat : flat;
    std::vector<float> frame = source;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        float* p = &frame[(size_t(y) * width + x) * 4];
        p[0] = p[1] = p[2] = c.sky(p[0], float(x) / (width - 1), float(y) / (height - 1));
      }
    }
    const StarDetection d = detect(width, height, frame, 65536);
    int kept = 0;
    for (const Star& s : twin.stars) kept += test::nearestStar(d.stars, s.x, s.y, 0.5) != nullptr;
    EXPECT_GE(kept, c.kept * double(twin.stars.size())) << kept << " of " << twin.stars.size();
    EXPECT_LE(d.stars.size(), 1.1 * double(twin.stars.size()));
  }
}

}  // namespace
}  // namespace kelvo
