// The registration and integration jobs with real threads on synthetic RGGB lights:
// known dithers and a small turn, one truncated file, darks and flats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/platform.h"
#include "gpu/image.h"
#include "fileIO/fitsWriter.h"
#include "python.h"
#include "requireInput.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/operationQueue.h"
#include "stackerFixture.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 240, kH = 180, kFrames = 8;

// Frame k's pixel of a reference pixel: a turn about the centre and a dither.
mat3 frameMap(int k) {
  const double degrees = k == 0 ? 0.0 : 0.5;
  const double dx = k == 0 ? 0 : 3.0 * std::sin(k * 1.7), dy = k == 0 ? 0 : 2.5 * std::cos(k * 2.3);
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = kW / 2.0, cy = kH / 2.0;
  mat3 m;
  m.m[0] = float(c);
  m.m[1] = float(s);
  m.m[3] = float(-s);
  m.m[4] = float(c);
  m.m[6] = float(cx - c * cx + s * cy + dx);
  m.m[7] = float(cy - s * cx - c * cy + dy);
  return m;
}

vec2 invertMap(const mat3& m, vec2 p) {
  const double det = double(m.m[0]) * m.m[4] - double(m.m[3]) * m.m[1];
  const double x = p.x - m.m[6], y = p.y - m.m[7];
  return {float((m.m[4] * x - m.m[3] * y) / det), float((-m.m[1] * x + m.m[0] * y) / det)};
}

struct StarSpot {
  vec2 position;  // reference pixel, FITS 1-based
  double flux;
};

// Stars on a jittered grid, apart from each other and from the edges.
std::vector<StarSpot> starField() {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> jitter(-6, 6), flux(8000, 30000);
  std::vector<StarSpot> stars;
  for (int gy = 0; gy < 6; ++gy) {
    for (int gx = 0; gx < 8; ++gx) {
      const double x = 22 + gx * 28 + jitter(random), y = 20 + gy * 28 + jitter(random);
      stars.push_back({{float(x), float(y)}, flux(random)});
    }
  }
  return stars;
}

// The bias the last integration logged.
bool lastBias(const std::string& log, vec2& bias) {
  const size_t at = log.rfind(", bias ");
  return at != std::string::npos && std::sscanf(log.c_str() + at, ", bias %f %f", &bias.x, &bias.y) == 2;
}

// The green light's centroid (FITS 1-based) in a 9 x 9 window about `near`, above the
// window's lowest value.
vec2 centroid(const std::vector<float>& rgba, vec2 near) {
  const int cx = int(std::lround(near.x)) - 1, cy = int(std::lround(near.y)) - 1;
  float floor = 1e30f;
  for (int y = cy - 4; y <= cy + 4; ++y) {
    for (int x = cx - 4; x <= cx + 4; ++x) floor = std::min(floor, rgba[(size_t(y) * kW + x) * 4 + 1]);
  }
  double sum = 0, sx = 0, sy = 0;
  for (int y = cy - 4; y <= cy + 4; ++y) {
    for (int x = cx - 4; x <= cx + 4; ++x) {
      const double v = rgba[(size_t(y) * kW + x) * 4 + 1] - floor;
      sum += v;
      sx += v * (x + 1);
      sy += v * (y + 1);
    }
  }
  return {float(sx / sum), float(sy / sum)};
}

class StackerJobsTest : public test::StackerFixture {
protected:
  // A raw 16-bit RGGB mosaic, rows top-down, of the stars seen through `map`.
  std::string writeMosaic(const std::string& name, const mat3* map, double level, double flat, uint32_t seed,
                          bool wcs) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 12);
    std::vector<double> image(size_t(kW) * kH, level);
    if (map) {
      const double sigma = 1.3;
      for (const StarSpot& star : starField()) {
        const vec2 p = map->map(star.position);
        for (int y = int(p.y) - 7; y <= int(p.y) + 7; ++y) {
          for (int x = int(p.x) - 7; x <= int(p.x) + 7; ++x) {
            if (x < 1 || y < 1 || x > kW || y > kH) continue;
            const double r2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
            image[size_t(y - 1) * kW + (x - 1)] += star.flux / (2 * M_PI * sigma * sigma) * std::exp(-r2 / (2 * sigma * sigma));
          }
        }
      }
    }
    std::vector<int16_t> samples;
    for (double v : image) {
      samples.push_back(int16_t(int(std::clamp(std::round(v * flat + noise(random)), 0.0, 65535.0)) - 32768));
    }
    std::vector<std::string> cards = {test::fitsCard("BZERO", "32768"), test::fitsCard("BAYERPAT", "'RGGB'"),
                                      test::fitsCard("ROWORDER", "'TOP-DOWN'"), test::fitsCard("EXPTIME", "120.0")};
    if (wcs) {
      for (const auto& [key, value] :
           {std::pair{"CTYPE1", "'RA---TAN-SIP'"}, {"CTYPE2", "'DEC--TAN-SIP'"}, {"CRVAL1", "150.0"},
            {"CRVAL2", "2.0"}, {"CRPIX1", "120.5"}, {"CRPIX2", "90.5"}, {"CD1_1", "-0.0003"}, {"CD1_2", "0.0"},
            {"CD2_1", "0.0"}, {"CD2_2", "0.0003"}, {"A_ORDER", "2"}, {"B_ORDER", "2"}, {"A_2_0", "1.0E-6"},
            {"B_0_2", "2.0E-6"}}) {
        cards.push_back(test::fitsCard(key, value));
      }
    }
    const fs::path path = dir.path() / name;
    test::writeFitsFile(path, test::imageCards(16, kW, kH, 0, cards), test::bigEndian(samples));
    return path.string();
  }

  // kFrames lights (the last one truncated), three darks and three flats. The sky
  // level differs a little between frames, as it does between real ones.
  void writeSet() {
    for (int k = 0; k < kFrames; ++k) {
      const mat3 map = frameMap(k);
      lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 20 * k, 0.9, 100 + k, true));
    }
    fs::resize_file(lights.back(), 2880 * 3);
    for (int k = 0; k < 3; ++k) darks.push_back(writeMosaic("dark" + std::to_string(k) + ".fit", nullptr, 200, 1, 200 + k, false));
    for (int k = 0; k < 3; ++k) flats.push_back(writeMosaic("flat" + std::to_string(k) + ".fit", nullptr, 20000, 1, 300 + k, false));
  }

  void registerAndWait(NodeDSOStacker& stacker) {
    stacker.start();
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  }

  void integrateAndWait(NodeDSOStacker& stacker) {
    stacker.startIntegrate();
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  }

  std::vector<std::string> lights, darks, flats;
};

TEST_F(StackerJobsTest, RegisterAndIntegrate) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);
  stacker.setCacheDirectory(cache.path().string());

  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(log.count("[stacker] register done"), 1);
  EXPECT_EQ(log.count("[stacker] register timing"), 1);
  EXPECT_TRUE(fs::exists(cacheFile("registration.bson")));
  EXPECT_TRUE(fs::exists(cacheFile("calibration.bson")));
  EXPECT_TRUE(stacker.calibrationReady());
  // Masters come before the frames.
  const std::string text = log.text();
  EXPECT_LT(text.find("[stacker] calibration cache saved"), text.find("[stacker] reference"));

  const int reference = stacker.referenceIndex();
  ASSERT_GE(reference, 0);
  {
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    const FrameRecord* truncated = book.record(kFrames - 1);
    ASSERT_TRUE(truncated && truncated->loadFailed);
    EXPECT_EQ(truncated->loadError.find(" in '"), std::string::npos);
    EXPECT_EQ(truncated->loadError.find(lights.back()), std::string::npos);
    EXPECT_FALSE(truncated->loadError.empty());
    // Every transform takes a frame's pixels onto the reference's.
    const mat3 toReference = frameMap(reference);
    for (int k = 0; k < kFrames - 1; ++k) {
      const FrameRecord* record = book.record(k);
      ASSERT_TRUE(record && record->state.regOk) << k << " " << book.statusText(k);
      for (const vec2 p : {vec2{30, 30}, vec2{200, 40}, vec2{120, 150}}) {
        const vec2 want = toReference.map(invertMap(frameMap(k), p));
        const vec2 got = record->state.transform.map(p);
        EXPECT_NEAR(got.x, want.x, 0.1) << k;
        EXPECT_NEAR(got.y, want.y, 0.1) << k;
      }
    }
  }
  stacker.evaluate();
  EXPECT_TRUE(stacker.output(1).frame.image);
  EXPECT_TRUE(stacker.output(2).frame.image);

  // Kappa-sigma of the debayered frames.
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  EXPECT_EQ(stacker.stack()->width(), kW);
  EXPECT_TRUE(stacker.stackFresh());
  EXPECT_TRUE(fs::exists(cacheFile("stack.fit")));
  EXPECT_DOUBLE_EQ(stacker.stackAstrometry().exposureSec, 120.0 * (kFrames - 1));
  // Stars sit at their reference positions moved by the bias.
  vec2 bias;
  ASSERT_TRUE(lastBias(log.text(), bias));
  std::vector<float> pixels;
  gpuService.runSync([&] { pixels = test::readBack(*stacker.stack()); });
  const mat3 toReference = frameMap(reference);
  for (const StarSpot& star : starField()) {
    if (star.flux < 20000) continue;
    const vec2 want = toReference.map(star.position) - bias;
    const vec2 got = centroid(pixels, want);
    EXPECT_NEAR(got.x, want.x, 0.1);
    EXPECT_NEAR(got.y, want.y, 0.1);
  }
  EXPECT_EQ(stacker.stackAstrometry().subExposureSec, 120);

  // Drizzle 2x: twice the size, the WCS on the finer grid.
  const json::value registration = stacker.writeRegistration();
  const json::value& linear = registration("records")[size_t(reference)]("fileAstrometry")("wcs")("linear");
  stacker.setDebayer(2);
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  EXPECT_EQ(stacker.stack()->width(), 2 * kW);
  const WCSModel& wcs = stacker.stackAstrometry().wcs;
  ASSERT_TRUE(wcs.ok);
  EXPECT_DOUBLE_EQ(wcs.cd11, linear[4].as_double() / 2);
  ASSERT_TRUE(lastBias(log.text(), bias));
  EXPECT_NEAR(wcs.crpix1, (linear[2].as_double() - bias.x - 0.5) * 2 + 0.5, 0.002);
  EXPECT_NEAR(wcs.crpix2, (linear[3].as_double() - bias.y - 0.5) * 2 + 0.5, 0.002);
  EXPECT_EQ(log.count("debayer=drizzle 2x"), 1);
}

TEST_F(StackerJobsTest, CancelAndRemoval) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  stacker.setCacheDirectory(cache.path().string());
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());

  // Cancelling a registration of the same inputs brings the stored one back.
  stacker.start();
  EXPECT_NE(stacker.phase(), NodeDSOStacker::idle);
  stacker.requestCancel();
  stacker.requestCancel();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  EXPECT_TRUE(stacker.registered());
  EXPECT_EQ(stacker.viewportStatus(), "Integrate");

  // Cancelling an integration keeps the queue free and no stack.
  OperationQueue queue;
  stacker.setOperationQueue(&queue);
  stacker.startIntegrate();
  stacker.requestCancel();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  EXPECT_FALSE(stacker.operationPending());
  EXPECT_FALSE(stacker.stack());
  stacker.setOperationQueue(nullptr);

  // Removing the node mid-job drops its late results and waits for its task.
  stacker.start();
  node.reset();
  mainQueue.pump();
}

// RCD and kappa-sigma beside siril-cli (debayer, register, stack with sigma rejection and
// no normalisation) on the same lights: the stacks' per-channel medians agree.
TEST_F(StackerJobsTest, RcdStackAgreesWithSiril) {
  const fs::path siril = "/usr/bin/siril-cli";
  REQUIRE_INPUT(fs::exists(siril), "siril-cli missing");
  REQUIRE_INPUT(test::pythonHas({"numpy", "astropy.io.fits"}), "astropy missing");
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = frameMap(k);
    lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 4 * (k % 2), 1, 100 + k, false));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());

  std::ofstream script(dir.path() / "stack.ssf");
  script << "requires 1.0.0\nset32bits\nconvert light -debayer -out=seq\ncd seq\nregister light_\n"
            "stack r_light_ rej s 3 3 -nonorm -out=../siril\n";
  script.close();
  const std::atomic<bool> cancel{false};
  const ProcessResult run =
      runProcess(siril, {"-d", dir.path().string(), "-s", (dir.path() / "stack.ssf").string()}, dir.path(), cancel);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Written after siril converted the folder's files, so it is not taken for a light.
  const std::string ours = (dir.path() / "ours.fit").string();
  gpuService.runSync([&] { writeFits(ours, *stacker.stack(), FrameAstrometry{}); });
  std::istringstream printed(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/stacker/channel_medians.py",
                                             {ours, (dir.path() / "siril.fit").string()}));
  for (int c = 0; c < 3; ++c) {
    double mine = 0, theirs = 0;
    ASSERT_TRUE(printed >> mine >> theirs);
    EXPECT_NEAR(mine, theirs, 0.005 * std::abs(theirs)) << "channel " << c;
  }
}

}  // namespace
}  // namespace kelvo
