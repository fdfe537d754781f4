#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/tiffFile.h"

#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "imageTestSupport.h"
#include "requireInput.h"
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

// One small frame of each color layout of each format, as the reason of a mismatch
// names its planes.
struct ColorKind {
  std::string path;
  std::string planes;  // "1 plane", "3 planes"
};

std::vector<ColorKind> writeColorKinds(const std::filesystem::path& dir) {
  constexpr int w = 8, h = 6;
  const auto fits = [&](int planes, const char* bayer) {
    return [=](const std::string& path) {
      std::vector<std::string> cards;
      if (bayer) cards.push_back(fitsCard("BAYERPAT", bayer));
      test::writeFitsFile(path, imageCards(8, w, h, planes, cards), std::string(size_t(w) * h * std::max(planes, 1), 'x'));
    };
  };
  const auto png = [&](int channels) {
    return [=](const std::string& path) {
      const std::vector<uint8_t> samples(size_t(w) * h * channels, 90);
      writePNG(path, w, h, channels, 8, samples.data(), nullptr, 0, nullptr, nullptr);
    };
  };
  const auto tiff = [&](int channels) {
    return [=](const std::string& path) {
      const std::vector<uint8_t> samples(size_t(w) * h * channels * 2, 90);
      writeTiff(path, w, h, channels, 16, samples.data(), nullptr, nullptr);
    };
  };
  const auto greyJpeg = [&](const std::string& path) {
    const std::string pgm = path + ".pgm";
    std::ofstream(pgm, std::ios::binary) << "P5 8 6 255\n" << std::string(size_t(w) * h, 'x');
    const std::atomic<bool> cancel{false};
    ASSERT_EQ(runProcess("/usr/bin/cjpeg", {"-grayscale", "-outfile", path, pgm}, dir, cancel).exitCode, 0);
    std::filesystem::remove(pgm);
  };
  const auto rgbJpeg = [&](const std::string& path) {
    const std::vector<uint8_t> samples(size_t(w) * h * 3, 90);
    writeJpeg(path, w, h, samples.data(), 90, nullptr, nullptr);
  };
  const struct {
    const char* name;
    bool color;
    std::function<void(const std::string&)> write;
  } kinds[] = {
      {"mono.fit", false, fits(0, nullptr)},
      {"rgb.fit", true, fits(3, nullptr)},
      {"rggb.fit", true, fits(0, "'RGGB'")},
      {"gbrg.fit", true, fits(0, "'GBRG'")},
      {"grey.png", false, png(1)},
      {"greyAlpha.png", false, png(2)},
      {"rgb.png", true, png(3)},
      {"rgba.png", true, png(4)},
      {"grey.tif", false, tiff(1)},
      {"rgb.tif", true, tiff(3)},
      {"rgba.tif", true, tiff(4)},
      {"grey.jpg", false, greyJpeg},
      {"rgb.jpg", true, rgbJpeg},
  };
  std::vector<ColorKind> written;
  for (const auto& kind : kinds) {
    const std::string path = (dir / kind.name).string();
    kind.write(path);
    written.push_back({path, kind.color ? "3 planes" : "1 plane"});
  }
  return written;
}

// A frame whose color layout differs from the frame that locked the sequence fails as
// a frame of another size does, whatever the formats: grey (with or without alpha) is
// one kind; RGB, RGBA and Bayer mosaics of any pattern, demosaiced or not, the other.
TEST_F(FrameReaderTest, FramesOfAnotherColorLayoutFail) {
  const std::vector<ColorKind> kinds = writeColorKinds(dir_.path());
  for (const FrameLoad mode : {FrameLoad::Raw, FrameLoad::Demosaic}) {
    for (const ColorKind& first : kinds) {
      for (const ColorKind& other : kinds) {
        if (&first == &other) continue;
        SCOPED_TRACE(first.path + " then " + other.path + (mode == FrameLoad::Raw ? " raw" : ""));
        Sequence sequence({first.path, other.path});
        const int ia = sequence.path(0) == first.path ? 0 : 1;
        reader_.load(sequence, ia, mode, nullptr, nullptr);
        const std::string expected = first.planes == other.planes
                                         ? "(no error)"
                                         : "sequence channel mismatch at '" + other.path + "' (" + other.planes +
                                               ") expected (" + first.planes + ")";
        EXPECT_EQ(errorOf([&] { reader_.load(sequence, 1 - ia, mode, nullptr, nullptr); }), expected);
        // The frame that locked the layout still loads.
        EXPECT_EQ(errorOf([&] { reader_.load(sequence, ia, mode, nullptr, nullptr); }), "(no error)");
      }
    }
  }
}

// What the survey of a sequence reads from a file's header is what loading it gives,
// for every format: else a frame would fail against the planes its own kind settled.
TEST_F(FrameReaderTest, LoadedPlanesAreThoseTheShapeSays) {
  std::vector<ColorKind> kinds = writeColorKinds(dir_.path());
  for (const auto& [colorId, planes] : {std::pair{0u, "1 plane"}, {8u, "3 planes"}, {100u, "3 planes"}}) {
    test::SerHeader header;
    header.colorId = colorId;
    const std::string path = (dir_.path() / ("movie" + std::to_string(colorId) + ".ser")).string();
    test::writeFileBytes(path, test::serFileBytes(header, std::vector<uint8_t>(colorId == 100 ? 12 : 4, 50)));
    kinds.push_back({path, planes});
  }
  // A palette PNG and a camera's raw mosaic, where the test data has them.
  const std::filesystem::path data = test::testDataDir();
  for (const auto& [path, planes] :
       {std::pair{data / "libsixel-examples/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic/basn3p08.png",
                  "3 planes"},
        {data / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2", "3 planes"}}) {
    if (test::inputAvailable(std::filesystem::exists(path), path.string())) kinds.push_back({path.string(), planes});
  }
  for (const ColorKind& kind : kinds) {
    SCOPED_TRACE(kind.path);
    int width = 0, height = 0, planes = 0;
    ScaleEvidence evidence;
    readFrameShape(kind.path, width, height, planes, evidence);
    EXPECT_EQ(colorPlanesText(planes), kind.planes);
    Sequence sequence({kind.path});
    const LoadedFrame frame = reader_.load(sequence, 0, FrameLoad::Raw, nullptr, nullptr);
    EXPECT_EQ(frame.planes, planes);
    EXPECT_EQ(frame.scale, evidence.scale);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, height);
  }
}

// One small grey frame of each sample type, as the loaders scale it: 8- and 16-bit
// samples into 0-1, 32-bit ones as they come, so that a camera's 0-65535 stays so.
struct ScaleKind {
  std::string path;
  ValueScale scale;
  ScaleGround ground;  // what tells the scale
  bool mixes;          // may share a sequence with other files (not a SER file)
};

std::vector<ScaleKind> writeScaleKinds(const std::filesystem::path& dir) {
  constexpr int w = 8, h = 6;
  // A sky of 2600 camera units with a star one pixel wide, and a star over a sky of
  // 0.04 among a few far pixels.
  std::vector<double> adu(size_t(w) * h, 2600), unit(size_t(w) * h, 0.04);
  adu[20] = 40000;
  for (const size_t at : {12, 19, 20, 21, 28}) unit[at] = 0.6;
  unit[20] = 0.7;  // a star's peak: a region of one value is no light
  for (const size_t at : {3, 17, 30, 41}) unit[at] = 50;  // a twelfth of the frame
  const double nan = std::nan("");
  const auto fits = [&](int bitpix, const std::vector<double>& values, const std::vector<std::string>& cards,
                        double zero = 0) {
    return [=](const std::string& path) {
      std::string data;
      for (const double v : values) {
        data += bitpix == 8    ? test::bigEndian(std::vector<uint8_t>{uint8_t(v)})
                : bitpix == 16 ? test::bigEndian(std::vector<int16_t>{int16_t(std::clamp(v - zero, -32768.0, 32767.0))})
                : bitpix == 32 ? test::bigEndian(std::vector<int32_t>{int32_t(v - zero)})
                               : test::bigEndian(std::vector<float>{float(v)});
      }
      test::writeFitsFile(path, imageCards(bitpix, w, h, 0, cards), data);
    };
  };
  const auto floatTiff = [&](const std::vector<double>& values) {
    return [=](const std::string& path) {
      const std::vector<float> samples(values.begin(), values.end());
      writeTiff(path, w, h, 1, 32, samples.data(), nullptr, nullptr);
    };
  };
  const auto tiff16 = [&](const std::string& path) {
    const std::vector<uint16_t> samples(size_t(w) * h, 2600);
    writeTiff(path, w, h, 1, 16, samples.data(), nullptr, nullptr);
  };
  const auto png16 = [&](const std::string& path) {
    const std::vector<uint16_t> samples(size_t(w) * h, 2600);
    writePNG(path, w, h, 1, 16, reinterpret_cast<const uint8_t*>(samples.data()), nullptr, 0, nullptr, nullptr);
  };
  const auto ser16 = [&](const std::string& path) {
    test::SerHeader header;
    header.width = w;
    header.height = h;
    header.depth = 16;
    test::writeFileBytes(path, test::serFileBytes(header, std::vector<uint8_t>(size_t(w) * h * 2, 10)));
  };
  std::vector<double> someNan(size_t(w) * h, nan), allNan(size_t(w) * h, nan);
  for (size_t at = 0; at < someNan.size(); at += 6) someNan[at] = 2600;
  const struct {
    const char* name;
    ValueScale scale;
    ScaleGround ground;
    std::function<void(const std::string&)> write;
  } kinds[] = {
      {"u8.fit", ValueScale::Unit, ScaleGround::Declared, fits(8, std::vector<double>(size_t(w) * h, 10), {})},
      {"u16.fit", ValueScale::Unit, ScaleGround::Declared, fits(16, adu, {fitsCard("BZERO", "32768")}, 32768)},
      {"s16.fit", ValueScale::Unit, ScaleGround::Declared, fits(16, adu, {})},
      {"i32.fit", ValueScale::Camera, ScaleGround::Declared, fits(32, adu, {})},
      {"u32.fit", ValueScale::Camera, ScaleGround::Declared, fits(32, adu, {fitsCard("BZERO", "2147483648")}, 2147483648.0)},
      // BSCALE brings the integers into 0-1: fractions of 65535.
      {"i32scaled.fit", ValueScale::Unit, ScaleGround::Grid, fits(32, adu, {fitsCard("BSCALE", "1.5259021896696422E-05")})},
      {"f32.fit", ValueScale::Camera, ScaleGround::Counts, fits(-32, adu, {})},
      {"f32unit.fit", ValueScale::Unit, ScaleGround::Structure, fits(-32, unit, {})},
      // One value, which shows no counts, beyond the unit bounds.
      {"f32nan.fit", ValueScale::Camera, ScaleGround::Level, fits(-32, someNan, {})},
      {"f32void.fit", ValueScale::Unknown, ScaleGround::Absent, fits(-32, allNan, {})},
      {"f32.tif", ValueScale::Camera, ScaleGround::Counts, floatTiff(adu)},
      {"f32unit.tif", ValueScale::Unit, ScaleGround::Structure, floatTiff(unit)},
      {"u16.tif", ValueScale::Unit, ScaleGround::Declared, tiff16},
      {"u16.png", ValueScale::Unit, ScaleGround::Declared, png16},
      {"u16.ser", ValueScale::Unit, ScaleGround::Declared, ser16},
  };
  std::vector<ScaleKind> written;
  for (const auto& kind : kinds) {
    const std::string path = (dir / kind.name).string();
    kind.write(path);
    written.push_back({path, kind.scale, kind.ground, lowerExtension(path) != ".ser"});
  }
  return written;
}

// Each sample type loads with the scale the survey reads from the file, and a frame of
// the other scale than the one that firmly locked the sequence fails: a camera's frames
// in 16-bit integers and in 32-bit integers or floats differ 65535 times in their
// values. A frame told only by its largest value takes the scale structure showed
// before it, and a lock resting on such a frame gives way. A frame without a finite
// value has no scale to fail by.
TEST_F(FrameReaderTest, FramesOfAnotherValueScaleFail) {
  const std::vector<ScaleKind> kinds = writeScaleKinds(dir_.path());
  for (const ScaleKind& kind : kinds) {
    SCOPED_TRACE(kind.path);
    int width = 0, height = 0, planes = 0;
    ScaleEvidence evidence;
    readFrameShape(kind.path, width, height, planes, evidence);
    EXPECT_EQ(valueScaleText(evidence.scale), valueScaleText(kind.scale));
    EXPECT_EQ(scaleGroundText(evidence.ground), scaleGroundText(kind.ground));
    Sequence alone({kind.path});
    EXPECT_EQ(valueScaleText(reader_.load(alone, 0, FrameLoad::Raw, nullptr, nullptr).scale),
              valueScaleText(kind.scale));
  }
  for (const ScaleKind& first : kinds) {
    if (!first.mixes || first.scale == ValueScale::Unknown) continue;
    for (const ScaleKind& other : kinds) {
      if (&first == &other || !other.mixes) continue;
      SCOPED_TRACE(first.path + " then " + other.path);
      Sequence sequence({first.path, other.path});
      const int ia = sequence.path(0) == first.path ? 0 : 1;
      reader_.load(sequence, ia, FrameLoad::Raw, nullptr, nullptr);
      // A weak frame after structure takes its scale; a lock resting on a weak frame gives way.
      const bool firstFirm = ScaleEvidence{first.scale, first.ground}.decisive();
      const bool otherTakes = other.ground == ScaleGround::Bound && firstFirm && first.ground != ScaleGround::Declared;
      const bool fails = firstFirm && !otherTakes && other.scale != ValueScale::Unknown && other.scale != first.scale;
      const std::string expected = !fails ? "(no error)"
                                       : "sequence value scale mismatch at '" + other.path + "' (" +
                                             valueScaleText(other.scale) + ") expected (" +
                                             valueScaleText(first.scale) + ")";
      EXPECT_EQ(errorOf([&] { reader_.load(sequence, 1 - ia, FrameLoad::Raw, nullptr, nullptr); }), expected);
    }
  }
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
