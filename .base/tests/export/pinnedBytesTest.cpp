// Export files and loaded frames pinned by a hash of their bytes, over a table of
// formats, depths, channel counts and sizes (odd widths, one row, one column, and
// frames larger than the writers' and readers' pieces and bands): a change to how
// pixels travel between the GPU, the host and the files must leave every byte as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/contentHash.h"
#include "export/exportConverter.h"
#include "export/exportJob.h"
#include "exportTestSupport.h"
#include "fileIO/frameLoader.h"
#include "fitsFile.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Folds the bytes one at a time through hashMix, starting from 0, so an empty range hashes to 0.
uint64_t hashOf(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t h = 0;
  for (size_t i = 0; i < size; ++i) h = hashMix(h, bytes[i]);
  return h;
}

// A file that cannot be opened reads as no bytes and so hashes to 0, which matches none of the
// pinned values below.
uint64_t fileHash(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return hashOf(bytes.data(), bytes.size());
}

// The loaded frame's pixels, read back whole and in bands of three rows: both must
// give the same floats.
uint64_t loadedHash(FrameLoader& loader, const fs::path& path) {
  LoadedFrame frame = loader.loadPath(path.string(), FrameLoad::Demosaic, nullptr, nullptr);
  Image& image = *frame.image;
  // The buffers are sized for four floats a pixel, whatever channel count the file on disk has.
  const size_t rowFloats = size_t(image.width()) * 4;
  std::vector<float> whole(rowFloats * image.height());
  image.readback(whole.data());
  std::vector<float> bands(whole.size());
  // Bands of at most three rows, each placed at its own row offset. For a height of 5 this reads
  // rows 0–2 and then rows 3–4, with min(3, 5 - 3) = 2, so a short last band is covered too.
  for (int row = 0; row < image.height(); row += 3) {
    image.readbackRows(row, std::min(3, image.height() - row), bands.data() + row * rowFloats);
  }
  // A mismatch is reported with the path, but the hash is still taken from the whole readback.
  EXPECT_EQ(std::memcmp(bands.data(), whole.data(), whole.size() * sizeof(float)), 0) << path;
  return hashOf(whole.data(), whole.size() * sizeof(float));
}

// 19 characters hold "0x", 16 hex digits and the terminator. Comparing text makes a failure print
// both hashes readably.
std::string hex(uint64_t h) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(h));
  return text;
}

// One export to write, then load back, with the hash pinned for each of the two steps.
struct ExportCase {
  ExportFormat format;
  Bitness bitness;
  int channels;
  int width;
  int height;
  bool linear;
  bool grey;        // red copied into green and blue
  uint64_t file;    // hash of the written file's bytes
  uint64_t loaded;  // hash of the frame loaded back from it
};

TEST(PinnedBytesTest, ExportedFilesAndTheirLoadsKeepTheirBytes) {
  using F = ExportFormat;
  using B = Bitness;
  // The 4-channel float32 TIFF and FITS cases of 13x7 write different files but pin the same
  // loaded hash: both formats must load to the same floats.
  const ExportCase cases[] = {
      {F::png, B::int8, 4, 7, 5, false, false, 0xb324a2750c869bb7, 0xbe4e7a482a0d626f},
      {F::png, B::int16, 4, 1, 1, false, false, 0x74a9dbc31e263bb7, 0xf376d3ed06e2a903},
      {F::png, B::int16, 1, 37, 1, false, false, 0x45efc3aca5d81f49, 0xc8722fc1acfda45e},
      {F::png, B::int16, 4, 9, 4, true, false, 0x4d98043c5a08e12e, 0x01fc679b065e21b2},
      {F::png, B::int16, 4, 1501, 700, false, false, 0x9f5f3e7ab6678537, 0xf41afc6a6e55da9d},
      {F::jpeg, B::int8, 4, 33, 17, false, false, 0x66ceb316cd8235d0, 0x77271f83ecddd2e4},
      {F::jpeg, B::int8, 1, 1, 9, false, false, 0xe7709dfadd7edf31, 0x839d61a0a9031f77},
      {F::tiff, B::int16, 4, 5, 3, false, false, 0x1cf44406c3a87165, 0xe8a0158447846c6b},
      {F::tiff, B::int16, 1, 3, 1, true, false, 0xf8a55dce5b9f1790, 0xa831dc76a1ad7013},
      {F::tiff, B::float32, 4, 13, 7, false, false, 0x538c191308240f97, 0x8d6eb992283030e0},
      {F::tiff, B::float32, 1, 1001, 2, false, false, 0xb1adba5effa4bb99, 0x1a3b1082bf3c6400},
      {F::fits, B::float32, 4, 13, 7, false, false, 0xff729355eb07289f, 0x8d6eb992283030e0},
      {F::fits, B::float32, 1, 3, 11, false, false, 0xb08c0058569cac0e, 0x14503c325d900374},
      {F::fits, B::float32, 4, 1, 1, false, false, 0x4df5e196e6a1821c, 0xd96f1c0cee8f493a},
      {F::fits, B::float32, 4, 1501, 1000, false, false, 0xf23ce4431ac96fed, 0x9683de519902f110},
      {F::fits, B::float32, 1, 1201, 1003, false, false, 0x357eb4ad2c66a5c5, 0xfe0aad8db632c8e0},
      {F::fits, B::float32, 4, 801, 603, false, true, 0x1334234d8adc3afa, 0xc40f18345df8d019},
      {F::tiff, B::int16, 4, 6, 2, false, true, 0x1f270f8dd95f6d53, 0xed4d12acc011c8f0},
      // Past the writers' bands of rows, at band starts inside a word.
      {F::png, B::int8, 1, 1501, 1000, true, false, 0xb5d0b41acf685b6c, 0x01b6a3a66b991f63},
      {F::jpeg, B::int8, 4, 1501, 1000, false, false, 0xd8178feca037aec2, 0x28e4365c501e737c},
      {F::tiff, B::int16, 4, 1001, 800, false, false, 0xd084c3691c7245f9, 0x533fc4c021913ed3},
      {F::tiff, B::float32, 4, 1001, 400, false, false, 0x9145ca694e44e076, 0xe00ae3e0e7037853},
  };
  GpuContext& gpu = test::gpu();
  GpuService service(nullptr);
  service.start("gpu");
  ExportConverter converter(gpu);
  FrameLoader loader(gpu);
  test::TempDir dir;
  int index = 0;
  for (const ExportCase& c : cases) {
    const std::string name = "case" + std::to_string(index++) + "." + exportExtension(c.format);
    SCOPED_TRACE(name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " channels " +
                 std::to_string(c.channels) + " " + bitnessLabel(c.bitness));
    // With special set, samples 1, 5 and 9 become NaN, +inf and -inf only when there are more than
    // 12 samples. The 1x1 RGBA case has 4 samples and gets none, while the 37x1 single-channel
    // case gets all three.
    std::vector<float> pixels = test::exportPixels(c.width, c.height, c.channels, true);
    // Steps by four, so it assumes RGBA pixels. Only 4-channel rows of the table set grey.
    for (size_t i = 0; c.grey && i < pixels.size(); i += 4) pixels[i + 1] = pixels[i + 2] = pixels[i];
    ExportJob job;
    job.image = test::uploadedImage(gpu, c.width, c.height, c.channels, pixels);
    job.format = c.format;
    job.bitness = c.bitness;
    job.linear = c.linear;
    job.path = (dir.path() / name).string();
    // An empty string is taken as success; any other text shows up in the assertion message.
    ASSERT_EQ(writeFrame(job, converter, service), "");
    EXPECT_EQ(hex(fileHash(job.path)), hex(c.file));
    EXPECT_EQ(hex(loadedHash(loader, job.path)), hex(c.loaded));
  }
  service.stop(false);
}

// FITS files of every BITPIX the GPU decode takes, scaled and not, one plane and three,
// loaded onto the GPU.
TEST(PinnedBytesTest, LoadedFitsKeepTheirBytes) {
  // The planes value goes to the header cards unchanged, while the sample count treats 0 as one
  // plane.
  struct FitsCase {
    int bitpix;
    int width;
    int height;
    int planes;
    const char* bzero;
    uint64_t loaded;
  };
  const FitsCase cases[] = {
      {8, 7, 3, 0, nullptr, 0xefb921b28be1c655},
      {16, 1, 1, 0, "32768", 0x866d50b95f8e2328},
      {16, 1001, 5, 3, "32768", 0xcac7ed37fc23c3f2},
      {16, 6001, 701, 0, "32768", 0xc419e8cde8ae6866},
      {32, 5, 9, 3, nullptr, 0xe2aa595045c25bdc},
      {-32, 37, 1, 0, nullptr, 0x66d14f86aaf44d8e},
      {-32, 3, 4, 3, nullptr, 0x104960e768368b6e},
  };
  FrameLoader loader(test::gpu());
  test::TempDir dir;
  int index = 0;
  for (const FitsCase& c : cases) {
    const fs::path path = dir.path() / ("frame" + std::to_string(index++) + ".fits");
    SCOPED_TRACE(path.filename().string() + " BITPIX " + std::to_string(c.bitpix));
    // For example, 1001 x 5 x 3 planes gives 15015 values.
    const size_t count = size_t(c.width) * c.height * std::max(1, c.planes);
    std::string data;
    switch (c.bitpix) {
      case 8: {
        std::vector<uint8_t> v(count);
        for (size_t i = 0; i < count; ++i) v[i] = uint8_t(i * 37 % 256);
        // FITS stores its samples big-endian, so each vector is converted before being written.
        data = test::bigEndian(v);
        break;
      }
      case 16: {
        std::vector<int16_t> v(count);
        // i * 7919 % 65536 lies in [0, 65535]; subtracting 32768 fits the full int16 range. With
        // BZERO 32768, FITS reads these values as unsigned 16-bit.
        for (size_t i = 0; i < count; ++i) v[i] = int16_t(int(i * 7919 % 65536) - 32768);
        data = test::bigEndian(v);
        break;
      }
      case 32: {
        std::vector<int32_t> v(count);
        // The product is formed in size_t and then narrowed to 32 bits, so the values wrap across
        // the whole int32 range.
        for (size_t i = 0; i < count; ++i) v[i] = int32_t(i * 2654435761u);
        data = test::bigEndian(v);
        break;
      }
      // Covers BITPIX -32. The values run from -12.5 up to 996 * 0.37 - 12.5 = 356.02 and repeat
      // every 997 samples.
      default: {
        std::vector<float> v(count);
        for (size_t i = 0; i < count; ++i) v[i] = float(i % 997) * 0.37f - 12.5f;
        data = test::bigEndian(v);
        break;
      }
    }
    std::vector<std::string> extra;
    // The BZERO card is added only for cases that name one; the others are written unscaled.
    if (c.bzero) extra.push_back(test::fitsCard("BZERO", c.bzero));
    test::writeFitsFile(path, test::imageCards(c.bitpix, c.width, c.height, c.planes, extra), data);
    EXPECT_EQ(hex(loadedHash(loader, path)), hex(c.loaded));
  }
}

}  // namespace
}  // namespace kelvo
