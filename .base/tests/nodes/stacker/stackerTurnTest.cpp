// Lights of one field turned against each other (a German mount's meridian flip, a
// camera turned between nights), mirrored, or dithered by tens of pixels: registered,
// integrated by kappa-sigma and by drizzle of the raw mosaics, the stack covers the
// reference's field with the noise of all its frames. And a placement that leaves a
// tenth of the stack or more without a frame says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/image.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "stackerScene.h"
#include "turnedScene.h"

namespace kelvo {
namespace {

using test::field;
using test::kDithers;
using test::kLights;
using test::kSide;
using test::lightMap;
using test::Pose;
using test::Star;

// The stack's share of pixels where every colour is 0, and the robust rms of its green
// background inside the disc that every light covers, away from the stars. A stack
// pixel p (of `scale` times the lights' grid) lies at reference position
// (p - 0.5) / scale + 0.5 + bias.
struct StackLook {
  double zeroShare = 0;
  double backgroundRms = 0;
};

StackLook look(const std::vector<float>& rgba, int width, int height, int scale, vec2 bias, const mat3& reference) {
  std::vector<vec2> stars;
  for (const Star& star : field()) stars.push_back(reference.map(star.position));
  const double centre = (kSide + 1) / 2.0, radius = kSide / 2.0 - 10;
  int zeros = 0;
  std::vector<float> sky;
  for (int y = 1; y <= height; ++y) {
    for (int x = 1; x <= width; ++x) {
      const float* p = &rgba[(size_t(y - 1) * width + (x - 1)) * 4];
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++zeros;
      const double rx = (x - 0.5) / scale + 0.5 + bias.x, ry = (y - 0.5) / scale + 0.5 + bias.y;
      if (std::hypot(rx - centre, ry - centre) > radius) continue;
      const bool nearStar = std::any_of(stars.begin(), stars.end(), [&](vec2 s) {
        return std::abs(s.x - rx) < 7 && std::abs(s.y - ry) < 7;
      });
      if (!nearStar) sky.push_back(p[1]);
    }
  }
  const auto median = [](std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return double(v[v.size() / 2]);
  };
  StackLook result;
  result.zeroShare = double(zeros) / (double(width) * height);
  if (sky.size() < 1000) return result;
  const double middle = median(sky);
  std::vector<float> deviations;
  for (float v : sky) deviations.push_back(float(std::abs(v - middle)));
  result.backgroundRms = 1.4826 * median(deviations);
  return result;
}

class StackerTurnTest : public test::StackerJobsTest {
protected:
  // Registers lights of these poses and checks each registered one against the truth
  // (within 0.1 px). Returns the node; its reference is `reference`.
  NodeDSOStacker& registerLights(const std::string& set, const std::vector<Pose>& poses, int& reference) {
    lights.clear();
    for (size_t k = 0; k < poses.size(); ++k) {
      const std::filesystem::path path = dir.path() / (set + std::to_string(k) + ".fit");
      lights.push_back(test::writeTurnedLight(path, poses[k], uint32_t(100 + k)));
    }
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    registerAndWait(stacker);
    reference = stacker.referenceIndex();
    EXPECT_TRUE(stacker.registered());
    if (reference < 0) return stacker;
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    const mat3 toReference = lightMap(poses[size_t(reference)]);
    for (size_t k = 0; k < poses.size(); ++k) {
      const FrameRecord* record = book.record(int(k));
      if (!record || !record->state.regOk) continue;
      for (const vec2 p : {vec2{30, 30}, vec2{160, 40}, vec2{96, 170}}) {
        const vec2 want = toReference.map(test::invertMap(lightMap(poses[k]), p));
        const vec2 got = record->state.transform.map(p);
        EXPECT_NEAR(got.x, want.x, 0.1) << set << k;
        EXPECT_NEAR(got.y, want.y, 0.1) << set << k;
      }
    }
    return stacker;
  }

  // Integrates at `debayer` and looks at the stack, whose grid must stay on the
  // reference's field, moved by no more than the dithers' `reach`.
  StackLook integrateAt(NodeDSOStacker& stacker, int debayer, const mat3& reference, const test::LogCapture& log,
                        float reach = 4) {
    stacker.setDebayer(debayer);
    integrateAndWait(stacker);
    EXPECT_TRUE(stacker.stack()) << log.text();
    vec2 bias{0, 0};
    EXPECT_TRUE(test::lastBias(log.text(), bias));
    EXPECT_LE(std::abs(bias.x), reach) << bias.x;
    EXPECT_LE(std::abs(bias.y), reach) << bias.y;
    if (!stacker.stack()) return {};
    std::vector<float> rgba;
    gpuService.runSync([&] { rgba = test::readBack(*stacker.stack()); });
    const int scale = debayer == 2 ? 2 : 1;
    return look(rgba, stacker.stack()->width(), stacker.stack()->height(), scale, bias, reference);
  }
};

const char* const kDebayerNames[] = {"rcd", "drizzle 1x", "drizzle 2x"};

// Four of eight lights turned by 180°, by 90° and by an odd 37°: every pixel of the stack
// holds data, and its background is as quiet as that of the same lights unturned (by
// kappa-sigma and by drizzle of the mosaics). The grid moved by the median translation
// put three quarters of the 180° stack outside every light (half of the 90° one), and
// the report said eight of eight.
TEST_F(StackerTurnTest, TurnedLightsStackOverTheWholeFieldWithTheNoiseOfAll) {
  double unturnedRms[3] = {0, 0, 0};
  for (const double degrees : {0.0, 180.0, 90.0, 37.0}) {
    const std::string set = "turn" + std::to_string(int(degrees)) + "_";
    SCOPED_TRACE(set);
    std::vector<Pose> poses;
    for (int k = 0; k < kLights; ++k) poses.push_back({k >= 4 ? degrees : 0, kDithers[k], false, k == 0 ? 1.35 : 1.5});
    test::LogCapture log;
    int reference = -1;
    NodeDSOStacker& stacker = registerLights(set, poses, reference);
    ASSERT_EQ(reference, 0) << log.text();
    EXPECT_EQ(stacker.usableCount(), kLights);
    for (const int debayer : {0, 1, 2}) {
      SCOPED_TRACE(kDebayerNames[debayer]);
      const StackLook stack = integrateAt(stacker, debayer, lightMap(poses[0]), log);
      EXPECT_EQ(stack.zeroShare, 0);
      EXPECT_EQ(stacker.viewportStatus(), "");
      if (degrees == 0) {
        unturnedRms[debayer] = stack.backgroundRms;
        EXPECT_GT(stack.backgroundRms, 0);
        continue;
      }
      // Turned lights are resampled, which only smooths their noise (37°).
      EXPECT_LE(stack.backgroundRms, 1.05 * unturnedRms[debayer]);
      if (degrees != 37) {
        EXPECT_GE(stack.backgroundRms, 0.95 * unturnedRms[debayer]);
      }
    }
    EXPECT_EQ(log.count("no frame covers"), 0);
    node.reset();
  }
}

// The neighbours of the turn: the reference itself among the turned lights, a single
// turned light among eight, dithers of tens of pixels with half the lights turned, and
// mirrored lights, which registration refuses (the others stack as ever).
TEST_F(StackerTurnTest, NeighboursOfTheTurnStackOverTheWholeField) {
  struct Case {
    const char* name;
    std::vector<int> turned;
    double degrees;
    bool mirrored;
    int sharpest;  // the light that becomes the reference
    float ditherScale;
    double zeroShare;  // at most
  };
  const Case cases[] = {
      {"turnedReference", {4, 5, 6, 7}, 180, false, 5, 1, 0},
      {"oneTurned", {3}, 180, false, 0, 1, 0},
      {"largeDithers", {4, 5, 6, 7}, 180, false, 0, 8, 0.01},
      {"mirrored", {4, 5, 6, 7}, 0, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pose> poses;
    for (int k = 0; k < kLights; ++k) {
      const bool turned = std::find(c.turned.begin(), c.turned.end(), k) != c.turned.end();
      poses.push_back({turned ? c.degrees : 0, kDithers[k] * c.ditherScale, turned && c.mirrored,
                       k == c.sharpest ? 1.35 : 1.5});
    }
    test::LogCapture log;
    int reference = -1;
    NodeDSOStacker& stacker = registerLights(std::string(c.name) + "_", poses, reference);
    ASSERT_EQ(reference, c.sharpest) << log.text();
    EXPECT_EQ(stacker.usableCount(), c.mirrored ? kLights - int(c.turned.size()) : kLights);
    for (const int debayer : {0, 1}) {
      SCOPED_TRACE(kDebayerNames[debayer]);
      const StackLook stack =
          integrateAt(stacker, debayer, lightMap(poses[size_t(reference)]), log, 4 * c.ditherScale);
      EXPECT_LE(stack.zeroShare, c.zeroShare);
    }
    node.reset();
  }
}

// Two lights whose fields overlap only at a corner, as placed by a stored registration:
// the stack is made, but a fifth of it holds no light, and the log, the node's status
// and its record say so.
TEST_F(StackerTurnTest, AStackLargelyWithoutLightsIsReported) {
  const std::vector<std::string> files = writeLights("corner", 2);
  NodeDSOStacker& stacker = makeNode();
  link(0, files);
  json::value doc = registrationDoc(files, stacker.inputsHash(), false);
  doc("records")[1]("rawTransform") = json::value{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, 7.0, 1.0};
  writeRegistration(doc);
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());

  test::LogCapture log;
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  // Of the 16 x 12 stack at (5, 4) from the first light, 35 pixels lie outside both.
  EXPECT_NEAR(stacker.integrated().uncovered, 35.0 / 192, 1e-6);
  EXPECT_EQ(log.count("[stacker] integrate: no frame covers 18% of the stack"), 1) << log.text();
  EXPECT_EQ(stacker.viewportStatus(), "No frame covers 18% of the stack");

  // The record keeps it: a node rebuilt on the folder says the same.
  NodeDSOStacker& rebuilt = makeNode();
  link(0, files);
  rebuilt.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(rebuilt.stack());
  EXPECT_EQ(rebuilt.viewportStatus(), "No frame covers 18% of the stack");
}

}  // namespace
}  // namespace kelvo
