// kelvo-probe export: a file through the Image node and the export path. An 8-bit PNG
// written again as an 8-bit PNG keeps every byte (display-encoded values pass through
// the converter unchanged); the bits follow what the format writes; bad arguments are
// refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "fileIO/pngFile.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(ExportProbeTest, PngRoundTripKeepsEveryByte) {
  test::TempDir dir;
  const int w = 37, h = 21;  // odd sizes: no row or slice alignment to hide behind
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7 + i / 5) % 256);
  const fs::path source = dir.path() / "source.png";
  writePNG(source.string(), w, h, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  const fs::path out = dir.path() / "out.png";

  const test::ProbeOutput run =
      test::runProbe("export '" + source.string() + "' '" + out.string() + "' png 8 2>/dev/null");
  ASSERT_EQ(run.code, 0) << run.text;
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_EQ(result("width").as_int(), w);
  EXPECT_EQ(result("height").as_int(), h);
  EXPECT_EQ(result("bits").as_int(), 8);
  EXPECT_EQ(result("bytes").as_double(), static_cast<double>(fs::file_size(out)));

  const PngImage written = readPNG(out.string());
  ASSERT_EQ(written.width, w);
  ASSERT_EQ(written.height, h);
  ASSERT_EQ(written.channels, 3);
  ASSERT_EQ(written.bitDepth, 8);
  EXPECT_EQ(written.pixels, rgb);
}

TEST(ExportProbeTest, BitsFollowTheFormatAndBadArgumentsAreRefused) {
  test::TempDir dir;
  const uint8_t grey[3] = {128, 128, 128};
  const fs::path source = dir.path() / "one.png";
  writePNG(source.string(), 1, 1, 3, 8, grey, nullptr, 0, nullptr, nullptr);
  const std::string in = "'" + source.string() + "' ";

  // TIFF writes 16 or 32 bits: 8 is taken as 16, as the panel does.
  const std::string tiffOut = "'" + (dir.path() / "o.tif").string() + "' ";
  const test::ProbeOutput tiff = test::runProbe("export " + in + tiffOut + "tiff 8 2>/dev/null");
  ASSERT_EQ(tiff.code, 0) << tiff.text;
  EXPECT_EQ(test::parseProbeJson(tiff.text)("bits").as_int(), 16);

  const std::string unwritten = "'" + (dir.path() / "x").string() + "' ";
  for (const char* tail : {"png", "bmp 8", "png 12", "png 8 extra"}) {
    EXPECT_EQ(test::runProbe("export " + in + unwritten + tail + " 2>/dev/null").code, 2) << tail;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// Its own input, however the path names it, is never the output: refused with a
// message, the file as it was.
TEST(ExportProbeTest, ExportOntoTheInputIsRefused) {
  test::TempDir dir;
  const uint8_t grey[3] = {128, 128, 128};
  const fs::path source = dir.path() / "one.png";
  writePNG(source.string(), 1, 1, 3, 8, grey, nullptr, 0, nullptr, nullptr);
  fs::create_symlink(source, dir.path() / "linked.png");
  const auto before = fs::file_size(source);
  const auto written = fs::last_write_time(source);
  for (const fs::path& target : {source, dir.path() / "." / "one.png", dir.path() / "linked.png"}) {
    const test::ProbeOutput run =
        test::runProbe("export '" + source.string() + "' '" + target.string() + "' fits 32 2>&1");
    EXPECT_EQ(run.code, 1) << run.text;
    EXPECT_NE(run.text.find("export would replace its source file '" + target.string() + "'"), std::string::npos)
        << run.text;
  }
  EXPECT_EQ(fs::file_size(source), before);
  EXPECT_EQ(fs::last_write_time(source), written);
}

}  // namespace
}  // namespace kelvo
