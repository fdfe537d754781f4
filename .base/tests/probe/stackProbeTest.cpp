// kelvo-probe stack: the stacker node with real queues from the command line, on the
// synthetic RGGB lights of the stacker's job tests (one of them truncated).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../nodes/stacker/stackerScene.h"
#include "../nodes/stacker/turnedScene.h"
#include "common/json.h"
#include "floatExtension.h"
#include "runProbe.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class StackProbeTest : public test::StackerJobsTest {};

TEST_F(StackProbeTest, RegistersAndIntegrates) {
  writeSet();
  std::string command = "stack";
  for (const std::string& path : lights) command += " '" + path + "'";
  command += " --darks";
  for (const std::string& path : darks) command += " '" + path + "'";
  command += " --flats";
  for (const std::string& path : flats) command += " '" + path + "'";
  const fs::path out = dir.path() / "stack.fit";
  const fs::path errors = dir.path() / "errors.txt";
  const test::ProbeOutput run = test::runProbe(command + " -o '" + out.string() + "' 2>'" + errors.string() + "'");
  ASSERT_EQ(run.code, 0) << run.text;
  // The failed frame is named on stderr with its reason.
  std::ifstream errorFile(errors);
  const std::string errorText((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(errorText.find("frame 7 '" + lights.back() + "' failed: FITS data is truncated"), std::string::npos)
      << errorText;
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_EQ(result("frames").as_int(), test::kFrames);
  EXPECT_EQ(result("usable").as_int(), test::kFrames - 1);
  EXPECT_EQ(result("width").as_int(), test::kW);
  const json::value& truncated = result("records")[size_t(test::kFrames - 1)];
  EXPECT_TRUE(truncated("failed").as_bool());
  EXPECT_EQ(truncated("status").as_string().find(" in '"), std::string::npos);
  EXPECT_EQ(result("records")[0]("transform").array().size(), 9u);
  EXPECT_TRUE(fs::exists(out));

  // Fewer than half of the lights stacked: the stack and its summary, but a failure.
  std::string mostlyBroken = "stack '" + lights[0] + "'";
  for (const char* name : {"broken1.fit", "broken2.fit"}) {
    fs::copy_file(lights.back(), dir.path() / name);
    mostlyBroken += " '" + (dir.path() / name).string() + "'";
  }
  const test::ProbeOutput broken = test::runProbe(mostlyBroken + " -o '" + out.string() + "' 2>/dev/null");
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(test::parseProbeJson(broken.text)("usable").as_int(), 1);

  EXPECT_EQ(test::runProbe("stack '" + lights[0] + "' --debayer bilinear -o x.fit 2>/dev/null").code, 2);
  EXPECT_EQ(test::runProbe("stack '" + lights[0] + "' 2>/dev/null").code, 2);
}

// The share of the stack no light covers: none when half the lights are turned by 180°
// (a meridian flip), which once left three quarters of the stack empty while the run
// succeeded; a tenth and more when two lights overlap only in part, which is said on
// stderr and fails the run.
TEST_F(StackProbeTest, ReportsTheShareOfTheStackNoLightCovers) {
  const auto stackOf = [&](const std::string& name, const std::vector<test::Pose>& poses,
                           const std::vector<test::Star>& stars = test::field()) {
    std::string command = "stack";
    for (size_t k = 0; k < poses.size(); ++k) {
      const fs::path light = dir.path() / (name + std::to_string(k) + ".fit");
      command += " '" + test::writeTurnedLight(light, poses[k], uint32_t(100 + k), stars) + "'";
    }
    const fs::path errors = dir.path() / (name + ".txt");
    const test::ProbeOutput run = test::runProbe(command + " -o '" + (dir.path() / (name + ".fit")).string() +
                                                 "' 2>'" + errors.string() + "'");
    std::ifstream errorFile(errors);
    return std::pair{run, std::string((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>())};
  };

  std::vector<test::Pose> flipped;
  for (int k = 0; k < test::kLights; ++k) flipped.push_back({k >= 4 ? 180.0 : 0.0, test::kDithers[k]});
  const auto [whole, wholeErrors] = stackOf("flipped", flipped);
  EXPECT_EQ(whole.code, 0) << whole.text << wholeErrors;
  const json::value wholeResult = test::parseProbeJson(whole.text);
  EXPECT_EQ(wholeResult("usable").as_int(), test::kLights);
  EXPECT_EQ(wholeResult("uncovered").as_double(), 0) << whole.text;
  EXPECT_EQ(wholeErrors.find("no frame covers"), std::string::npos) << wholeErrors;
  int width = 0, height = 0;
  std::vector<float> red;  // the first plane, as grey
  ASSERT_TRUE(test::readFloatExtension(dir.path() / "flipped.fit", 0, width, height, red));
  EXPECT_EQ(std::count(red.begin(), red.end(), 0.0f), 0);

  // 90 pixels across and down of 192: the grid halfway between, 45 x 45 pixels at two
  // of its corners outside both. Stars only where they overlap, so that they register.
  std::vector<test::Star> shared;
  for (const test::Star& star : test::field()) {
    if (std::min(star.position.x, star.position.y) > 95 && std::max(star.position.x, star.position.y) < test::kSide - 4)
      shared.push_back(star);
  }
  const auto [apart, apartErrors] = stackOf("apart", {{0, {0, 0}}, {0, {-90, -90}}}, shared);
  EXPECT_EQ(apart.code, 1) << apart.text << apartErrors;
  const json::value apartResult = test::parseProbeJson(apart.text);
  EXPECT_EQ(apartResult("usable").as_int(), 2) << apartErrors;
  EXPECT_NEAR(apartResult("uncovered").as_double(), 2 * 45 * 45 / double(test::kSide * test::kSide), 1e-6)
      << apart.text;
  EXPECT_NE(apartErrors.find("kelvo-probe stack: no frame covers 11% of the stack"), std::string::npos)
      << apartErrors;
}

// Mono lights among colour ones: each is left out, its reason in its record and on
// stderr; the colour ones are stacked.
TEST_F(StackProbeTest, MonoLightsAmongColorOnesAreLeftOut) {
  std::string command = "stack";
  for (int k = 0; k < 6; ++k) {
    const mat3 map = test::frameMap(k);
    const std::string name = "light" + std::to_string(k) + ".fit";
    lights.push_back(k < 2 ? writeMosaic(name, &map, 1200, 1, 100 + k, false, test::kW, false)
                           : writeColorFrame(name, map, 1200, {1.0f, 0.7f, 0.4f}, 100 + k));
    command += " '" + lights.back() + "'";
  }
  const fs::path errors = dir.path() / "errors.txt";
  const test::ProbeOutput run =
      test::runProbe(command + " -o '" + (dir.path() / "stack.fit").string() + "' 2>'" + errors.string() + "'");
  ASSERT_EQ(run.code, 0) << run.text;
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_EQ(result("frames").as_int(), 6);
  EXPECT_EQ(result("usable").as_int(), 4);
  const std::string reason = "sequence channel mismatch (1 plane) expected (3 planes)";
  std::ifstream errorFile(errors);
  const std::string errorText((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());
  for (int k = 0; k < 6; ++k) {
    const json::value& record = result("records")[size_t(k)];
    EXPECT_EQ(record("failed").as_bool(), k < 2) << k;
    if (k >= 2) continue;
    EXPECT_EQ(record("status").as_string(), reason);
    EXPECT_NE(errorText.find("frame " + std::to_string(k) + " '" + lights[size_t(k)] + "' failed: " + reason),
              std::string::npos)
        << errorText;
  }
}

// Lights without stars: the registration's failure, its reason and every frame's own.
TEST_F(StackProbeTest, StarlessLightsPrintTheFailure) {
  std::string command = "stack";
  for (int k = 0; k < 4; ++k) {
    command += " '" + writeMosaic("sky" + std::to_string(k) + ".fit", nullptr, 1200, 1, 100 + k, false, test::kW, false) + "'";
  }
  const fs::path errors = dir.path() / "errors.txt";
  const test::ProbeOutput run =
      test::runProbe(command + " -o '" + (dir.path() / "stack.fit").string() + "' 2>'" + errors.string() + "'");
  EXPECT_EQ(run.code, 1);
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_EQ(result("error").as_string(), "no stars in any frame to register against");
  EXPECT_EQ(result("usable").as_int(), 0);
  ASSERT_EQ(result("records").array().size(), 4u);
  EXPECT_EQ(result("records")[3]("status").as_string(), "[reject] no stars detected");
  std::ifstream errorFile(errors);
  const std::string errorText((std::istreambuf_iterator<char>(errorFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(errorText.find("registration failed: no stars in any frame to register against"), std::string::npos)
      << errorText;
}

}  // namespace
}  // namespace kelvo
