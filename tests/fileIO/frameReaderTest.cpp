#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "imageTestSupport.h"
#include "stacking/frameCalibration.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::fitsCard;
using test::imageCards;

class FrameReaderTest : public ::testing::Test {
protected:
  // An 8-bit frame whose pixels all hold value / 255.
  std::string frame(const std::string& name, int w, int h, uint8_t value,
                    const std::vector<std::string>& extra = {}) {
    const std::string path = (dir_.path() / name).string();
    test::writeFitsFile(path, imageCards(8, w, h, 0, extra), std::string(w * h, static_cast<char>(value)));
    return path;
  }

  static float firstValue(const LoadedFrame& frame) { return test::readBack(*frame.image)[0]; }

  test::TempDir dir_;
  FrameReader reader_{test::gpu()};
};

TEST_F(FrameReaderTest, CachedFramesAreNotReadAgain) {
  for (int i = 0; i < 5; ++i) frame("f" + std::to_string(i) + ".fit", 4, 3, static_cast<uint8_t>(10 * i));
  Sequence sequence({dir_.path().string()});
  const LoadedFrame first = reader_.load(sequence, 3, FrameLoad::Demosaic, nullptr, nullptr);
  EXPECT_FLOAT_EQ(firstValue(first), 30 / 255.0f);
  std::filesystem::remove(sequence.path(3));

  // Same key: the cached frame, nothing recorded into the batch.
  GpuBatch batch = test::gpu().beginBatch();
  const LoadedFrame again = reader_.load(sequence, 3, FrameLoad::Demosaic, &batch, nullptr);
  EXPECT_EQ(again.image.image(), first.image.image());
  EXPECT_EQ(again.label, first.label);
  test::gpu().submit(batch);

  // Another mode, another calibration, or a reset: read again (and the file is gone).
  const std::string gone = "failed to open '" + sequence.path(3) + "'";
  EXPECT_EQ(errorOf([&] { reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr); }), gone);
  frame("f3.fit", 4, 3, 31);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr)), 31 / 255.0f);
  FrameCalibration calibration(test::gpu());
  std::filesystem::remove(sequence.path(3));
  EXPECT_EQ(errorOf([&] { reader_.load(sequence, 3, FrameLoad::Raw, nullptr, &calibration); }), gone);
  frame("f3.fit", 4, 3, 32);
  reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr);
  reader_.reset();
  frame("f3.fit", 4, 3, 33);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr)), 33 / 255.0f);
  reader_.discard();
  frame("f3.fit", 4, 3, 34);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr)), 34 / 255.0f);

  EXPECT_EQ(errorOf([&] { reader_.load(sequence, 5, FrameLoad::Raw, nullptr, nullptr); }),
            "frame index 5 is out of range");
  EXPECT_EQ(errorOf([&] { reader_.load(sequence, -1, FrameLoad::Raw, nullptr, nullptr); }),
            "frame index -1 is out of range");
}

// The cache is keyed on the sequence too: a reader given another sequence hands out
// that sequence's frame at the same index and mode.
TEST_F(FrameReaderTest, AnotherSequenceIsReadAgain) {
  const std::string a = frame("a.fit", 4, 3, 10);
  const std::string b = frame("b.fit", 4, 3, 20);
  Sequence first({a});
  Sequence second({b});
  EXPECT_FLOAT_EQ(firstValue(reader_.load(first, 0, FrameLoad::Raw, nullptr, nullptr)), 10 / 255.0f);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(second, 0, FrameLoad::Raw, nullptr, nullptr)), 20 / 255.0f);
  // A sequence built again from the same unchanged files is the same sequence.
  Sequence again({b});
  std::filesystem::remove(b);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(again, 0, FrameLoad::Raw, nullptr, nullptr)), 20 / 255.0f);
}

VkResult failingSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_DEVICE_LOST;
}

// A load recorded into a caller's batch is cached at once; when that batch is dropped
// unsubmitted, or its submission fails, the image was never written and the next load
// reads the file again.
TEST_F(FrameReaderTest, LoadsIntoBatchesThatNeverRunAreNotKept) {
  const std::string path = frame("a.fit", 4, 3, 10);
  Sequence sequence({path});
  GpuContext& gpu = test::gpu();
  {
    GpuBatch dropped = gpu.beginBatch();
    reader_.load(sequence, 0, FrameLoad::Raw, &dropped, nullptr);
  }
  frame("a.fit", 4, 3, 11);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 0, FrameLoad::Raw, nullptr, nullptr)), 11 / 255.0f);

  GpuBatch failed = gpu.beginBatch();
  reader_.load(sequence, 0, FrameLoad::Demosaic, &failed, nullptr);
  gpu.setBatchSubmitter(failingSubmit);
  EXPECT_FALSE(errorOf([&] { gpu.submitAsync(failed); }).empty());
  gpu.setBatchSubmitter(vkQueueSubmit);
  frame("a.fit", 4, 3, 12);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 0, FrameLoad::Demosaic, nullptr, nullptr)), 12 / 255.0f);

  // A batch that ran keeps its frame cached.
  GpuBatch ran = gpu.beginBatch();
  reader_.load(sequence, 0, FrameLoad::Raw, &ran, nullptr);
  gpu.submit(ran);
  std::filesystem::remove(path);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 0, FrameLoad::Raw, nullptr, nullptr)), 12 / 255.0f);
}

TEST_F(FrameReaderTest, SizeMismatchAndFailingFrames) {
  const std::string a = frame("a.fit", 40, 30, 1);
  const std::string b = frame("b.fit", 30, 40, 2);
  const std::string c = (dir_.path() / "c.fit").string();
  test::writeFitsFile(c, imageCards(8, 40, 30), "");
  std::filesystem::resize_file(c, 2880 + 10);  // truncated data
  const std::string d = frame("d.fit", 40, 30, 4);
  Sequence sequence({a, b, c, d});
  int w = 0, h = 0;
  reader_.load(sequence, 0, FrameLoad::Raw, nullptr, nullptr);
  EXPECT_EQ(errorOf([&] { reader_.load(sequence, 1, FrameLoad::Raw, nullptr, nullptr); }),
            "sequence size mismatch at '" + b + "' (30x40) expected (40x30)");
  ASSERT_TRUE(sequence.dimensions(w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(errorOf([&] { reader_.load(sequence, 2, FrameLoad::Raw, nullptr, nullptr); }),
            "FITS data is truncated in '" + c + "'");
  // The reader stays usable; the failed loads left nothing cached.
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 3, FrameLoad::Raw, nullptr, nullptr)), 4 / 255.0f);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 0, FrameLoad::Raw, nullptr, nullptr)), 1 / 255.0f);
}

TEST_F(FrameReaderTest, Staging) {
  const std::string a = frame("a.fit", 4, 4, 1);
  const std::string b = frame("b.fit", 4, 4, 2);
  Sequence sequence({a, b});
  reader_.stage(sequence, -1);
  reader_.stage(sequence, 2);
  // The stacker's pattern: load i into a batch, submit, stage i + 1, wait; the next
  // load finds i + 1 staged.
  GpuBatch batch = test::gpu().beginBatch();
  reader_.load(sequence, 0, FrameLoad::Raw, &batch, nullptr);
  test::gpu().submitAsync(batch);
  reader_.stage(sequence, 1);
  test::gpu().wait(batch);
  std::filesystem::remove(b);
  EXPECT_FLOAT_EQ(firstValue(reader_.load(sequence, 1, FrameLoad::Raw, nullptr, nullptr)), 2 / 255.0f);

  // A SER sequence stages nothing.
  test::SerHeader header;
  header.frames = 3;
  std::vector<uint8_t> samples;
  for (int i = 0; i < 12; ++i) samples.push_back(static_cast<uint8_t>(20 * i));
  const std::string ser = (dir_.path() / "m.ser").string();
  test::writeFileBytes(ser, test::serFileBytes(header, samples));
  Sequence frames({ser});
  reader_.stage(frames, 0);
  const LoadedFrame last = reader_.load(frames, 2, FrameLoad::Demosaic, nullptr, nullptr);
  EXPECT_EQ(last.label, "m.ser  2x2");
  EXPECT_FLOAT_EQ(firstValue(last), 160 / 255.0f);
}

}  // namespace
}  // namespace kelvo
