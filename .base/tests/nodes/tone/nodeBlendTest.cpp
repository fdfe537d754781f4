// The Blend node: exact values of the six modes, the ladder of pass-through cases with
// its status, skipped work, the base frame's metadata on the output, and settings.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/tone/nodeBlend.h"
#include "nodeTestKit.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::imageFrame;

// Base values include 0 and 2 and the overlay's alphas vary. The expected tables therefore show
// that results are not clamped and that the output alpha always comes from the base.
class NodeBlendTest : public ::testing::Test {
protected:
  // 2 x 2 images whose blends are exact in floats.
  const std::vector<float> base = {0.5f, 0.25f, 1, 1,     0, 0.75f, 2, 0.5f,
                                   0.125f, 1, 0.5f, 1,    0.75f, 0.5f, 0, 1};
  const std::vector<float> overlay = {0.25f, 0.5f, 0, 0.25f,   0.5f, 0.25f, 0.5f, 1,
                                      0.5f, 0.5f, 0.75f, 0,    0.25f, 1, 0.125f, 1};

  // The default arguments wire the exact 2 x 2 images. Any other size wires zero-filled images,
  // and an overlay height different from baseSize makes the two input sizes differ.
  void wire(int baseSize = 2, int overlayHeight = 2) {
    Frame b = baseSize == 2 ? imageFrame(gpu, 2, 2, base, 0x111, ImageDomain::nonlinear)
                            : imageFrame(gpu, baseSize, baseSize, std::vector<float>(4u * baseSize * baseSize), 0x111);
    // Metadata set only on the base frame, so the output test can tell that it comes from the
    // base.
    b.name = "m31.fits";
    b.provenance = FrameProvenance::file;
    b.geometry.m[6] = 12;
    b.astrometry.exposureSec = 30;
    b.astrometry.hasExposure = true;
    node.input(0).frame = b;
    node.input(1).frame = overlayHeight == 2 ? imageFrame(gpu, 2, 2, overlay, 0x222)
                                             : imageFrame(gpu, baseSize, overlayHeight,
                                                          std::vector<float>(4u * baseSize * overlayHeight), 0x222);
  }

  const Frame& out() { return node.output(0).frame; }

  GpuContext& gpu = test::gpu();
  NodeBlend node{gpu};
};

TEST_F(NodeBlendTest, SixModesGiveExactValues) {
  wire();
  struct Case {
    NodeBlend::Mode mode;
    std::vector<float> rgb;  // four pixels' colors; alpha is the base's
  };
  // First pixel: base (0.5, 0.25, 1), overlay (0.25, 0.5, 0). Screen is 1 - (1-a)(1-b), which
  // gives 0.625, 0.625, 1. Difference is |a - b|, which gives 0.25, 0.25, 1. The base's 2 in the
  // second pixel gives add 2.5 and screen 1.5.
  const Case cases[] = {
      {NodeBlend::add, {0.75f, 0.75f, 1, 0.5f, 1, 2.5f, 0.625f, 1.5f, 1.25f, 1, 1.5f, 0.125f}},
      {NodeBlend::screen, {0.625f, 0.625f, 1, 0.5f, 0.8125f, 1.5f, 0.5625f, 1, 0.875f, 0.8125f, 1, 0.125f}},
      {NodeBlend::multiply, {0.125f, 0.125f, 0, 0, 0.1875f, 1, 0.0625f, 0.5f, 0.375f, 0.1875f, 0.5f, 0}},
      {NodeBlend::lighten, {0.5f, 0.5f, 1, 0.5f, 0.75f, 2, 0.5f, 1, 0.75f, 0.75f, 1, 0.125f}},
      {NodeBlend::darken, {0.25f, 0.25f, 0, 0, 0.25f, 0.5f, 0.125f, 0.5f, 0.5f, 0.25f, 0.5f, 0}},
      {NodeBlend::difference, {0.25f, 0.25f, 1, 0.5f, 0.5f, 1.5f, 0.375f, 0.5f, 0.25f, 0.5f, 0.5f, 0.125f}},
  };
  for (const Case& c : cases) {
    node.setMode(c.mode);
    node.evaluate();
    std::vector<float> want;
    // Rebuilds full RGBA rows: three colour values from the case followed by the base pixel's
    // alpha.
    for (size_t p = 0; p < 4; ++p) {
      want.insert(want.end(), c.rgb.begin() + 3 * p, c.rgb.begin() + 3 * p + 3);
      want.push_back(base[4 * p + 3]);
    }
    EXPECT_EQ(test::outputPixels(node), want) << NodeBlend::modeId(c.mode);
  }
}

TEST_F(NodeBlendTest, TheDecisionLadderPassesOneInputThroughWithItsStatus) {
  wire();
  const Frame baseFrame = node.input(0).frame;
  const Frame overlayFrame = node.input(1).frame;
  // A pass-through has the frame's hash and image, and no work image allocated.
  auto shows = [&](const Frame& f) {
    return out().hash == f.hash && out().image.image() == f.image.image() && !node.workImage();
  };

  // The rungs are checked in order: disabled gives base, no overlay gives base, no base gives
  // overlay, neither gives an empty frame with hash 0, different sizes give base plus a status
  // message, and matching inputs give the blend.
  node.enabled = false;
  node.evaluate();
  EXPECT_TRUE(shows(baseFrame)) << "disabled";
  EXPECT_EQ(node.output(0).domains, ImageDomain::nonlinear);
  node.enabled = true;

  node.input(1).frame = Frame{};
  node.evaluate();
  EXPECT_TRUE(shows(baseFrame)) << "no overlay";

  node.input(0).frame = Frame{};
  node.input(1).frame = overlayFrame;
  node.evaluate();
  EXPECT_TRUE(shows(overlayFrame)) << "no base";
  EXPECT_EQ(node.viewportStatus(), "");

  node.input(1).frame = Frame{};
  node.evaluate();
  EXPECT_EQ(out().hash, 0u) << "neither";
  EXPECT_FALSE(out().image);

  // The base is 100 x 100 and the overlay 100 x 101.
  wire(100, 101);
  node.evaluate();
  EXPECT_TRUE(shows(node.input(0).frame)) << "sizes differ";
  EXPECT_EQ(node.viewportStatus(), "Inputs must have the same size");

  wire();
  node.evaluate();
  EXPECT_EQ(node.viewportStatus(), "");
  // The blended hash is derived from both input hashes.
  EXPECT_EQ(out().hash, node.resultHash(0x111, 0x222));
  EXPECT_TRUE(node.workImage());
}

TEST_F(NodeBlendTest, UnchangedInputsAndModeSkipTheWorkAChangedModeRehashes) {
  wire();
  test::SubmitCounter submits(gpu);
  node.evaluate();
  const uint64_t first = out().hash;
  EXPECT_GT(submits.take(), 0);
  node.evaluate();
  EXPECT_EQ(submits.take(), 0);
  node.setMode(NodeBlend::difference);
  // Taking the flag here does not stop the rerun: evaluate still sees the new mode through the
  // hash.
  EXPECT_TRUE(node.takeParametersDirty());
  node.evaluate();
  EXPECT_NE(out().hash, first);
  EXPECT_GT(submits.take(), 0);
}

TEST_F(NodeBlendTest, TheOutputIsTheBaseFrameWithTheBlendedPixels) {
  wire();
  node.evaluate();
  EXPECT_EQ(out().name, "m31.fits");
  EXPECT_EQ(out().provenance, FrameProvenance::file);
  EXPECT_EQ(out().geometry.m[6], 12.0f);
  EXPECT_TRUE(out().astrometry.hasExposure);
  EXPECT_EQ(out().astrometry.exposureSec, 30.0);
  EXPECT_EQ(out().domain, ImageDomain::nonlinear);
  EXPECT_EQ(node.output(0).domains, ImageDomain::nonlinear);
  EXPECT_EQ(out().image.image(), node.workImage().image());
}

// An integer mode out of range clamps to the nearest end: 9 gives difference, -3 gives add. modeId
// maps out-of-range values to "add".
TEST_F(NodeBlendTest, ModesAndSettings) {
  node.setMode(9);
  EXPECT_EQ(node.mode(), NodeBlend::difference);
  node.setMode(-3);
  EXPECT_EQ(node.mode(), NodeBlend::add);
  EXPECT_STREQ(NodeBlend::modeId(7), "add");
  EXPECT_STREQ(NodeBlend::modeId(-1), "add");
  EXPECT_STREQ(NodeBlend::modeLabel(4), "Darken");
  node.takeParametersDirty();

  json::value settings(json::type::object);
  settings("mode") = "difference";
  node.readSettings(settings);
  EXPECT_EQ(node.mode(), NodeBlend::difference);
  // The mode changed from add to difference here, yet the dirty flag stays lowered.
  EXPECT_FALSE(node.takeParametersDirty());
  EXPECT_EQ(node.writeSettings(), settings);

  for (int mode = 0; mode < NodeBlend::kModes; ++mode)
    EXPECT_EQ(NodeBlend::parseMode(NodeBlend::modeId(mode)), mode);

  // Mode names are matched case-sensitively and must be strings. A missing key and a null value
  // both fail, and a failed read leaves the mode as it was.
  settings("mode") = "Difference";
  EXPECT_EQ(errorOf([&] { node.readSettings(settings); }), "unknown blend mode");
  settings("mode") = 5;
  EXPECT_EQ(errorOf([&] { node.readSettings(settings); }), "unknown blend mode");
  EXPECT_EQ(errorOf([&] { node.readSettings(json::value(json::type::object)); }), "unknown blend mode");
  EXPECT_EQ(errorOf([&] { node.readSettings(json::value()); }), "blend settings must be an object");
  EXPECT_EQ(node.mode(), NodeBlend::difference);
}

}  // namespace
}  // namespace kelvo
