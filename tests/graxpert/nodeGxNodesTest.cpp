// The three GraXpert nodes on the tiny models: each run wired to its model, their
// settings and refusals, the deconvolution's target, FWHM and "Auto FWHM", and the
// record of each restored by the base without running a model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/frameAstrometry.h"
#include "gpu/hostImage.h"
#include "graxpert/gxCacheRecord.h"
#include "graxpert/nodeGxBackground.h"
#include "graxpert/nodeGxDeconvolution.h"
#include "graxpert/nodeGxDenoise.h"
#include "gxNodeBench.h"
#include "gxTestSupport.h"
#include "logCapture.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "testData.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/nodeCard.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A quiet NaN passed as a numeric setting, to check that readSettings stores zero instead of a
// value that is not a number.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Returns the message of the std::runtime_error that readSettings throws for these settings, or
// "(no error)" when it returns normally; any other exception type escapes and fails the test.
std::string readError(NodeGraxpert& node, const json::value& settings) {
  try {
    node.readSettings(settings);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds a JSON object by assigning each pair through v(key), in the order given, so tests can
// write expected settings inline.
json::value object(std::initializer_list<std::pair<const char*, json::value>> members) {
  json::value v(json::type::object);
  for (const auto& [key, value] : members) v(key) = value;
  return v;
}

// The first control of type T on the card `node` builds in `box` that `matches`.
template <class T>
T* cardControl(Node& node, ui::View& box, const std::function<bool(const T&)>& matches = {}) {
  // The card is taken to be the last child that buildView left in box; an empty box, or a last
  // child that is not a NodeCard, yields null.
  node.buildView(box);
  auto* card = box.children.empty() ? nullptr : dynamic_cast<ui::NodeCard*>(box.children.back().get());
  if (!card) return nullptr;
  // Only the direct children of the card's body are searched, in order; with no predicate (an
  // empty std::function) the first control of type T wins.
  for (const auto& child : card->body->children) {
    auto* control = dynamic_cast<T*>(child.get());
    if (control && (!matches || matches(*control))) return control;
  }
  return nullptr;
}

class NodeGxNodesTest : public test::GxNodeTest {
protected:
  // Makes the node over the optional cache folder, sets input 0 to a frame built from rgba with
  // the given hash, and evaluates once so the node has seen its input before a test applies or
  // restores; later checks compare output hashes against the default hash 21.
  template <class N>
  std::unique_ptr<N> withInput(int width, int height, const std::vector<float>& rgba, uint64_t hash = 21,
                               const fs::path& cache = {}) {
    auto node = makeNode<N>(cache);
    node->input(0).frame = frameOf(width, height, rgba, hash);
    node->evaluate();
    return node;
  }
};

TEST_F(NodeGxNodesTest, BackgroundRunsTheModelOnTheMap) {
  installModel(gxModelId::background, "identity");
  constexpr int width = 320, height = 240;
  // Alpha stays 1 while the three colour channels ramp with x and y; at x=160, y=120 a channel is
  // 0.2 + 0.05 + 0.025 = 0.275.
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4, 1.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * width + x) * 4 + c] = 0.2f + 0.1f * x / width + 0.05f * y / height;
  auto node = withInput<NodeGxBackground>(width, height, rgba);
  test::LogCapture log;
  applyAndWait(*node);
  EXPECT_EQ(node->viewportStatus(), "");
  // Exactly one background log line for this 320x240 run.
  EXPECT_EQ(log.count("[graxpert] background 320x240 med "), 1);
  const std::vector<float> out = outputPixels(*node);
  ASSERT_EQ(out.size(), rgba.size());
  // The red channel at the centre is the reference: the input rises by about 0.05 across the
  // central half, yet every sampled output there, stepping 7 pixels, must stay within 2e-5 of it,
  // so the gradient has been corrected away.
  const float centre = out[(static_cast<size_t>(height / 2) * width + width / 2) * 4];
  for (int y = height / 4; y < height * 3 / 4; y += 7)
    for (int x = width / 4; x < width * 3 / 4; x += 7)
      ASSERT_NEAR(out[(static_cast<size_t>(y) * width + x) * 4], centre, 2e-5) << x << " " << y;
}

// A model answering with a tensor of another size is refused with a status naming the tensor, and
// the output keeps the input's hash 21, so no result replaced the input.
TEST_F(NodeGxNodesTest, BackgroundRefusesAModelAnsweringWithAnotherSize) {
  installModel(gxModelId::background, "wrong_size");
  auto node = withInput<NodeGxBackground>(250, 250, test::noisyRgba(250, 250, 2));
  applyAndWait(*node);
  EXPECT_EQ(node->viewportStatus(), "GraXpert background returned an unexpected tensor");
  EXPECT_EQ(node->output(0).frame.hash, 21u);
}

TEST_F(NodeGxNodesTest, BackgroundSettings) {
  installModel(gxModelId::background, "identity");
  auto node = makeNode<NodeGxBackground>();
  // The settings a fresh node writes.
  EXPECT_EQ(node->writeSettings(), object({{"correction", "subtraction"}, {"smoothing", 0.5}}));
  // An unknown correction name and a missing correction both throw the same message; a value that
  // is not an object throws another.
  EXPECT_EQ(readError(*node, object({{"correction", "divide"}, {"smoothing", 0.5}})),
            "unknown graxpert background correction");
  EXPECT_EQ(readError(*node, object({{"smoothing", 0.5}})), "unknown graxpert background correction");
  EXPECT_EQ(readError(*node, json::value("division")), "graxpert background settings must be an object");
  ui::View box;
  // The combo is fetched before the read so that its shown index proves the card follows a later
  // readSettings.
  ui::Combo* correction = cardControl<ui::Combo>(*node, box);
  ASSERT_NE(correction, nullptr);
  node->readSettings(object({{"correction", "division"}, {"smoothing", 3}}));
  // "division" is index 1, and smoothing 3 is clamped to 1.0.
  EXPECT_EQ(node->correction(), 1);
  EXPECT_EQ(correction->shownIndex(), 1);  // the card shows what was read
  EXPECT_EQ(node->smoothing(), 1.0f);
  // A smoothing that is not a number would reach the map blur as its sigma.
  node->readSettings(object({{"correction", "subtraction"}, {"smoothing", nan}}));
  // The NaN smoothing reads as 0, and "subtraction" is index 0.
  EXPECT_EQ(node->smoothing(), 0.0f);
  EXPECT_EQ(node->correction(), 0);
}

TEST_F(NodeGxNodesTest, DenoiseWithTheIdentityModelReturnsTheInput) {
  installModel(gxModelId::denoise, "identity");
  const std::vector<float> rgba = test::noisyRgba(200, 300, 8);
  auto node = withInput<NodeGxDenoise>(200, 300, rgba);
  test::LogCapture log;
  applyAndWait(*node);
  EXPECT_EQ(node->viewportStatus(), "");
  // A 200x300 image runs as 2 tiles.
  EXPECT_EQ(log.count("[graxpert] denoise 200x300 tiles 2, "), 1);
  // With the identity model the output matches the input to within 1e-5 relative error.
  EXPECT_LT(test::largestRelativeError(outputPixels(*node), rgba), 1e-5);

  EXPECT_EQ(readError(*node, json::value(1.0)), "graxpert denoise settings must be an object");
  // Strength 2 is clamped to 1; NaN and a string both read as 0 without throwing.
  node->readSettings(object({{"strength", 2}}));
  EXPECT_EQ(node->strength(), 1.0f);
  node->readSettings(object({{"strength", nan}}));
  EXPECT_EQ(node->strength(), 0.0f);
  node->readSettings(object({{"strength", "half"}}));
  EXPECT_EQ(node->strength(), 0.0f);
}

TEST_F(NodeGxNodesTest, DeconvolutionWithTheZeroModelReturnsTheInputAndFollowsItsTarget) {
  installModel(gxModelId::deconvolutionObject, "zero_params_matrix");
  installModel(gxModelId::deconvolutionStars, "zero_params_matrix");
  const std::vector<float> rgba = test::noisyRgba(1000, 700, 9, 0.3f, 0.05f);
  auto node = withInput<NodeGxDeconvolution>(1000, 700, rgba);
  // A new node targets the object model by default.
  EXPECT_EQ(node->modelId(), gxModelId::deconvolutionObject);
  test::LogCapture log;
  applyAndWait(*node);
  EXPECT_EQ(node->viewportStatus(), "");
  EXPECT_EQ(log.count("[graxpert] deconvolution 1000x700 object tiles 6, "), 1);
  // The object run logs the default FWHM 3.50 together with the sigma and strength derived from
  // it.
  EXPECT_EQ(log.count("fwhm 3.50 sigma 0.179 strength 0.47"), 1) << log.text();
  EXPECT_LT(test::largestRelativeError(outputPixels(*node), rgba), 1e-5);

  // Switching the target changes the model id at once, but evaluate keeps the held object result;
  // only after Apply does the hash change and the stars run log its own sigma and strength.
  const uint64_t objectHash = node->output(0).frame.hash;
  node->setTarget(NodeGxDeconvolution::stars);
  EXPECT_EQ(node->modelId(), gxModelId::deconvolutionStars);
  node->evaluate();
  EXPECT_EQ(node->output(0).frame.hash, objectHash);  // the held result stays until Apply
  applyAndWait(*node);
  EXPECT_NE(node->output(0).frame.hash, objectHash);
  EXPECT_EQ(log.count("[graxpert] deconvolution 1000x700 stars tiles 6, "), 1);
  EXPECT_EQ(log.count("sigma 0.050 strength 0.50"), 1);
}

TEST_F(NodeGxNodesTest, DeconvolutionSettings) {
  installModel(gxModelId::deconvolutionObject, "zero_params");
  auto node = makeNode<NodeGxDeconvolution>();
  // The defaults a fresh node writes.
  EXPECT_EQ(node->writeSettings(), object({{"target", "object"}, {"strength", 0.5}, {"fwhm", 3.5}}));
  // setFwhm clamps 12 to 10.
  node->setFwhm(12);
  EXPECT_EQ(node->fwhm(), 10.0f);
  // An unknown target and a missing target both throw the same message.
  EXPECT_EQ(readError(*node, object({{"target", "galaxy"}})), "unknown graxpert deconvolution target");
  EXPECT_EQ(readError(*node, object({{"strength", 0.5}})), "unknown graxpert deconvolution target");
  EXPECT_EQ(readError(*node, json::value()), "graxpert deconvolution settings must be an object");
  // An FWHM that is not a number would reach the model's "params".
  ui::View box;
  ui::Combo* target = cardControl<ui::Combo>(*node, box);
  ASSERT_NE(target, nullptr);
  // "stars" is index 1, and the NaN FWHM reads as 0.
  node->readSettings(object({{"target", "stars"}, {"strength", 0.25}, {"fwhm", nan}}));
  EXPECT_EQ(node->target(), NodeGxDeconvolution::stars);
  EXPECT_EQ(target->shownIndex(), 1);  // the card shows what was read
  EXPECT_EQ(node->strength(), 0.25f);
  EXPECT_EQ(node->fwhm(), 0.0f);
}

TEST_F(NodeGxNodesTest, AutoFwhmMeasuresTheStarsOnceAtATime) {
  installModel(gxModelId::deconvolutionObject, "zero_params");
  constexpr int width = 640, height = 480;
  // A grid of synthetic stars; the measured result is compared with stars[0].fwhm() below.
  const auto stars = test::starGrid(width, height, 40, 2.0, 3);
  auto node = withInput<NodeGxDeconvolution>(width, height, test::renderField(width, height, stars, 0.05f, 0.002f, 4));
  ui::View box;
  ui::Button* autoFwhm =
      cardControl<ui::Button>(*node, box, [](const ui::Button& b) { return b.text == "Auto FWHM"; });
  ASSERT_NE(autoFwhm, nullptr);
  EXPECT_TRUE(autoFwhm->refreshEnabled());
  test::LogCapture log;
  // measureFwhm starts the measurement in the background: measuring() is true right after it, the
  // button refreshes to disabled, and the viewport reports it.
  node->measureFwhm();
  EXPECT_TRUE(node->measuring());
  EXPECT_FALSE(autoFwhm->refreshEnabled());  // no second press while measuring
  EXPECT_EQ(node->viewportStatus(), "Measuring FWHM");
  // A press during measuring must start nothing; the single "fwhm" log line checked below proves
  // it.
  node->measureFwhm();  // a second press while measuring
  pumpUntil([&] { return !node->measuring(); });
  EXPECT_TRUE(autoFwhm->refreshEnabled());
  // The measured FWHM is within 5% of the rendered stars' own, and no FWHM status is left.
  EXPECT_NEAR(node->fwhm(), stars[0].fwhm(), 0.05 * stars[0].fwhm());
  EXPECT_EQ(node->fwhmStatus(), "");
  EXPECT_EQ(log.count("[graxpert] deconvolution fwhm "), 1);

  node->setFwhm(2.5f);
  // On a field without stars the measurement leaves the FWHM set before it unchanged at 2.5 and
  // reports "No stars" in the viewport.
  auto starless = withInput<NodeGxDeconvolution>(width, height, test::renderField(width, height, {}, 0.05f, 0.002f, 5));
  starless->setFwhm(2.5f);
  starless->measureFwhm();
  pumpUntil([&] { return !starless->measuring(); });
  EXPECT_EQ(starless->fwhm(), 2.5f);
  EXPECT_EQ(starless->viewportStatus(), "No stars");

  // Without an input the node never starts measuring and reports "No image" in the FWHM status
  // rather than the viewport.
  auto empty = makeNode<NodeGxDeconvolution>();
  empty->measureFwhm();
  EXPECT_FALSE(empty->measuring());
  EXPECT_EQ(empty->fwhmStatus(), "No image");
}

// The record a node wrote earlier: the test models installed here would fail any run.
TEST_F(NodeGxNodesTest, EachNodeRestoresItsRecordWithoutRunningAModel) {
  // The "wrong_size" models make any real run end with the unexpected-tensor status, so an empty
  // status below can only come from the stored record.
  for (gxModelId id : {gxModelId::background, gxModelId::denoise, gxModelId::deconvolutionObject})
    installModel(id, "wrong_size");
  constexpr int width = 64, height = 48;
  const std::vector<float> input = test::noisyRgba(width, height, 30);
  // A different seed from the input, so output equal to it proves the record's pixels were loaded.
  const std::vector<float> stored = test::noisyRgba(width, height, 31);
  // Each maker builds one node type over the same input with hash 21 and the cache folder given.
  const std::vector<std::function<std::unique_ptr<NodeGraxpert>(const fs::path&)>> makers = {
      [&](const fs::path& cache) { return withInput<NodeGxBackground>(width, height, input, 21, cache); },
      [&](const fs::path& cache) { return withInput<NodeGxDenoise>(width, height, input, 21, cache); },
      [&](const fs::path& cache) { return withInput<NodeGxDeconvolution>(width, height, input, 21, cache); },
  };
  for (const auto& make : makers) {
    test::TempDir cache;
    {
      // The probe, built over an empty folder, starts nothing; it supplies the model id and
      // settings the record must carry.
      auto probe = make(cache.path());  // no record yet: nothing to load
      EXPECT_FALSE(probe->running());
      HostImage image;
      image.assign(width, height, stored);
      // The record is image.fit plus the meta written next to it, keyed by the input hash 21, the
      // model's result version, the size and the node's current settings.
      image.save((cache.path() / "image.fit").string(), FrameAstrometry());
      writeCacheMeta(cache.path(), 21, gxResultVersion(probe->modelId()), width, height, probe->writeSettings());
    }
    auto node = make(cache.path());
    SCOPED_TRACE(node->typeName());
    // With a matching record present, the new node starts loading at construction without Apply;
    // after waitIdle, evaluate publishes the loaded image as a fresh result.
    EXPECT_TRUE(node->running());
    waitIdle(*node);
    node->evaluate();
    EXPECT_TRUE(node->resultFresh());
    EXPECT_EQ(node->viewportStatus(), "");
    EXPECT_EQ(outputPixels(*node), stored);
  }
}

// Before each model is installed, none of the three types is creatable; only after the last model
// is installed are all three.
TEST_F(NodeGxNodesTest, TheTypesAreCreatableOnceEveryModelIsPresent) {
  const char* types[] = {nodeTypes::graxpertBackground, nodeTypes::graxpertDenoise, nodeTypes::graxpertDeconvolution};
  for (int i = 0; i < gxModelCount(); ++i) {
    for (const char* type : types) EXPECT_FALSE(NodeFactory::creatable(type)) << type << " with " << i << " models";
    installModel(gxModelAt(i), "identity");
  }
  for (const char* type : types) EXPECT_TRUE(NodeFactory::creatable(type)) << type;
}

}  // namespace
}  // namespace kelvo
