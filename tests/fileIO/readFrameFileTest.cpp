/*
 * Checks that readFrameFile picks a reader by the file's extension in any letter case, and checks
 * the two questions asked before a load: frameFileIsEncoded and frameFileLoads. Each test writes
 * its files into a fresh TempDir through the fixture's path helper. It then checks either the
 * FrameFile fields the chosen reader fills or the exact error text that errorOf catches. One
 * FrameFile is reused across reads, so each expectation checks a field that the latest read sets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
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

// Gives each test its own temporary folder, and path joins a bare name onto it, so tests choose
// the reader by the extension alone.
class ReadFrameFileTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  test::TempDir dir_;
};

TEST_F(ReadFrameFileTest, DispatchesOnTheExtensionInAnyCase) {
  // 4 x 3 pixels of 3 channels, all 100: 36 bytes, the source for both the PNG and JPEG writers.
  const std::vector<uint8_t> rgb(4 * 3 * 3, 100);
  FrameFile frame;

  // An 8-bit 2 x 1 FITS image: these cards, then two data bytes.
  std::string fits = test::fitsHeader({test::fitsCard("SIMPLE", "T"), test::fitsCard("BITPIX", "8"),
                                       test::fitsCard("NAXIS", "2"), test::fitsCard("NAXIS1", "2"),
                                       test::fitsCard("NAXIS2", "1")});
  fits += std::string("\x10\x20", 2);
  // 2 data bytes plus 2878 zeros fill one 2880-byte FITS block, so the data unit is whole.
  fits.resize(fits.size() + 2878, '\0');
  test::writeFileBytes(path("a.FITS"), std::vector<uint8_t>(fits.begin(), fits.end()));
  readFrameFile(path("a.FITS"), frame);
  // FITS rows come bottom-up, and this reader, like the SER one below, reports bitDepth 0, against
  // PNG's 8 and TIFF's 32.
  EXPECT_TRUE(frame.bottomUp);
  EXPECT_EQ(frame.bitDepth, 0);

  writePNG(path("b.Png"), 4, 3, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  readFrameFile(path("b.Png"), frame);
  EXPECT_EQ(frame.bitDepth, 8);
  EXPECT_EQ(frame.channels, 3);
  EXPECT_FALSE(frame.bottomUp);

  // JPEG reports encoded, while the float TIFF below does not.
  writeJpeg(path("c.JPEG"), 4, 3, rgb.data(), 95, nullptr, nullptr);
  readFrameFile(path("c.JPEG"), frame);
  EXPECT_EQ(frame.width, 4);
  EXPECT_TRUE(frame.encoded);

  writeTiff(path("d.TIF"), 4, 3, 1, 32, std::vector<float>(12, 0.5f).data(), nullptr, nullptr);
  readFrameFile(path("d.TIF"), frame);
  EXPECT_EQ(frame.bitDepth, 32);
  EXPECT_FALSE(frame.encoded);

  // A default header with 4 sample bytes; the reported width of 2 comes from that header.
  test::writeFileBytes(path("e.Ser"), test::serFileBytes({}, std::vector<uint8_t>(4, 0)));
  readFrameFile(path("e.Ser"), frame);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.bitDepth, 0);

  // Content that is not what the name says fails inside the named reader.
  test::writeFileBytes(path("f.ARW"), std::vector<uint8_t>(1000, 'x'));
  // Only the prefix is checked, since the rest of the message comes from LibRaw: rfind at position
  // 0 returns 0 only when the text starts with it.
  EXPECT_EQ(errorOf([&] { readFrameFile(path("f.ARW"), frame); }).rfind("LibRaw open_file failed: ", 0), 0u);
  // A PNG renamed .jpg still goes to the JPEG reader, which reports the file's first two bytes.
  std::filesystem::copy_file(path("b.Png"), path("g.jpg"));
  EXPECT_EQ(errorOf([&] { readFrameFile(path("g.jpg"), frame); }),
            "JPEG header failed: Not a JPEG file: starts with 0x89 0x50");

  // Neither file exists, yet the error names the extension, or '' when there is none, so the
  // dispatch fails before any open.
  EXPECT_EQ(errorOf([&] { readFrameFile(path("notes.txt"), frame); }), "unsupported extension '.txt'");
  EXPECT_EQ(errorOf([&] { readFrameFile(path("noextension"), frame); }), "unsupported extension ''");
}

// A named pipe or a folder given as a frame must fail at once: opening a pipe for
// reading would otherwise wait for a writer forever.
TEST_F(ReadFrameFileTest, PipesAndFoldersFailWithoutBlocking) {
  test::Watchdog watchdog(std::chrono::seconds(60), "reading a named pipe");
  FrameFile frame;
  // One pipe and one folder for each reader's extension; the folder is "d" plus the same name, so
  // it carries the same extension.
  for (const char* name : {"p.fit", "p.png", "p.jpg", "p.tif", "p.ser", "p.cr2"}) {
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    // Every extension gives the same message for a pipe or a folder.
    EXPECT_EQ(errorOf([&] { readFrameFile(path(name), frame); }),
              "failed to read file '" + path(name) + "'")
        << name;
    std::filesystem::create_directory(path(std::string("d") + name));
    EXPECT_EQ(errorOf([&] { readFrameFile(path(std::string("d") + name), frame); }),
              "failed to read file '" + path(std::string("d") + name) + "'")
        << name;
  }
  // A pipe named .tif is not reported as encoded, like the missing .tif below: for TIFF the answer
  // needs the file's content.
  EXPECT_FALSE(frameFileIsEncoded(path("p.tif")));
  // The FITS and SER readers map the file themselves.
  EXPECT_EQ(errorOf([&] { readFits(path("p.fit"), frame); }), "failed to map '" + path("p.fit") + "'");
}

TEST_F(ReadFrameFileTest, EncodedFiles) {
  // PNG and JPEG count as encoded from the name alone, since these files do not exist.
  EXPECT_TRUE(frameFileIsEncoded(path("missing.PNG")));
  EXPECT_TRUE(frameFileIsEncoded(path("missing.jpeg")));
  EXPECT_TRUE(frameFileIsEncoded(path("missing.JPG")));
  for (const char* name : {"a.fits", "b.ser", "c.nef", "d.txt", "e"}) EXPECT_FALSE(frameFileIsEncoded(path(name)));

  const std::vector<uint16_t> grey(6, 1000);
  // A 16-bit TIFF counts as encoded and a 32-bit float one does not, so for TIFF the sample format
  // decides.
  writeTiff(path("profiled.tiff"), 3, 2, 1, 16, grey.data(), nullptr, nullptr);
  EXPECT_TRUE(frameFileIsEncoded(path("profiled.tiff")));
  writeTiff(path("float.TIF"), 3, 2, 1, 32, std::vector<float>(6).data(), nullptr, nullptr);
  EXPECT_FALSE(frameFileIsEncoded(path("float.TIF")));
  EXPECT_FALSE(frameFileIsEncoded(path("missing.tif")));
}

// Whether a file loads now: a file cut short or emptied, as by a copy under way, does
// not. A FITS or SER file tells by its header and size; any other is read whole.
TEST_F(ReadFrameFileTest, AFileCutShortDoesNotLoad) {
  const std::vector<uint8_t> rgb(64 * 48 * 3, 100);
  std::string fits = test::fitsHeader({test::fitsCard("SIMPLE", "T"), test::fitsCard("BITPIX", "8"),
                                       test::fitsCard("NAXIS", "2"), test::fitsCard("NAXIS1", "64"),
                                       test::fitsCard("NAXIS2", "48")});
  // 5760 data bytes, more than the 64 x 48 = 3072 the header declares, so the whole file loads.
  fits.resize(fits.size() + 2880 * 2, '\x10');
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> write;
    // Whether frameFileLoads must read the file whole; false for FITS and SER, whose header and
    // size answer it.
    bool readsWhole;
  };
  const Case cases[] = {
      {"a.fit", [&](const std::string& p) { test::writeFileBytes(p, std::vector<uint8_t>(fits.begin(), fits.end())); },
       false},
      {"b.ser",
       [&](const std::string& p) {
         // Two 64 x 48 frames: 6144 sample bytes.
         test::SerHeader header;
         header.width = 64;
         header.height = 48;
         header.frames = 2;
         test::writeFileBytes(p, test::serFileBytes(header, std::vector<uint8_t>(64 * 48 * 2, 7)));
       },
       false},
      {"c.png", [&](const std::string& p) { writePNG(p, 64, 48, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr); },
       true},
      {"d.jpg", [&](const std::string& p) { writeJpeg(p, 64, 48, rgb.data(), 95, nullptr, nullptr); }, true},
      {"e.tif",
       [](const std::string& p) {
         writeTiff(p, 64, 48, 1, 32, std::vector<float>(64 * 48, 0.5f).data(), nullptr, nullptr);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    c.write(file);
    // Each file is checked whole, then cut to half its size, then emptied, as a copy still under
    // way would leave it.
    EXPECT_EQ(frameFileLoadReadsWhole(file), c.readsWhole);
    EXPECT_TRUE(frameFileLoads(file));
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    EXPECT_FALSE(frameFileLoads(file));
    std::filesystem::resize_file(file, 0);
    EXPECT_FALSE(frameFileLoads(file));
  }
}

}  // namespace
}  // namespace kelvo
