// ComputeDispatch over a shader bound by name: exact pixels on a size that is not a
// multiple of 16, the chunked form equal to the one-shot form, a buffer of rows longer
// than the storage-buffer range bound band by band, group counts from a buffer, and the
// failures that come from the shader at the call that names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpu/storageBands.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

using test::errorOf;

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr int kWidth = 100;
constexpr int kHeight = 50;

std::vector<float> sourcePixels() {
  std::vector<float> pixels(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 997) * 0.25f - 60.0f;
  return pixels;
}

// The shader's formula on the host: dst = src * gain + bias.
std::vector<float> expected(const std::vector<float>& src, float gain, vec4 bias) {
  const float b[4] = {bias.x, bias.y, bias.z, bias.w};
  std::vector<float> out(src.size());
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
  pass.submit((kWidth + 15) / 16, (kHeight + 15) / 16);
  EXPECT_EQ(pass.groupsX(), 7u);
  EXPECT_EQ(pass.groupsY(), 4u);
  EXPECT_EQ(result(), expected(pixels, 2.0f, bias));
}

TEST_F(ScaleFixture, ChunksGiveTheSameResultAsOneSubmission) {
  const vec4 bias{1.0f, 2.0f, -3.0f, 0.0f};
  ComputeDispatch once(context, *shader);
  once.read("src", src).write("dst", dst).uniform("gain", -0.5f).uniform("bias", bias);
  once.submit(7, 4);
  const std::vector<float> whole = result();
  ASSERT_EQ(whole, expected(pixels, -0.5f, bias));

  std::vector<float> zeros(pixels.size(), 0.0f);
  dst.upload(zeros.data());
  GpuChunkState state;
  state.rows = 1;
  std::vector<uint32_t> progress;
  ComputeDispatch chunked(context, *shader);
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
  const std::atomic<bool> cancel{true};
  GpuChunkState state;
  ComputeDispatch pass(context, *shader);
  pass.read("src", src).write("dst", dst);
  EXPECT_FALSE(pass.submitChunks(7, 4, state, &cancel));
}

TEST_F(ScaleFixture, NamesThatDoNotFitFailAtTheCall) {
  ComputeDispatch pass(context, *shader);
  EXPECT_EQ(errorOf([&] { pass.read("source", src); }), "shader testScale: no image source");
  EXPECT_EQ(errorOf([&] { pass.read("Params", src); }), "shader testScale: Params is not an image");
  EXPECT_EQ(errorOf([&] { pass.uniform("gain", 2); }), "(no error)");
  EXPECT_EQ(errorOf([&] { pass.uniform("gain", vec2{}); }), "shader testScale: uniform gain is 4 bytes");
  EXPECT_EQ(errorOf([&] { pass.uniform("bias", 1.0f); }), "shader testScale: uniform bias is 16 bytes");
  EXPECT_EQ(errorOf([&] { pass.uniform("Gain", 1.0f); }), "shader testScale: no uniform Gain");
}

TEST_F(ScaleFixture, AnUnsetImageFailsAtRecording) {
  auto fresh = Shader::create(context, "testScale");
  ComputeDispatch pass(context, *fresh);
  pass.read("src", src);
  EXPECT_EQ(errorOf([&] { pass.submit(7, 4); }), "shader testScale: image dst is not set");
}

// Rows past the storage-buffer range are bound band by band, also where chunks of rows
// cross from one band into the next; a plain binding past the range fails at the call.
TEST(ComputeDispatchBands, EveryPixelReachesItsPlaceInRowsLongerThanTheRange) {
  GpuContext& context = test::gpu();
  constexpr int kW = 37, kH = 150;  // 10 rows of work groups, the last one short
  constexpr uint64_t kGroupRowBytes = 16 * kW * 4;
  const uint64_t bytes = uint64_t(kW) * kH * 4;
  GpuBuffer rows = createGpuBuffer(context, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  std::memset(rows.mapped(), 0, bytes);
  auto shader = Shader::create(context, "testBands");
  const uint32_t range = 3 * kGroupRowBytes + 100;
  test::LoweredStorageRange lowered(context, range);

  EXPECT_EQ(errorOf([&] { ComputeDispatch(context, *shader).write("u_rows", rows); }),
            "shader testBands: u_rows binds " + std::to_string(bytes) + " bytes, past the storage-buffer range of " +
                std::to_string(range));

  const StorageBands bands =
      storageBands(kGroupRowBytes, 10, range, std::max<uint64_t>(context.limits().minStorageBufferOffsetAlignment, 4));
  ASSERT_GE(bands.groups, 1u);
  ASSERT_LT(bands.groups, 10u);
  GpuChunkState state;
  state.rows = 1;  // chunks of 1, 2, 4... rows: some cross a band's end
  ComputeDispatch pass(context, *shader);
  pass.writeBands("u_rows", rows, bands)
      .uniform("width", kW)
      .uniform("height", kH)
      .uniform("bandRows", static_cast<int>(16 * bands.groups))
      .groups((kW + 15) / 16, (kH + 15) / 16);
  ASSERT_TRUE(pass.submitChunks(state, nullptr, nullptr, nullptr, "testBands"));
  const auto* values = static_cast<const uint32_t*>(rows.mapped());
  int wrong = 0;
  for (uint32_t i = 0; i < uint32_t(kW) * kH; ++i) wrong += values[i] != i + 1;
  EXPECT_EQ(wrong, 0);
}

// An indirect pass runs the group counts earlier commands of its batch wrote, none at
// all for a count of 0; it is never chunked.
TEST(ComputeDispatchIndirect, GroupCountsComeFromTheBuffer) {
  GpuContext& context = test::gpu();
  auto shader = Shader::create(context, "testIndirect");
  GpuBuffer counts = createGpuBuffer(context, 3 * sizeof(uint32_t),
                                     VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  GpuBuffer marks = createGpuBuffer(context, 64 * sizeof(uint32_t), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  for (const uint32_t groupsX : {3u, 0u}) {
    std::memset(marks.mapped(), 0, marks.size());
    GpuBatch batch = context.beginBatch();
    batch.fill(counts.buffer(), 0, sizeof(uint32_t), groupsX);
    batch.fill(counts.buffer(), sizeof(uint32_t), sizeof(uint32_t), 2);
    batch.fill(counts.buffer(), 2 * sizeof(uint32_t), sizeof(uint32_t), 1);
    ComputeDispatch(context, *shader).write("u_marks", marks).groupsFrom(counts).record(batch);
    context.submit(batch);
    const auto* values = static_cast<const uint32_t*>(marks.mapped());
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(values[i], i % 8 < groupsX && i / 8 < 2 ? 1u : 0u) << i;
  }
  GpuChunkState state;
  EXPECT_EQ(errorOf([&] { ComputeDispatch(context, *shader).write("u_marks", marks).groupsFrom(counts).submitChunks(state); }),
            "shader testIndirect: an indirect pass is not chunked");
}

TEST(StorageBandsPlan, BandsFitTheRangeAndStartAligned) {
  struct Case {
    uint64_t groupRowBytes;
    uint32_t groups;
    uint64_t limit, alignment;
    uint32_t bandGroups;
  };
  const Case cases[] = {
      {100, 10, 1000, 64, 10},  // all rows fit: one band, wherever it starts
      {100, 10, 999, 4, 9},     // 900 bytes a band, starts on 4 bytes
      {100, 40, 3000, 64, 16},  // 64 / gcd(64, 100) = 16 rows a step
      {256, 40, 3000, 256, 11},
  };
  for (const Case& c : cases) {
    const StorageBands bands = storageBands(c.groupRowBytes, c.groups, c.limit, c.alignment);
    EXPECT_EQ(bands.groups, c.bandGroups) << c.groupRowBytes << " " << c.limit;
    EXPECT_EQ(bands.bytes, bands.groups * c.groupRowBytes);
    EXPECT_LE(bands.bytes, c.limit);
    // Later bands start where the one before ends.
    if (bands.groups < c.groups) {
      EXPECT_EQ(bands.bytes % c.alignment, 0u);
    }
  }
  EXPECT_EQ(errorOf([] { storageBands(100, 40, 1000, 64); }),
            "rows of 1600 bytes pass the storage-buffer range of 1000 bytes");
}

TEST(ShaderBind, BindingsNeedARecordingBatch) {
  GpuContext& context = test::gpu();
  auto none = Shader::create(context, "testNoBindings");
  auto scale = Shader::create(context, "testScale");
  EXPECT_TRUE(none->bindings().empty());
  GpuBatch batch = context.beginBatch();
  // Recorded into the batch's command buffer, but outside its recording scope.
  none->bind(batch.commandBuffer());
  none->dispatch(batch.commandBuffer(), 1, 1, 1);
  EXPECT_EQ(errorOf([&] { scale->bind(batch.commandBuffer()); }),
            "shader testScale is bound outside a gpu batch");
  context.submit(batch);
}

}  // namespace
}  // namespace kelvo
