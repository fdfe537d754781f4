/*
 * Tests the X clipboard that serves images as PNG. The size checks run first and need no display.
 * The other tests start a virtual X server and use xclip as the other program. They read the
 * offered targets and the PNG back, decoding it to compare pixels, and take the clipboard away to
 * see ownership lost and regained. They skip when xclip or the server is unavailable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/platform.h"
#include "common/pngDecode.h"
#include "errorOf.h"
#include "imageClipboard.h"
#include "process.h"
#include "requireInput.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

const std::filesystem::path kXclip = "/usr/bin/xclip";

TEST(ImageClipboardTest, RefusesImagesThatDoNotAddUp) {
  struct Case {
    int width, height;
    size_t bytes;
  };
  // Each case has a zero or negative side, a byte count other than width × height × 3, or sides so
  // large that the product overflows 32 bits. A 2×2 image needs exactly 12 bytes.
  const std::vector<Case> bad = {{0, 0, 0},       {0, 5, 0},       {5, 0, 0},     {-1, -1, 3},
                                 {2, 2, 11},      {2, 2, 13},      {2, 2, 0},     {INT_MAX, INT_MAX, 0},
                                 {65536, 65536, 0}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bytes);
    EXPECT_EQ(test::errorOf([&] { checkClipboardImage(c.width, c.height, c.bytes); }), "invalid clipboard image");
  }
  EXPECT_NO_THROW(checkClipboardImage(2, 2, 12));
  // Checked before any display is looked for.
  ImageClipboard nowhere("unix:99999");
  EXPECT_EQ(test::errorOf([&] { nowhere.setImage(2, 2, std::vector<uint8_t>(11)); }), "invalid clipboard image");
  EXPECT_EQ(test::errorOf([&] { nowhere.setImage(2, 2, std::vector<uint8_t>(12)); }),
            "failed to set clipboard image");
  EXPECT_FALSE(nowhere.holdsImage());
}

std::string xclipOut(const std::string& target) {
  const std::atomic<bool> never{false};
  const ProcessResult result = runCaptured(kXclip, {"-selection", "clipboard", "-t", target, "-o"}, {}, never,
                                           {size_t(64) << 20, false});
  // A nonzero exit is reported together with the target, but the output is still returned.
  EXPECT_EQ(result.exitCode, 0) << target;
  return result.output;
}

std::vector<uint8_t> noise(int width, int height) {
  // The fixed seed 7 makes the noise the same on each run. A 1200×900 image takes 3,240,000 bytes.
  std::mt19937 random(7);
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (uint8_t& byte : rgb) byte = uint8_t(random());
  return rgb;
}

void expectPng(const std::string& bytes, int width, int height, const std::vector<uint8_t>& rgb) {
  const PngImage png = readPNG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.height, height);
  EXPECT_EQ(png.channels, 3);
  EXPECT_EQ(png.bitDepth, 8);
  // The decoded pixels must equal the source bytes exactly, as 8-bit RGB with no alpha.
  EXPECT_TRUE(png.pixels == rgb);
}

TEST(ImageClipboardTest, OtherProgramsReadTheImage) {
  REQUIRE_INPUT(std::filesystem::exists(kXclip), "xclip");
  test::XvfbServer server;
  REQUIRE_INPUT(server, "Xvfb");
  ImageClipboard clipboard;

  // Three by two pixels, 18 bytes, given row by row.
  const std::vector<uint8_t> small = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  clipboard.setImage(3, 2, small);
  EXPECT_TRUE(clipboard.holdsImage());
  const std::string targets = xclipOut("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  // The TARGETS list names itself as well as image/png.
  EXPECT_NE(targets.find("TARGETS"), std::string::npos) << targets;
  expectPng(xclipOut("image/png"), 3, 2, small);

  // Noise does not compress: megabytes, sent in INCR chunks; read twice, the second
  // time while the first transfer's state is gone.
  const std::vector<uint8_t> large = noise(1200, 900);
  clipboard.setImage(1200, 900, large);
  for (int i = 0; i < 2; ++i) expectPng(xclipOut("image/png"), 1200, 900, large);

  // A target we do not offer is refused.
  const std::atomic<bool> never{false};
  // UTF8_STRING is not offered, so xclip exits with failure.
  EXPECT_NE(runProcess(kXclip, {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, {}, never).exitCode, 0);
}

TEST(ImageClipboardTest, AnotherProgramTakesTheClipboard) {
  REQUIRE_INPUT(std::filesystem::exists(kXclip), "xclip");
  test::XvfbServer server;
  REQUIRE_INPUT(server, "Xvfb");
  ImageClipboard clipboard;
  const std::vector<uint8_t> pixel = {1, 2, 3};
  clipboard.setImage(1, 1, pixel);
  // xclip reads its text, then serves it from the background until it loses it.
  const std::atomic<bool> never{false};
  // Running xclip -i with text input takes the clipboard, and the image owner must notice that it
  // no longer holds it.
  EXPECT_EQ(runCaptured(kXclip, {"-selection", "clipboard", "-i"}, {}, never, {4096, true}, "some text").exitCode,
            0);
  EXPECT_TRUE(test::pollUntil([&] { return !clipboard.holdsImage(); }));
  // Setting the image again retakes the clipboard and serves the image.
  clipboard.setImage(1, 1, pixel);
  EXPECT_TRUE(clipboard.holdsImage());
  expectPng(xclipOut("image/png"), 1, 1, pixel);
}

}  // namespace
}  // namespace kelvo
