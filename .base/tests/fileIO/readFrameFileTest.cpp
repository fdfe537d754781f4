/*
 * Checks that readFrameFile picks a reader from the file extension in any letter case, and that
 * frameFileIsEncoded answers from the extension for PNG and JPEG but from the file's content for
 * TIFF. Each case writes a small file into the fixture's temporary folder and reads it into one
 * reused FrameFile, checking the fields that reader sets. Failures are compared by exact message
 * text through errorOf. Named pipes and folders must fail with a read error instead of blocking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/tiffFile.h"
#include "fitsHeader.h"
#include "imageTestSupport.h"
#include "fileIO/fitsReader.h"
#include "testData.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using test::errorOf;

class ReadFrameFileTest : public ::testing::Test {
protected:
  // Joins a bare name onto the fixture's temporary folder, so each test works in its own folder.
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  test::TempDir dir_;
};

TEST_F(ReadFrameFileTest, DispatchesOnTheExtensionInAnyCase) {
  // 4x3 pixels of 3 channels at 8 bits, all 100: 36 bytes, shared by the PNG and JPEG writes.
  const std::vector<uint8_t> rgb(4 * 3 * 3, 100);
  FrameFile frame;

  std::string fits = test::fitsHeader({test::fitsCard("SIMPLE", "T"), test::fitsCard("BITPIX", "8"),
                                       test::fitsCard("NAXIS", "2"), test::fitsCard("NAXIS1", "2"),
                                       test::fitsCard("NAXIS2", "1")});
  // Two one-byte samples for the 2x1 image; with the 2878 zero bytes below, the data fills exactly
  // one 2880-byte FITS block.
  fits += std::string("\x10\x20", 2);
  fits.resize(fits.size() + 2878, '\0');
  test::writeFileBytes(path("a.FITS"), std::vector<uint8_t>(fits.begin(), fits.end()));
  readFrameFile(path("a.FITS"), frame);
  EXPECT_TRUE(frame.bottomUp);
  EXPECT_EQ(frame.bitDepth, 0);

  writePNG(path("b.Png"), 4, 3, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  readFrameFile(path("b.Png"), frame);
  EXPECT_EQ(frame.bitDepth, 8);
  EXPECT_EQ(frame.channels, 3);
  EXPECT_FALSE(frame.bottomUp);

  writeJpeg(path("c.JPEG"), 4, 3, rgb.data(), 95, nullptr, nullptr);
  readFrameFile(path("c.JPEG"), frame);
  EXPECT_EQ(frame.width, 4);
  EXPECT_TRUE(frame.encoded);

  // Twelve floats of 0.5 for a 4x3 one-channel 32-bit TIFF; float TIFFs are the ones not flagged
  // as encoded.
  writeTiff(path("d.TIF"), 4, 3, 1, 32, std::vector<float>(12, 0.5f).data(), nullptr, nullptr);
  readFrameFile(path("d.TIF"), frame);
  EXPECT_EQ(frame.bitDepth, 32);
  EXPECT_FALSE(frame.encoded);

  test::writeFileBytes(path("e.Ser"), test::serFileBytes({}, std::vector<uint8_t>(4, 0)));
  readFrameFile(path("e.Ser"), frame);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.bitDepth, 0);

  // Content that is not what the name says fails inside the named reader.
  test::writeFileBytes(path("f.ARW"), std::vector<uint8_t>(1000, 'x'));
  // rfind at position 0 only matches at the start, so this checks that the LibRaw message begins
  // with the prefix, whatever detail follows it.
  EXPECT_EQ(errorOf([&] { readFrameFile(path("f.ARW"), frame); }).rfind("LibRaw open_file failed: ", 0), 0u);
  std::filesystem::copy_file(path("b.Png"), path("g.jpg"));
  // A PNG renamed to .jpg goes to the JPEG reader, which names the file's first two bytes in its
  // error.
  EXPECT_EQ(errorOf([&] { readFrameFile(path("g.jpg"), frame); }),
            "JPEG header failed: Not a JPEG file: starts with 0x89 0x50");

  // Neither file exists, yet the error is about the extension, so dispatch refuses before any file
  // is opened.
  EXPECT_EQ(errorOf([&] { readFrameFile(path("notes.txt"), frame); }), "unsupported extension '.txt'");
  EXPECT_EQ(errorOf([&] { readFrameFile(path("noextension"), frame); }), "unsupported extension ''");
}

// A named pipe or a folder given as a frame must fail at once: opening a pipe for
// reading would otherwise wait for a writer forever.
TEST_F(ReadFrameFileTest, PipesAndFoldersFailWithoutBlocking) {
  // A 60-second watchdog is in place in case a read blocks on a pipe.
  test::Watchdog watchdog(std::chrono::seconds(60), "reading a named pipe");
  FrameFile frame;
  for (const char* name : {"p.fit", "p.png", "p.jpg", "p.tif", "p.ser", "p.cr2"}) {
    // Each extension gets its own pipe, so every reader's open path is exercised; 0600 makes it
    // readable and writable by the owner only.
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { readFrameFile(path(name), frame); }),
              "failed to read file '" + path(name) + "'")
        << name;
    // The folder takes a d prefix so its name does not clash with the pipe's.
    std::filesystem::create_directory(path(std::string("d") + name));
    EXPECT_EQ(errorOf([&] { readFrameFile(path(std::string("d") + name), frame); }),
              "failed to read file '" + path(std::string("d") + name) + "'")
        << name;
  }
  // Probing a pipe's TIFF content reports not encoded instead of failing or waiting.
  EXPECT_FALSE(frameFileIsEncoded(path("p.tif")));
  // The FITS and SER readers map the file themselves.
  EXPECT_EQ(errorOf([&] { readFits(path("p.fit"), frame); }), "failed to map '" + path("p.fit") + "'");
}

TEST_F(ReadFrameFileTest, EncodedFiles) {
  // PNG and JPEG count as encoded from the extension alone, in any case, even though these files
  // do not exist.
  EXPECT_TRUE(frameFileIsEncoded(path("missing.PNG")));
  EXPECT_TRUE(frameFileIsEncoded(path("missing.jpeg")));
  EXPECT_TRUE(frameFileIsEncoded(path("missing.JPG")));
  // FITS, SER, raw, unknown and missing extensions are never encoded.
  for (const char* name : {"a.fits", "b.ser", "c.nef", "d.txt", "e"}) EXPECT_FALSE(frameFileIsEncoded(path(name)));

  const std::vector<uint16_t> grey(6, 1000);
  // A 16-bit TIFF from writeTiff counts as encoded, a float one does not, and a missing one reads
  // as not encoded, so TIFF is judged by opening the file.
  writeTiff(path("profiled.tiff"), 3, 2, 1, 16, grey.data(), nullptr, nullptr);
  EXPECT_TRUE(frameFileIsEncoded(path("profiled.tiff")));
  writeTiff(path("float.TIF"), 3, 2, 1, 32, std::vector<float>(6).data(), nullptr, nullptr);
  EXPECT_FALSE(frameFileIsEncoded(path("float.TIF")));
  EXPECT_FALSE(frameFileIsEncoded(path("missing.tif")));
}

}  // namespace
}  // namespace kelvo
