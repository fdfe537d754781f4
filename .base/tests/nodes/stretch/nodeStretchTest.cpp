// The Stretch node inside a graph: its pass against the host curves, hash skipping,
// pass-through, the automatic fit on synthetic skies, its setters and its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyzers/backgroundMeasure.h"
#include "common/contentHash.h"
#include "common/json.h"
#include "fileIO/frameLoader.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/stretch/nodeStretch.h"
#include "nodes/nodeTypeIds.h"
#include "stretch/stretchTone.h"
#include "noisySky.h"
#include "requireInput.h"
#include "testData.h"
#include "nodeTestKit.h"
#include "testNodes.h"

namespace kelvo {
namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

// A sky of Gaussian noise around a level (equal in every color), alpha 1.
std::vector<float> noiseSky(int width, int height, float level, float sigma, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(level, sigma);
  std::vector<float> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = noise(random);
    pixels[i + 3] = 1;
  }
  return pixels;
}

// The message of the standard runtime error the settings readers throw.
std::string settingsErrorOf(NodeStretch& node, const json::value& settings) {
  try {
    node.readSettings(settings);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

class NodeStretchTest : public ::testing::Test {
protected:
  NodeStretchTest() {
    source = static_cast<test::SourceNode*>(graph.addNode(std::make_unique<test::SourceNode>(test::kCountingType), "source-00000001"));
    stretch = static_cast<NodeStretch*>(graph.addNode(std::make_unique<NodeStretch>(gpu), "stretch-00000001"));
    graph.connect(source->output(0), stretch->input(0));
  }

  ImageRef upload(const std::vector<float>& pixels, int width, int height) {
    ImageRef image = gpu.images().acquireRef("test.sky", width, height, kRGBA);
    image->upload(pixels.data());
    return image;
  }

  std::vector<float> result() {
    graph.evaluate(*stretch);
    const Frame& out = stretch->output(0).frame;
    if (!out.image) return {};
    return test::readBack(*out.image);
  }

  GpuContext& gpu = test::gpu();
  Graph graph;
  test::SourceNode* source = nullptr;
  NodeStretch* stretch = nullptr;
};

TEST_F(NodeStretchTest, ANewNodeIsTheIdentityAndOutputsANonlinearFrame) {
  const int w = 21, h = 13;
  std::vector<float> pixels = noiseSky(w, h, 0.5f, 0.4f, 1);
  source->publish(upload(pixels, w, h));
  const std::vector<float> got = result();
  ASSERT_EQ(got.size(), pixels.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], i % 4 == 3 ? pixels[i] : std::clamp(pixels[i], 0.0f, 1.0f)) << i;
  const Frame& out = stretch->output(0).frame;
  EXPECT_EQ(out.domain, ImageDomain::nonlinear);
  EXPECT_EQ(stretch->output(0).domains, ImageDomain::nonlinear);
  EXPECT_EQ(out.name, "sky.fit");  // the rest of the frame travels along
  EXPECT_NE(out.hash, source->output(0).frame.hash);
}

// The node hands the pass its parameters: each mode through the node against the
// host's mapping.
// A float frame in ADU (280 to 1000) through a new node: the identity on the frame's
// range, a ramp from black to white, not white everywhere.
TEST_F(NodeStretchTest, ANewNodeStretchesAFrameInAduOnItsRange) {
  const int w = 19, h = 11;
  std::vector<float> pixels(size_t(w) * h * 4);
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    pixels[p * 4] = pixels[p * 4 + 1] = pixels[p * 4 + 2] = 280.0f + 720.0f * float(p) / float(w * h - 1);
    pixels[p * 4 + 3] = 1;
  }
  source->publish(upload(pixels, w, h));
  const std::vector<float> got = result();
  ASSERT_EQ(got.size(), pixels.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], i % 4 == 3 ? 1.0f : (pixels[i] - 280) / 720, 1e-6f) << i;
}

// A project saved while the points applied to the frame's own values (no "points" in
// its settings, MTF points in ADU): reopened, it keeps its output on a frame in ADU, keeps that
// meaning through a save, and its next Auto puts every curve's points on the unit scale.
TEST_F(NodeStretchTest, AStretchStoredOnTheFramesValuesKeepsItsOutput) {
  json::value stored;
  ASSERT_TRUE(stored.from_string(R"({"format": "kelvo.graph", "version": 4, "pan": [0, 0], "links": [],
      "nodes": [{"id": "stretch-00000002", "type": "stretch", "version": 2, "enabled": true,
                 "position": [200, 40],
                 "params": {"mode": "mtf", "mtf": {"black": 300, "midtone": 0.25, "white": 900},
                            "asinh": {"stretch": 50, "black": 280, "midtone": 0.5, "white": 1000},
                            "ghs": {"black": 280, "white": 1000, "stretch": 1, "local": 5, "symmetry": 0,
                                    "lowProtect": 0, "highProtect": 1}}}]})"));
  const auto reopen = [](const json::value& doc) {
    return Graph::readDocument(doc, [](const std::string& type) -> std::unique_ptr<Node> {
      if (type != nodeTypes::stretch) return nullptr;
      return std::make_unique<NodeStretch>(test::gpu());
    }, false);
  };
  std::unique_ptr<Graph> project = reopen(stored);
  auto& node = static_cast<NodeStretch&>(*project->nodes()[0]);
  auto& frame = static_cast<test::SourceNode&>(
      *project->addNode(std::make_unique<test::SourceNode>(test::kCountingType), "source-00000002"));
  project->connect(frame.output(0), node.input(0));

  const int w = 17, h = 9;
  std::vector<float> pixels(size_t(w) * h * 4);
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    pixels[p * 4] = pixels[p * 4 + 1] = pixels[p * 4 + 2] = 280.0f + 720.0f * float(p) / float(w * h - 1);
    pixels[p * 4 + 3] = 1;
  }
  frame.publish(upload(pixels, w, h));
  project->evaluate(node);
  ASSERT_TRUE(node.output(0).frame.image);
  const std::vector<float> got = test::readBack(*node.output(0).frame.image);
  const stretch::Tone tone = stretch::toneOf(node.settings());
  ASSERT_EQ(got.size(), pixels.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], i % 4 == 3 ? 1.0f : stretch::response(stretch::normalize(pixels[i], 300, 900), tone), 1e-5f)
        << i;
  EXPECT_GT(got[4 * (w * h / 2)], 0.5f);  // the middle of the ramp, not black

  const json::value saved = project->writeDocument(false);
  EXPECT_EQ(saved("nodes")[0]("params")("points").as_string(), "frame");
  EXPECT_TRUE(static_cast<NodeStretch&>(*reopen(saved)->nodes()[0]).settings().pointsOnFrameValues);

  // Auto on a sky in ADU: the asinh points move by the sky's range too.
  const std::vector<float> sky = noiseSky(256, 192, 600, 20, 3);
  float low = sky[0], high = sky[0];
  for (size_t i = 0; i < sky.size(); i += 4) low = std::min(low, sky[i]), high = std::max(high, sky[i]);
  frame.publish(upload(sky, 256, 192));
  project->evaluate(node);
  ASSERT_TRUE(node.fitAuto());
  EXPECT_FALSE(node.settings().pointsOnFrameValues);
  EXPECT_EQ(node.writeSettings()("points").as_string(), "unit");
  EXPECT_NEAR(node.settings().asinhBlack, (280 - low) / (high - low), 1e-4f);
  EXPECT_NEAR(node.settings().asinhWhite, (1000 - low) / (high - low), 1e-4f);
  EXPECT_LT(node.settings().white, 1.01f);
}

TEST_F(NodeStretchTest, EachModeMatchesTheHostCurve) {
  const int w = 24, h = 18;
  const std::vector<float> pixels = noiseSky(w, h, 0.3f, 0.25f, 2);
  source->publish(upload(pixels, w, h));
  stretch->setLevels(0.05f, 0.2f, 0.9f);
  stretch->setAsinhLevels(0.02f, 0.4f, 0.8f);
  stretch->setStrengthPercent(60);
  stretch->setGhsLevels(0.01f, 0.95f);
  stretch->setGhsStretch(7);
  stretch->setGhsLocal(3);
  stretch->setGhsHighProtect(0.9f);
  stretch->setGhsSymmetry(0.2f);
  stretch->setGhsLowProtect(0.05f);
  for (const int mode : {stretch::kModeMtf, stretch::kModeAsinh, stretch::kModeGhs}) {
    SCOPED_TRACE(mode);
    stretch->setMode(mode);
    const std::vector<float> got = result();
    const stretch::Tone tone = stretch::toneOf(stretch->settings());
    ASSERT_EQ(got.size(), pixels.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], i % 4 == 3 ? pixels[i] : stretch::map(pixels[i], tone), 1e-5f) << i;
  }
}

TEST_F(NodeStretchTest, UnchangedParametersRunNoPassAndAnyParameterCounts) {
  const int w = 17, h = 9;
  source->publish(upload(noiseSky(w, h, 0.4f, 0.1f, 3), w, h));
  result();
  const uint64_t first = stretch->output(0).frame.hash;
  Image& work = *stretch->output(0).frame.image;
  // Marks the work image: a pass would overwrite the mark.
  const std::vector<float> mark(size_t(w) * h * 4, 7.0f);
  work.upload(mark.data());

  EXPECT_EQ(result(), mark);
  EXPECT_EQ(stretch->output(0).frame.hash, first);

  stretch->setGhsLocal(2);  // a parameter of another mode
  const std::vector<float> again = result();
  EXPECT_NE(stretch->output(0).frame.hash, first);
  EXPECT_NE(again, mark);
  EXPECT_EQ(stretch->output(0).frame.image.image(), &work);  // the work image is kept
}

TEST_F(NodeStretchTest, PassThroughHoldsNoWorkImage) {
  const int w = 19, h = 11;  // a size no other test uses
  source->publish(upload(noiseSky(w, h, 0.4f, 0.1f, 4), w, h));
  result();
  const int32_t sourceUses = 2;  // the source's reference and its output frame
  EXPECT_GT(test::poolUses(gpu, w, h), sourceUses + 1);  // plus the link copy and the work image

  stretch->setEnabled(false);
  graph.evaluate(*stretch);
  const Frame& out = stretch->output(0).frame;
  EXPECT_EQ(out.image.image(), source->output(0).frame.image.image());
  EXPECT_EQ(out.hash, source->output(0).frame.hash);
  EXPECT_EQ(out.domain, ImageDomain::linear);
  EXPECT_EQ(stretch->output(0).domains, ImageDomain::linear);
  // Source, its output, the link's copy and the passed-through output: no work image.
  EXPECT_EQ(test::poolUses(gpu, w, h), sourceUses + 2);

  graph.disconnect(stretch->input(0));
  graph.evaluate(*stretch);
  EXPECT_FALSE(stretch->output(0).frame.image);
  EXPECT_EQ(stretch->output(0).frame.hash, 0u);
  EXPECT_EQ(stretch->output(0).domains, ImageDomain::either);
}

// What the result shows at an input level: the output of the input pixel nearest to it
// (red channel; the curve is monotonic and the noise samples the levels densely).
float outputAt(float level, const std::vector<float>& input, const std::vector<float>& output) {
  size_t best = 0;
  for (size_t i = 0; i < input.size(); i += 4)
    if (std::fabs(input[i] - level) < std::fabs(input[best] - level)) best = i;
  return output[best];
}

// A sky with stars: MTF brings the measured background to 0.25; GHS brings its
// symmetry point to 0.18, and the background, which on such a sky lies below the
// lowest symmetry point the fit takes (0.025 of the range), between 0.01 and that.
TEST_F(NodeStretchTest, AutoBringsASkyToEachCurvesTarget) {
  const int w = test::kSkyWidth, h = test::kSkyHeight;
  const std::vector<float> sky = test::noisySky({"grey", 0.1f, 0.1f, 0.1f, 0.01f}, 5);
  source->publish(upload(sky, w, h));
  result();
  const BackgroundStats background = BackgroundMeasure(gpu).measure(*source->output(0).frame.image);
  ASSERT_TRUE(background.ok);

  stretch->setMode(stretch::kModeMtf);
  stretch->takeParametersDirty();
  stretch->autoStretch();
  EXPECT_TRUE(stretch->takeParametersDirty());
  std::vector<float> out = result();
  EXPECT_NEAR(outputAt(background.level, sky, out), 0.25f, 0.01f);
  const stretch::Settings& s = stretch->settings();
  EXPECT_GE(s.white, 0.1f);
  EXPECT_LE(s.white, 1.0f);

  stretch->setMode(stretch::kModeGhs);
  stretch->autoStretch();
  out = result();
  const float symmetry = s.ghsBlack + s.ghsSymmetry * (s.ghsWhite - s.ghsBlack);
  EXPECT_NEAR(outputAt(symmetry, sky, out), 0.18f, 0.01f);
  const float atBackground = outputAt(background.level, sky, out);
  EXPECT_GE(atBackground, 0.01f);
  EXPECT_LE(atBackground, 0.18f);
  EXPECT_EQ(s.ghsLowProtect, 0.0f);
  EXPECT_EQ(s.ghsLocal, 4.0f);
  EXPECT_GE(s.ghsHighProtect, 0.85f);
  // The fit's images went back to the pool: left are the source's image with its
  // output and the link's copy, and the work image with the output that shows it.
  EXPECT_EQ(test::poolUses(gpu, w, h), 5);
}

// The fit's single-channel images (the input's range, the luminance, the channel
// maxima) are measured one after the other: one image of the frame's size serves them
// all, so a fit on a 24-megapixel frame makes one 96 MB image, not two.
TEST_F(NodeStretchTest, AutoMeasuresInOneSingleChannelImage) {
  const int w = 97, h = 61;  // a size no other test leaves in the pool
  auto singleChannelSlots = [&] {
    const auto slots = gpu.images().slots();
    return std::count_if(slots.begin(), slots.end(), [&](const ImagePool::SlotInfo& slot) {
      return slot.width == w && slot.height == h && slot.format == VK_FORMAT_R32_SFLOAT;
    });
  };
  const auto before = singleChannelSlots();
  source->publish(upload(noiseSky(w, h, 0.1f, 0.01f, 3), w, h));
  result();
  stretch->fitAuto(1);  // a plain noise sky is refused, after it was measured
  EXPECT_EQ(singleChannelSlots() - before, 1);
}

// Skies with stars and a known background, in the unit range, with a color cast and
// in ADU (a 16-bit sky of 290 with saturated stars): the sky's luminance comes out where
// each curve's fit puts the background. MTF: a quarter. GHS: the symmetry point at 0.18
// and the sky below it, though not black. Asinh, which aims at 0.04 and softens its
// factor: not black. A color cast is kept, so the colors of its sky spread around
// that level; their mean, the level the fit works from, is stretched by the host curve
// the pass matches.
TEST_F(NodeStretchTest, AutoPutsTheSkyMedianAtEachCurvesTarget) {
  const test::NoisySky skies[] = {
      {"linear", 0.05f, 0.05f, 0.05f, 0.002f},
      {"color cast", 0.06f, 0.05f, 0.035f, 0.002f},
      {"float ADU", 0.0044f, 0.0044f, 0.0044f, 1.5e-4f, 0, 65535},
  };
  const struct {
    int32_t mode;
    float low, high;
  } targets[] = {{stretch::kModeMtf, 0.22f, 0.28f}, {stretch::kModeAsinh, 0.002f, 0.1f},
                 {stretch::kModeGhs, 0.002f, 0.18f}};
  for (const test::NoisySky& sky : skies) {
    const int w = test::kSkyWidth, h = test::kSkyHeight;
    const std::vector<float> input = test::noisySky(sky, 9);
    source->publish(upload(input, w, h));
    result();  // the new sky reaches the node's input
    for (const auto& target : targets) {
      SCOPED_TRACE(testing::Message() << sky.what << " mode " << target.mode);
      stretch->setMode(target.mode);
      stretch->autoStretch();
      const std::vector<float> out = result();
      ASSERT_FALSE(out.empty());
      const stretch::Settings& s = stretch->settings();
      const float median = sky.red == sky.blue ? test::greyMedian(out)
                                               : stretch::map(test::greyMedian(input), stretch::toneOf(s));
      EXPECT_GE(median, target.low);
      EXPECT_LE(median, target.high);
      EXPECT_LT(stretch::blackOf(s), stretch::whiteOf(s));
      if (target.mode == stretch::kModeGhs) {
        const float symmetry = s.ghsBlack + s.ghsSymmetry * (s.ghsWhite - s.ghsBlack);
        EXPECT_NEAR(stretch::map(symmetry, stretch::toneOf(s)), 0.18f, 0.01f);
      }
    }
  }
}

// MTF Auto on skies whose background wanders over the frame (a gradient doubling it,
// vignetting taking 40 % of it in the corners): the whole image's median between 0.15
// and 0.35, no more than 3 % of it white. Black points set from the pixel noise alone
// left the brighter side near white.
TEST_F(NodeStretchTest, AutoKeepsSkiesThatWanderBelowWhite) {
  test::NoisySky gradient{"gradient", 0.05f, 0.05f, 0.05f, 0.002f};
  gradient.gradient = 1;
  test::NoisySky vignetting{"vignetting", 0.1f, 0.1f, 0.1f, 0.002f};
  vignetting.vignetting = 0.4f;
  const int w = 512, h = 384;
  for (const test::NoisySky& sky : {gradient, vignetting}) {
    SCOPED_TRACE(sky.what);
    source->publish(upload(test::noisySky(sky, 8, w, h), w, h));
    result();
    stretch->autoStretch();
    const std::vector<float> out = result();
    ASSERT_FALSE(out.empty());
    const float median = test::greyMedian(out);
    EXPECT_GE(median, 0.15f);
    EXPECT_LE(median, 0.35f);
    EXPECT_LE(test::greyShareAtLeast(out, 0.95f), 0.03f);
  }
}

// Every fitted parameter of the three curves, in one list.
std::vector<float> fittedValues(const stretch::Settings& s) {
  return {s.black,       s.midtone,      s.white,     s.asinhStretch, s.asinhBlack,    s.asinhWhite,
          s.asinhMidtone, s.ghsBlack,    s.ghsWhite,  s.ghsStretch,   s.ghsLocal,      s.ghsSymmetry,
          s.ghsLowProtect, s.ghsHighProtect};
}

// Auto measured from every third pixel of every third row, the step a 24-megapixel
// frame gets, fits each curve within 1e-3 (relative above 1: ADU points and factors)
// of the fit from every pixel, on large skies and on real frames: a Hubble exposure
// (crowded, saturated, cosmic rays) and a demosaiced camera raw.
TEST_F(NodeStretchTest, AutoFromASampleFitsAsTheWholeImageDoes) {
  constexpr int kStep = 3;
  ASSERT_EQ(NodeStretch::autoSampleStep(6000, 4000), kStep);
  ASSERT_EQ(NodeStretch::autoSampleStep(2048, 2048), 1);
  struct Input {
    std::string what;
    ImageRef image;
  };
  std::vector<Input> inputs;
  const int w = 4096, h = 2048;
  for (const test::NoisySky& sky : {test::NoisySky{"linear", 0.05f, 0.05f, 0.05f, 0.002f},
                                    test::NoisySky{"color cast", 0.06f, 0.05f, 0.035f, 0.002f},
                                    test::NoisySky{"float ADU", 0.0044f, 0.0044f, 0.0044f, 1.5e-4f, 0, 65535}})
    inputs.push_back({sky.what, upload(test::noisySky(sky, 12, w, h), w, h)});
  FrameLoader loader(gpu);
  for (const char* file : {"python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits",
                           "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"}) {
    const std::filesystem::path path = test::testDataFile(file);
    REQUIRE_INPUT(std::filesystem::exists(path), file);
    LoadedFrame frame = loader.loadPath(path.string(), FrameLoad::Demosaic, nullptr, nullptr);
    // The loader reuses its image: keep a copy of each frame.
    ImageRef kept = gpu.images().acquireRef("test.frame", frame.width, frame.height, kRGBA);
    kept->upload(test::readBack(*frame.image).data());
    inputs.push_back({path.filename().string(), std::move(kept)});
  }
  for (Input& input : inputs) {
    source->publish(input.image);
    result();
    for (const int32_t mode : {stretch::kModeMtf, stretch::kModeAsinh, stretch::kModeGhs}) {
      SCOPED_TRACE(testing::Message() << input.what << " mode " << mode);
      stretch->setMode(mode);
      ASSERT_TRUE(stretch->fitAuto(1));
      const std::vector<float> whole = fittedValues(stretch->settings());
      ASSERT_TRUE(stretch->fitAuto(kStep));
      const std::vector<float> sampled = fittedValues(stretch->settings());
      for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_NEAR(sampled[i], whole[i], 1e-3f * std::max(1.0f, std::fabs(whole[i]))) << "value " << i;
    }
  }
}

TEST_F(NodeStretchTest, AutoOnAFlatImageWarnsAndChangesNothing) {
  const int w = 64, h = 48;
  source->publish(upload(noiseSky(w, h, 0.3f, 0.0f, 6), w, h));
  stretch->setMode(stretch::kModeGhs);
  result();
  const json::value before = stretch->writeSettings();
  stretch->takeParametersDirty();
  test::LogCapture log;
  stretch->autoStretch();
  EXPECT_FALSE(stretch->takeParametersDirty());
  EXPECT_EQ(stretch->writeSettings(), before);
  EXPECT_EQ(log.count("[stretch] auto skipped: range="), 1) << log.text();
}

TEST_F(NodeStretchTest, AutoWithoutInputWaitsForTheNextEvaluationWithOne) {
  stretch->takeParametersDirty();
  stretch->autoStretch();
  EXPECT_TRUE(stretch->autoPending());
  EXPECT_TRUE(stretch->takeParametersDirty());
  graph.evaluate(*stretch);  // still no input: the request is dropped
  EXPECT_FALSE(stretch->autoPending());

  const int w = 160, h = 120;
  source->publish(upload(noiseSky(w, h, 0.1f, 0.01f, 7), w, h));
  graph.evaluate(*stretch);
  EXPECT_EQ(stretch->settings().midtone, 0.5f);
  stretch->autoStretch();  // an input now: fitted at once
  EXPECT_FALSE(stretch->autoPending());
  EXPECT_NE(stretch->settings().midtone, 0.5f);

  // Asked before the input arrives, fitted by the evaluation that brings it.
  NodeStretch other(gpu);
  other.autoStretch();
  other.input(0).frame = source->output(0).frame;
  other.evaluate();
  EXPECT_FALSE(other.autoPending());
  EXPECT_NE(other.settings().midtone, 0.5f);
  EXPECT_EQ(other.output(0).frame.hash, [&] {
    NodeStretch same(gpu);
    same.readSettings(other.writeSettings());
    same.input(0).frame = source->output(0).frame;
    same.evaluate();
    return same.output(0).frame.hash;
  }());  // the pass already used the fitted parameters
}

TEST_F(NodeStretchTest, AutoPendingOnADisabledNodeIsDropped) {
  const int w = 40, h = 30;
  source->publish(upload(noiseSky(w, h, 0.1f, 0.01f, 8), w, h));
  graph.evaluate(*source);
  NodeStretch other(gpu);
  other.autoStretch();
  other.enabled = false;
  other.input(0).frame = source->output(0).frame;
  other.evaluate();
  EXPECT_FALSE(other.autoPending());
  EXPECT_EQ(other.settings().midtone, 0.5f);
}

TEST(NodeStretch, SettersClampAndMarkOnlyChanges) {
  NodeStretch node(test::gpu());
  EXPECT_STREQ(node.typeId(), nodeTypes::stretch);
  EXPECT_STREQ(node.typeName(), "Stretch");
  EXPECT_EQ(node.settingsVersion(), 2);
  EXPECT_EQ(node.viewWidth(), 120);
  node.takeParametersDirty();

  node.setMode(7);
  EXPECT_EQ(node.mode(), stretch::kModeMtf);
  EXPECT_FALSE(node.takeParametersDirty());
  node.setMode(2);
  EXPECT_EQ(node.mode(), stretch::kModeGhs);
  EXPECT_TRUE(node.takeParametersDirty());

  node.setLevels(0, 0.5f, 1);  // the defaults
  EXPECT_FALSE(node.takeParametersDirty());
  node.setLevels(-3, 2, 0.5f);  // stored as given
  EXPECT_TRUE(node.takeParametersDirty());
  EXPECT_EQ(node.settings().black, -3.0f);
  EXPECT_EQ(node.settings().midtone, 2.0f);

  node.setStrengthPercent(100);
  EXPECT_NEAR(node.settings().asinhStretch, 5000.0f, 0.01f);
  node.setStrengthPercent(0);
  EXPECT_EQ(node.settings().asinhStretch, 1.0f);

  node.setGhsStretch(25);
  EXPECT_EQ(node.settings().ghsStretch, 20.0f);
  node.setGhsLocal(-9);
  EXPECT_EQ(node.settings().ghsLocal, -5.0f);

  node.setGhsHighProtect(0.8f);
  node.setGhsSymmetry(0.3f);
  node.setGhsLowProtect(0.1f);
  node.setGhsSymmetry(0.9f);
  EXPECT_EQ(node.settings().ghsSymmetry, 0.8f);
  node.setGhsSymmetry(0.3f);
  node.setGhsHighProtect(0.2f);
  EXPECT_EQ(node.settings().ghsHighProtect, 0.3f);
  node.setGhsLowProtect(0.5f);
  EXPECT_EQ(node.settings().ghsLowProtect, 0.3f);
  node.setGhsLowProtect(-1);
  EXPECT_EQ(node.settings().ghsLowProtect, 0.0f);

  node.takeParametersDirty();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  node.setGhsStretch(nan);
  node.setLevels(nan, 0.5f, 1);
  EXPECT_FALSE(node.takeParametersDirty());
  EXPECT_EQ(node.settings().ghsStretch, 20.0f);
}

TEST(NodeStretch, SettingsRoundTripInTheirOrder) {
  NodeStretch node(test::gpu());
  node.setMode(stretch::kModeAsinh);
  node.setLevels(0.01f, 0.2f, 0.9f);
  node.setAsinhLevels(0.02f, 0.3f, 0.8f);
  node.setGhsLevels(0.03f, 0.7f);
  node.setGhsSymmetry(0.4f);
  const json::value written = node.writeSettings();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "mtf", "asinh", "ghs", "points"}));
  keys.clear();
  for (const auto& [key, value] : written("ghs").object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"black", "white", "stretch", "local", "symmetry", "lowProtect",
                                            "highProtect"}));
  EXPECT_EQ(written("mode").as_string(), "asinh");
  EXPECT_EQ(written("asinh")("stretch").get_type(), json::type::float64);

  NodeStretch copy(test::gpu());
  copy.takeParametersDirty();
  copy.readSettings(written);
  EXPECT_FALSE(copy.takeParametersDirty());
  EXPECT_EQ(copy.writeSettings(), written);
  EXPECT_EQ(copy.mode(), stretch::kModeAsinh);
  EXPECT_EQ(copy.settings().ghsSymmetry, 0.4f);
}

TEST(NodeStretch, SettingsRefuseWhatTheyCannotRead) {
  NodeStretch node(test::gpu());
  json::value good = node.writeSettings();
  struct Case {
    const char* what;
    json::value settings;
    const char* error;
  };
  json::value upperMode = good;
  upperMode("mode") = "MTF";
  json::value noMode = good;
  noMode("mode") = 2;
  json::value noGhs(json::type::object);
  noGhs("mode") = "mtf";
  noGhs("mtf") = good("mtf");
  noGhs("asinh") = good("asinh");
  json::value ghsNotObject = good;
  ghsNotObject("ghs") = 1;
  const Case cases[] = {
      {"null", json::value(), "stretch settings are invalid"},
      {"array", json::value(json::type::array), "stretch settings are invalid"},
      {"no ghs", noGhs, "stretch settings are invalid"},
      {"ghs a number", ghsNotObject, "stretch settings are invalid"},
      {"mode in capitals", upperMode, "unknown stretch mode"},
      {"mode a number", noMode, "unknown stretch mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(settingsErrorOf(node, c.settings), c.error);
  }
}

}  // namespace
}  // namespace kelvo
