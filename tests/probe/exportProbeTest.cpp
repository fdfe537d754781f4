// kelvo-probe export: a file through the Image node and the export path. An 8-bit PNG
// written again as an 8-bit PNG keeps every byte (display-encoded values pass through
// the converter unchanged); the bits follow what the format writes; bad arguments are
// refused; a user's files beside the export are kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "fileIO/pngFile.h"
#include "runProbe.h"
#include "temporaryLookalikes.h"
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

// An export of each format into a folder keeps the user's files there that only look
// like temporaries ("session.20241215.snapshot.tmp") and a user's folder named exactly
// like one, and removes a stale temporary of the program's own.
TEST(ExportProbeTest, KeepsAUsersFilesNamedLikeTemporaries) {
  test::TempDir dir;
  const uint8_t grey[3] = {128, 128, 128};
  const fs::path source = dir.path() / "one.png";
  writePNG(source.string(), 1, 1, 3, 8, grey, nullptr, 0, nullptr, nullptr);
  const struct {
    const char* file;
    const char* format;
  } exports[] = {{"next.png", "png 8"}, {"next.jpg", "jpeg 8"}, {"next.tif", "tiff 16"}, {"next.fits", "fits 32"}};
  for (const auto& out : exports) {
    SCOPED_TRACE(out.format);
    const fs::path folder = dir.path() / "out";
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::plantLookalikes(folder);
    const std::string users = test::plantTemporaryFormFolder(folder, out.file);
    const std::string stale = test::plantStaleTemporary(folder, out.file);
    const test::ProbeOutput run = test::runProbe("export '" + source.string() + "' '" + (folder / out.file).string() +
                                                 "' " + out.format + " 2>/dev/null");
    ASSERT_EQ(run.code, 0) << run.text;
    EXPECT_TRUE(fs::exists(folder / out.file));
    EXPECT_EQ(test::lostLookalikes(folder), std::vector<std::string>{});
    EXPECT_TRUE(test::keptTemporaryFormFolder(folder, users)) << users;
    EXPECT_FALSE(fs::exists(folder / stale));
  }
}

// Its own input, however the path names it, is never the output: refused with a
// message, the file as it was. Every probe that writes a picture refuses it as export
// does, before anything runs.
TEST(ExportProbeTest, ExportOntoTheInputIsRefused) {
  test::TempDir dir;
  const uint8_t grey[3] = {128, 128, 128};
  const fs::path source = dir.path() / "one.png";
  writePNG(source.string(), 1, 1, 3, 8, grey, nullptr, 0, nullptr, nullptr);
  fs::create_symlink(source, dir.path() / "linked.png");
  const auto before = fs::file_size(source);
  const auto written = fs::last_write_time(source);
  const std::string in = "'" + source.string() + "' ";
  const struct {
    std::string command;  // the target and the tail follow
    fs::path target;
    const char* tail;
  } cases[] = {
      {"export " + in, source, " fits 32"},
      {"export " + in, dir.path() / "." / "one.png", " fits 32"},
      {"export " + in, dir.path() / "linked.png", " fits 32"},
      {"preview " + in + "-o ", source, ""},
      {"stretch " + in + "-o ", dir.path() / "linked.png", ""},
      {"flow " + in, source, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const test::ProbeOutput run = test::runProbe(c.command + "'" + c.target.string() + "'" + c.tail + " 2>&1");
    EXPECT_EQ(run.code, 1) << run.text;
    EXPECT_NE(run.text.find("export would replace its source file '" + c.target.string() + "'"), std::string::npos)
        << run.text;
  }
  EXPECT_EQ(fs::file_size(source), before);
  EXPECT_EQ(fs::last_write_time(source), written);
}

}  // namespace
}  // namespace kelvo
