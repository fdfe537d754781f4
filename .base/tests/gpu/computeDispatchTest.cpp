// ComputeDispatch over a shader bound by name: exact pixels on a size that is not a
// multiple of 16, the chunked form equal to the one-shot form, and the failures that
// come from the shader at the call that names them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

using test::errorOf;

// Four 32-bit float channels, matching the host vectors, which hold 4 interleaved floats per
// pixel.
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
// Neither size is a multiple of 16. With 16-wide groups, 7 groups across cover 112 columns against
// 100, and 4 groups down cover 64 rows against 50.
constexpr int kWidth = 100;
constexpr int kHeight = 50;

std::vector<float> sourcePixels() {
  std::vector<float> pixels(size_t{kWidth} * kHeight * 4);
  // Every value is a multiple of 0.25 between -60 and 189. With gains of 2 and -0.5 and biases in
  // quarters, each result stays exactly representable, so whole vectors can be compared with exact
  // float equality.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 997) * 0.25f - 60.0f;
  return pixels;
}

// The shader's formula on the host: dst = src * gain + bias.
std::vector<float> expected(const std::vector<float>& src, float gain, vec4 bias) {
  const float b[4] = {bias.x, bias.y, bias.z, bias.w};
  std::vector<float> out(src.size());
  // Pixels are interleaved RGBA, so i % 4 picks the bias component for the channel at i.
  for (size_t i = 0; i < src.size(); ++i) out[i] = src[i] * gain + b[i % 4];
  return out;
}

struct ScaleFixture : ::testing::Test {
  GpuContext& context = test::gpu();
  std::shared_ptr<Shader> shader = Shader::create(context, "testScale");
  Image src{context, kWidth, kHeight, kRGBA};
  Image dst{context, kWidth, kHeight, kRGBA};
  std::vector<float> pixels = sourcePixels();

  void SetUp() override { src.upload(pixels.data()); }

  std::vector<float> result() { return test::readBack(dst); }
};

TEST_F(ScaleFixture, OneSubmissionGivesExactPixels) {
  const vec4 bias{0.5f, -1.0f, 3.0f, 0.25f};
  ComputeDispatch pass(context, *shader);
  pass.read("src", src).write("dst", dst).uniform("gain", 2.0f).uniform("bias", bias);
  // (100 + 15) / 16 = 7 and (50 + 15) / 16 = 4 round up, so the last column and row of pixels
  // still get a group.
  pass.submit((kWidth + 15) / 16, (kHeight + 15) / 16);
  EXPECT_EQ(pass.groupsX(), 7u);
  EXPECT_EQ(pass.groupsY(), 4u);
  EXPECT_EQ(result(), expected(pixels, 2.0f, bias));
}

TEST_F(ScaleFixture, ChunksGiveTheSameResultAsOneSubmission) {
  const vec4 bias{1.0f, 2.0f, -3.0f, 0.0f};
  ComputeDispatch once(context, *shader);
  once.read("src", src).write("dst", dst).uniform("gain", -0.5f).uniform("bias", bias);
  // The same 7 by 4 groups as the one-submission test, giving the reference that the chunked pass
  // must reproduce.
  once.submit(7, 4);
  const std::vector<float> whole = result();
  ASSERT_EQ(whole, expected(pixels, -0.5f, bias));

  std::vector<float> zeros(pixels.size(), 0.0f);
  // Zeroing dst means a chunked pass that skipped rows cannot pass by leaving the one-shot output
  // in place.
  dst.upload(zeros.data());
  GpuChunkState state;
  // The first chunk is a single row of groups out of the 4 rows, so the first progress report is
  // 1.
  state.rows = 1;
  std::vector<uint32_t> progress;
  ComputeDispatch chunked(context, *shader);
  // No uniforms are set on this pass. The test still expects the -0.5 gain and bias given through
  // once, which both passes reach through the same shader.
  chunked.read("src", src).write("dst", dst);
  EXPECT_TRUE(chunked.submitChunks(
      7, 4, state, nullptr,
      [](uint32_t done, uint32_t, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(done); },
      &progress, "testScale"));
  EXPECT_EQ(result(), whole);
  // One row per chunk at first; a fast chunk doubles the next one.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 1u);
  EXPECT_EQ(progress.back(), 4u);
}

TEST_F(ScaleFixture, CancelledChunksStopBeforeTheFirstChunk) {
  // Already set before the call, so no chunk is recorded and submitChunks returns false.
  const std::atomic<bool> cancel{true};
  GpuChunkState state;
  ComputeDispatch pass(context, *shader);
  pass.read("src", src).write("dst", dst);
  EXPECT_FALSE(pass.submitChunks(7, 4, state, &cancel));
}

TEST_F(ScaleFixture, NamesThatDoNotFitFailAtTheCall) {
  ComputeDispatch pass(context, *shader);
  EXPECT_EQ(errorOf([&] { pass.read("source", src); }), "shader testScale: no image source");
  // Params is named by the shader but is not an image binding, so the image setter refuses it.
  EXPECT_EQ(errorOf([&] { pass.read("Params", src); }), "shader testScale: Params is not an image");
  // An int has the same byte size as the float uniform gain, so it is accepted. errorOf returns
  // "(no error)" when nothing throws.
  EXPECT_EQ(errorOf([&] { pass.uniform("gain", 2); }), "(no error)");
  EXPECT_EQ(errorOf([&] { pass.uniform("gain", vec2{}); }), "shader testScale: uniform gain is 4 bytes");
  EXPECT_EQ(errorOf([&] { pass.uniform("bias", 1.0f); }), "shader testScale: uniform bias is 16 bytes");
  // Names are matched exactly, so Gain does not find gain.
  EXPECT_EQ(errorOf([&] { pass.uniform("Gain", 1.0f); }), "shader testScale: no uniform Gain");
}

TEST_F(ScaleFixture, AnUnsetImageFailsAtRecording) {
  auto fresh = Shader::create(context, "testScale");
  ComputeDispatch pass(context, *fresh);
  pass.read("src", src);
  // Only src was given, so recording at submit fails naming the dst binding that was never set.
  EXPECT_EQ(errorOf([&] { pass.submit(7, 4); }), "shader testScale: image dst is not set");
}

TEST(ShaderBind, BindingsNeedARecordingBatch) {
  GpuContext& context = test::gpu();
  auto none = Shader::create(context, "testNoBindings");
  auto scale = Shader::create(context, "testScale");
  // A shader with no bindings can be bound and dispatched on the batch's command buffer outside
  // its recording scope.
  EXPECT_TRUE(none->bindings().empty());
  GpuBatch batch = context.beginBatch();
  // Recorded into the batch's command buffer, but outside its recording scope.
  none->bind(batch.commandBuffer());
  none->dispatch(batch.commandBuffer(), 1, 1, 1);
  // testScale has bindings, and binding them needs a batch in its recording scope, so this call
  // throws.
  EXPECT_EQ(errorOf([&] { scale->bind(batch.commandBuffer()); }),
            "shader testScale is bound outside a gpu batch");
  // The batch is still submitted with the binding-free dispatch in it.
  context.submit(batch);
}

}  // namespace
}  // namespace kelvo
