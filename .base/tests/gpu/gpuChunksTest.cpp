/*
 * Tests adaptChunkRows' resizing rule and GpuContext::submitChunks. submitChunks splits a row
 * count into chunks and calls a record callback for each chunk while a batch is recording. It
 * submits each batch and sizes the next chunk from the measured time kept in GpuChunkState.
 * FillRows is that callback: it fills its rows of a host buffer with base + 1. expectRowsFilled
 * then checks that chunks are contiguous from row 0 and that rows past them stay zero. Cases cover
 * empty work, cancelling, progress reports, handing in a first batch, keeping the last batch and a
 * throwing callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gpu/gpuChunks.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

TEST(ChunkSizeTest, AdaptsToMeasuredTimes) {
  // size is the current chunk size, rows the rows the chunk really held, remaining the rows left
  // when it ran, seconds its measured time and next the expected size of the next chunk.
  struct Case {
    uint32_t size, rows, remaining;
    double seconds;
    uint32_t next;
  };
  // Target 0.25 s throughout.
  const Case cases[] = {
      {8, 8, 100, 0.05, 16},    // fast: factor 5 held at 2
      {8, 8, 100, 1.0, 4},      // slow: factor 0.25 held at 0.5
      {8, 8, 100, 0.0005, 16},  // at most 1 ms: twice the rows
      {8, 8, 100, 0.001, 16},
      {8, 3, 3, 1.0, 8},        // last chunk cut short: size kept
      {8, 8, 8, 1.0, 4},        // last chunk exactly full: adapted
      {10, 10, 100, 0.2, 13},   // 12.5 rounds away from zero
      {3, 3, 100, 1.0, 2},      // 1.5 rounds to 2
      {1, 1, 100, 10.0, 1},     // never below 1
      {100, 100, 1000, 0.3, 83},
  };
  // Worked case {10, 10, 100, 0.2}: 0.25 / 0.2 = 1.25 and 10 × 1.25 = 12.5, which rounds to 13.
  // For {100, 100, 1000, 0.3}: 100 × 0.25 / 0.3 ≈ 83.3, which gives 83.
  for (const Case& c : cases) {
    EXPECT_EQ(adaptChunkRows(c.size, c.rows, c.remaining, c.seconds, 0.25), c.next)
        << c.size << " rows " << c.rows << " in " << c.seconds << " s";
  }
}

// Each chunk fills its own rows of a buffer with base + 1, so the buffer shows
// which rows ran.
struct FillRows {
  // The buffer is borrowed and must outlive the FillRows.
  explicit FillRows(const GpuBuffer* target) : buffer(target) {}
  const GpuBuffer* buffer;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  std::vector<VkCommandBuffer> commandBuffers;
  // When set, this flag is raised by the record of the chunk whose count reaches cancelAt.
  std::atomic<bool>* cancelAfter = nullptr;
  size_t cancelAt = 0;
  bool throwAtSecond = false;

  // Matches the record callback signature, with user carrying the FillRows.
  static void record(VkCommandBuffer cb, uint32_t base, uint32_t rows, void* user) {
    auto* self = static_cast<FillRows*>(user);
    // The callback must only run while submitChunks has a batch recording, since recordFill
    // records into that batch.
    EXPECT_NE(GpuBatch::recording(), nullptr);
    // Throws before the second chunk is logged, so chunks keeps exactly one entry.
    if (self->throwAtSecond && self->chunks.size() == 1) throw std::runtime_error("record failed");
    self->chunks.emplace_back(base, rows);
    self->commandBuffers.push_back(cb);
    test::recordFill(*GpuBatch::recording(), *self->buffer, base, rows, base + 1);
    // Cancel is raised inside the record, so that chunk is still submitted and completes before
    // submitChunks stops.
    if (self->cancelAfter && self->chunks.size() == self->cancelAt) self->cancelAfter->store(true);
  }
};

void expectRowsFilled(const GpuBuffer& buffer, const FillRows& fill, uint32_t totalRows) {
  const std::vector<uint32_t> words = test::readWords(buffer, totalRows);
  uint32_t next = 0;
  for (const auto& [base, rows] : fill.chunks) {
    EXPECT_EQ(base, next);
    for (uint32_t r = base; r < base + rows; ++r) EXPECT_EQ(words[r], base + 1) << "row " << r;
    next = base + rows;
  }
  // Rows past the last chunk must read 0. This relies on hostBuffer starting zeroed.
  for (uint32_t r = next; r < totalRows; ++r) EXPECT_EQ(words[r], 0u) << "row " << r;
}

TEST(SubmitChunksTest, NothingToDo) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 4);
  FillRows fill(&buffer);
  GpuChunkState state;
  // Zero rows returns true, and so does a null record callback with rows to do, without calling
  // anything.
  EXPECT_TRUE(gpu.submitChunks(0, state, FillRows::record, &fill));
  EXPECT_TRUE(gpu.submitChunks(4, state, nullptr, &fill));
  std::atomic<bool> cancel{true};
  // A cancel flag already set returns false before any chunk.
  EXPECT_FALSE(gpu.submitChunks(4, state, FillRows::record, &fill, &cancel));
  EXPECT_TRUE(fill.chunks.empty());
  // None of the three calls ran a chunk, so the state keeps its default of 8 rows.
  EXPECT_EQ(state.rows, 8u);
}

TEST(SubmitChunksTest, CoversAllRowsAndReportsProgress) {
  GpuContext& gpu = test::gpu();
  const uint32_t total = 300;
  GpuBuffer buffer = test::hostBuffer(gpu, total);
  FillRows fill(&buffer);
  // rows 0 with a 0.25 s target. The first chunk is then 1 row, as checked below.
  GpuChunkState state{0, 0.25};  // size 0 starts with 1-row chunks
  std::vector<uint32_t> progress;
  auto onProgress = [](uint32_t done, uint32_t totalRows, void* user) {
    EXPECT_EQ(totalRows, 300u);
    static_cast<std::vector<uint32_t>*>(user)->push_back(done);
  };
  EXPECT_TRUE(gpu.submitChunks(total, state, FillRows::record, &fill, nullptr, onProgress, &progress,
                               "fill"));
  ASSERT_FALSE(fill.chunks.empty());
  EXPECT_EQ(fill.chunks[0].second, 1u);
  expectRowsFilled(buffer, fill, total);
  // One progress report per chunk, the last reporting all 300 rows.
  ASSERT_EQ(progress.size(), fill.chunks.size());
  EXPECT_EQ(progress.back(), total);
  EXPECT_GE(state.rows, 1u);
  // The recording batch is cleared again after submitChunks returns.
  EXPECT_EQ(GpuBatch::recording(), nullptr);
}

TEST(SubmitChunksTest, CancelStopsAfterCompletedChunks) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 64);
  std::atomic<bool> cancel{false};
  FillRows fill(&buffer);
  fill.cancelAfter = &cancel;
  fill.cancelAt = 2;
  GpuChunkState state{4, 0.25};
  // Cancel is raised while the second chunk records. 64 rows at a first size of 4 need more than
  // two chunks, so stopping after two proves the cancel was honoured.
  EXPECT_FALSE(gpu.submitChunks(64, state, FillRows::record, &fill, &cancel));
  ASSERT_EQ(fill.chunks.size(), 2u);
  expectRowsFilled(buffer, fill, 64);  // both chunks have completed
}

TEST(SubmitChunksTest, FirstBatchGoesOutWithTheFirstChunk) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 40);
  GpuBuffer before = test::hostBuffer(gpu, 4);
  GpuBatch first = gpu.beginBatch();
  test::recordFill(first, before, 0, 4, 42);
  const VkCommandBuffer firstBuffer = first.commandBuffer();
  FillRows fill(&buffer);
  GpuChunkState state{8, 0.25};
  // Given first, the first chunk records into that batch's command buffer. The earlier fill of 42
  // goes out in the same submission, and first is left empty.
  EXPECT_TRUE(gpu.submitChunks(40, state, FillRows::record, &fill, nullptr, nullptr, nullptr, nullptr,
                               &first));
  EXPECT_TRUE(first.empty());
  ASSERT_GE(fill.commandBuffers.size(), 2u);
  EXPECT_EQ(fill.commandBuffers[0], firstBuffer);
  EXPECT_EQ(test::readWords(before, 4), std::vector<uint32_t>(4, 42));
  expectRowsFilled(buffer, fill, 40);
}

TEST(SubmitChunksTest, LastBatchHoldsTheFinalChunkSubmitted) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 20);
  FillRows fill(&buffer);
  GpuChunkState state{8, 0.25};
  int reports = 0;
  auto onProgress = [](uint32_t, uint32_t, void* user) { ++*static_cast<int*>(user); };
  // Whatever last holds on entry is discarded, and it is then given the final chunk's batch.
  GpuBatch last = gpu.beginBatch();  // whatever it held is discarded first
  EXPECT_TRUE(gpu.submitChunks(20, state, FillRows::record, &fill, nullptr, onProgress, &reports,
                               nullptr, nullptr, &last));
  ASSERT_FALSE(last.empty());
  // The final batch is submitted but not waited on, so it must be waited before the buffer is
  // read.
  EXPECT_EQ(last.state(), GpuBatch::kSubmitted);
  EXPECT_EQ(last.commandBuffer(), fill.commandBuffers.back());
  // The final chunk sends no progress report, giving one report fewer than chunks.
  EXPECT_EQ(reports, static_cast<int>(fill.chunks.size()) - 1);  // the last is not reported
  gpu.wait(last);
  expectRowsFilled(buffer, fill, 20);
}

TEST(SubmitChunksTest, RecordFailurePropagatesAndRestoresRecording) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 32);
  FillRows fill(&buffer);
  fill.throwAtSecond = true;
  GpuChunkState state{8, 0.25};
  // The exception from the second record leaves submitChunks, and the recording batch is still
  // cleared.
  EXPECT_THROW(gpu.submitChunks(32, state, FillRows::record, &fill), std::runtime_error);
  EXPECT_EQ(GpuBatch::recording(), nullptr);
  EXPECT_EQ(fill.chunks.size(), 1u);
}

}  // namespace
}  // namespace kelvo
