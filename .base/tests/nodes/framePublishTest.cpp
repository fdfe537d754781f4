// The shared path of a node with several outputs: every output published from one run
// under its share of the result's hash, no run on the same hash, a failed run's empty
// outputs kept until the hash changes, and no input clearing the outputs and the
// failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/contentHash.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nodeTestKit.h"
#include "nodes/framePublish.h"

namespace kelvo {
namespace {

// Two inputs, two outputs made together: the first input's frame renamed, and a mask.
class PairNode : public Node {
public:
  explicit PairNode(GpuContext& gpu) : gpu_(gpu) {
    addInput(PortKind::image, "a", ImageDomain::linear, -1);
    addInput(PortKind::image, "b", ImageDomain::linear, -1);
    addOutput(PortKind::image, "image", ImageDomain::linear, -1);
    addOutput(PortKind::image, "mask", ImageDomain::either, -1);
  }
  const char* typeName() const override { return "Pair"; }
  const char* typeId() const override { return "pair"; }
  float viewWidth() const override { return 100; }

  void evaluate() override {
    ImageRef* const work[] = {&image_, &mask_};
    constexpr ImageDomain domains[] = {ImageDomain::linear, ImageDomain::either};
    const bool hasInput = inputImage(0) || inputImage(1);
    const CompositeStep step{.hasInput = hasInput, .work = work, .domains = domains, .failedHash = failedHash_};
    last = processFrames(
        *this, step, [this] { return hashMix(hashMixHash(input(0).frame.hash, input(1).frame.hash), parameter); },
        [this](Frame& from) {
          ++runs;
          if (fails) return false;
          from = input(0).frame;
          from.name = "pair";
          ensureImage(gpu_.images(), image_, "pair.image", 4, 4, VK_FORMAT_R32G32B32A32_SFLOAT);
          ensureImage(gpu_.images(), mask_, "pair.mask", 4, 4, VK_FORMAT_R32G32B32A32_SFLOAT);
          return true;
        });
  }

  uint64_t parameter = 1;
  bool fails = false;
  int runs = 0;
  Processed last = Processed::unchanged;

private:
  GpuContext& gpu_;
  ImageRef image_;
  ImageRef mask_;
  uint64_t failedHash_ = 0;
};

class FramePublishTest : public ::testing::Test {
protected:
  GpuContext& gpu_ = test::gpu();
  const ImageRef image_ = test::uploadedImage(gpu_, 4, 4, std::vector<float>(4 * 4 * 4, 0.25f));
};

TEST_F(FramePublishTest, CompositeOutputsShareOneRun) {
  PairNode node(gpu_);
  test::feed(node, 0, test::imageFrame(image_, 11));
  node.evaluate();
  ASSERT_EQ(node.last, Processed::ran);
  const uint64_t hash = node.output(0).frame.hash;
  EXPECT_NE(hash, 0u);
  EXPECT_EQ(node.output(1).frame.hash, compositeHash(hash, 1));
  EXPECT_EQ(node.output(1).frame.hash, hashMix(hash, 1));
  EXPECT_EQ(node.output(0).frame.name, "pair");
  EXPECT_EQ(node.output(0).frame.domain, ImageDomain::linear);
  EXPECT_EQ(node.output(1).frame.domain, ImageDomain::either);
  EXPECT_EQ(node.output(1).domains, ImageDomain::either);
  ASSERT_TRUE(node.output(0).frame.image && node.output(1).frame.image);
  EXPECT_NE(node.output(0).frame.image.image(), node.output(1).frame.image.image());

  node.evaluate();
  EXPECT_EQ(node.last, Processed::unchanged);
  EXPECT_EQ(node.runs, 1);

  // Either input or a parameter names a new result.
  test::feed(node, 1, test::imageFrame(image_, 12));
  node.evaluate();
  EXPECT_EQ(node.runs, 2);
  node.parameter = 2;
  node.evaluate();
  EXPECT_EQ(node.runs, 3);
  EXPECT_NE(node.output(0).frame.hash, hash);
}

TEST_F(FramePublishTest, FailedRunIsKeptUntilTheHashChanges) {
  PairNode node(gpu_);
  node.fails = true;
  test::feed(node, 0, test::imageFrame(image_, 11));
  node.evaluate();
  EXPECT_EQ(node.last, Processed::ran);
  for (int o = 0; o < 2; ++o) {
    EXPECT_FALSE(node.output(o).frame.image) << o;
    EXPECT_EQ(node.output(o).frame.hash, 0u) << o;
  }
  node.evaluate();
  EXPECT_EQ(node.last, Processed::unchanged);
  EXPECT_EQ(node.runs, 1);

  node.parameter = 2;
  node.evaluate();
  EXPECT_EQ(node.runs, 2);

  // No input: empty outputs, and the failure is forgotten.
  test::feed(node, 0, Frame{});
  node.evaluate();
  EXPECT_EQ(node.last, Processed::unchanged);
  test::feed(node, 0, test::imageFrame(image_, 11));
  node.fails = false;
  node.evaluate();
  EXPECT_EQ(node.runs, 3);
  EXPECT_TRUE(node.output(0).frame.image);

  test::feed(node, 0, Frame{});
  node.evaluate();
  EXPECT_EQ(node.last, Processed::passedThrough);
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_FALSE(node.output(1).frame.image);
  EXPECT_EQ(node.runs, 3);
}

}  // namespace
}  // namespace kelvo
