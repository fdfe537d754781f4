// Every node reads the numbers of its settings the same way: a missing member, another
// kind, a NaN or an infinity reads as the default, a finite number beyond the range as
// its nearest end. One row per node parameter.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "gpuTestContext.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/parameters.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

// Positive infinity, used as a damaged value; both signs must read as the default.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used as the range of parameters with no real bounds, so only non-finite values fall back and
// 1e300 clamps to the float maximum.
constexpr float kFloatMax = std::numeric_limits<float>::max();

TEST(Parameters, OneReaderForEveryNumber) {
  const struct {
    json::value value;
    float read;
  } cases[] = {{json::value(), 7},       {json::value("3"), 7}, {json::value(true), 7},
               {json::value(std::numeric_limits<double>::quiet_NaN()), 7},
               {json::value(kInf), 7},   {json::value(-kInf), 7}, {json::value(1e300), 10},
               {json::value(-1e300), -2}, {json::value(int32_t{4}), 4}, {json::value(int64_t{1} << 40), 10},
               {json::value(2.5), 2.5f}};
  // With range -2..10 and default 7, non-numbers, NaN and both infinities give 7. 1e300 clamps to
  // 10 and -1e300 to -2, 2^40 held as an integer also clamps to 10, and 4 and 2.5 are kept.
  for (const auto& c : cases) EXPECT_EQ(readParameter(c.value, -2, 10, 7), c.read) << c.value.to_string();
}

// Makes every node type with the services its constructor needs.
class NodeParameters : public ::testing::Test {
protected:
  // factory_ refers into rig_, so it must be declared after rig_ to be initialized after it.
  test::NodeFactoryRig rig_;
  NodeFactory& factory_ = rig_.factory;
};

TEST_F(NodeParameters, EveryNodeReadsDamagedNumbersAlike) {
  using At = json::value& (*)(json::value&);
  // One parameter: its node type, where it sits in the settings, and the default and range the
  // node must apply.
  const struct Row {
    const char* name;
    const char* type;
    At at;
    float fallback, low, high;
  } rows[] = {
      {"adjustments green", nodeTypes::adjustments, [](json::value& s) -> json::value& { return s("green"); }, 0, 0,
       1},
      {"adjustments saturation", nodeTypes::adjustments,
       [](json::value& s) -> json::value& { return s("saturation"); }, 1, 0, 10},
      {"sharpen weight", nodeTypes::sharpen, [](json::value& s) -> json::value& { return s("weights")[1]; }, 0, 0,
       3},
      {"stretch midtone", nodeTypes::stretch, [](json::value& s) -> json::value& { return s("mtf")("midtone"); },
       0.5f, -kFloatMax, kFloatMax},
      {"stretch local", nodeTypes::stretch, [](json::value& s) -> json::value& { return s("ghs")("local"); }, 5,
       -kFloatMax, kFloatMax},
      {"background samples", nodeTypes::background, [](json::value& s) -> json::value& { return s("samples"); },
       20, 8, 40},
      {"background tolerance", nodeTypes::background,
       [](json::value& s) -> json::value& { return s("tolerance"); }, 2, 0.25f, 6},
      {"hdr clip", nodeTypes::hdrCompose, [](json::value& s) -> json::value& { return s("clip"); }, 0.85f, 0.05f,
       1},
      {"hdr feather", nodeTypes::hdrCompose, [](json::value& s) -> json::value& { return s("feather"); }, 0.08f, 0,
       0.5f},
      // 1e7 degrees, the limit, wrap to 280 and -1e7 to 80.
      {"transform angle", nodeTypes::transform, [](json::value& s) -> json::value& { return s("angle"); }, 0, 80,
       280},
      // The middle point of an enabled three-point curve.
      {"curves point", nodeTypes::curves,
       [](json::value& s) -> json::value& {
         json::value& red = s("red");
         // Gives the red curve three enabled points when it has fewer, so index [1][1] exists. The
         // written settings already hold three points, so the second call leaves them alone.
         if (red("points").array().size() < 3) {
           EXPECT_TRUE(red.from_string(R"({"enabled": true, "points": [[0, 0], [0.5, 0.5], [1, 1]]})"));
         }
         return red("points")[1][1];
       },
       0, 0, 1},
      {"color calibration gain", nodeTypes::colorCalibration,
       [](json::value& s) -> json::value& { return s("gain")[1]; }, 0.25f, 0.25f, 4},
      {"color calibration background", nodeTypes::colorCalibration,
       [](json::value& s) -> json::value& { return s("backgroundMean")[2]; }, 0, -kFloatMax, kFloatMax},
      {"stacker drop size", nodeTypes::dsoStacker, [](json::value& s) -> json::value& { return s("dropSize"); },
       0.5f, 0.5f, 1},
      // A threshold not above 0 is none: the node keeps its own, 0 before a registration.
      {"stacker star threshold", nodeTypes::dsoStacker,
       [](json::value& s) -> json::value& { return s("quality")("minStars"); }, 0, 0, kFloatMax},
      {"graxpert background smoothing", nodeTypes::graxpertBackground,
       [](json::value& s) -> json::value& { return s("smoothing"); }, 0, 0, 1},
      {"graxpert denoise strength", nodeTypes::graxpertDenoise,
       [](json::value& s) -> json::value& { return s("strength"); }, 0, 0, 1},
      {"graxpert deconvolution strength", nodeTypes::graxpertDeconvolution,
       [](json::value& s) -> json::value& { return s("strength"); }, 0, 0, 1},
      {"graxpert deconvolution fwhm", nodeTypes::graxpertDeconvolution,
       [](json::value& s) -> json::value& { return s("fwhm"); }, 0, 0, 10},
  };
  const struct {
    const char* name;
    json::value value;
    // A pointer to a Row member: it picks the default, the low end or the high end as the expected
    // value for this case.
    float Row::*expected;
  } cases[] = {
      {"missing", json::value(), &Row::fallback},
      {"a string", json::value("0.5"), &Row::fallback},
      {"NaN", json::value(std::numeric_limits<double>::quiet_NaN()), &Row::fallback},
      {"infinity", json::value(kInf), &Row::fallback},
      {"minus infinity", json::value(-kInf), &Row::fallback},
      {"1e300", json::value(1e300), &Row::high},
      {"-1e300", json::value(-1e300), &Row::low},
  };
  for (const Row& row : rows) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(row.name) + ", " + c.name);
      // A new node for each case, so an earlier case's value cannot carry over.
      const std::unique_ptr<Node> node = factory_.create(row.type);
      ASSERT_TRUE(node);
      // Starting from the node's own written settings keeps every other member valid, so only the
      // damaged one changes.
      json::value settings = node->writeSettings();
      row.at(settings) = c.value;
      node->readSettings(settings);
      json::value written = node->writeSettings();
      // Compared as float because the rows hold floats. For example, "hdr clip" with 1e300 must
      // come back as 1, and "stretch midtone" with -1e300 as -kFloatMax.
      EXPECT_EQ(static_cast<float>(row.at(written).as_double()), row.*c.expected);
    }
  }
}

}  // namespace
}  // namespace kelvo
