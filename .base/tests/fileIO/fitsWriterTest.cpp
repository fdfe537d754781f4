/*
 * Tests writeFits by reading its output back as raw bytes, through readFits, and through outside
 * tools. The helpers build a small RGBA float image with distinct samples and a solved
 * FrameAstrometry in memory's top-down rows. Each test writes them into a TempDir and checks the
 * header cards, the big-endian data stored one plane at a time and bottom row first, the progress
 * callback and the error messages. The failure test also checks that an existing target keeps its
 * content and that no temporary file is left behind. The last test needs fitsverify and astropy to
 * be installed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "errorOf.h"
#include "fileIO/fitsReader.h"
#include "fileIO/fitsWriter.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;

// Reads the whole file in binary mode, so header padding and the zero fill after the data are
// compared exactly.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A w x h RGBA image with distinct values per pixel and channel.
std::vector<float> testImage(int w, int h) {
  std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Every fourth sample is alpha, fixed at 0.5, so a readback of 1.0 shows alpha was not stored.
    // The other samples rise from -0.01 in steps of 0.001 (index 1 gives -0.009), so both the sign
    // and the place of each sample are checked.
    pixels[i] = (i % 4 == 3) ? 0.5f : static_cast<float>(i) * 0.001f - 0.01f;
  }
  return pixels;
}

// A solved frame in memory's top-down rows.
FrameAstrometry solvedAstrometry(int w, int h) {
  FrameAstrometry a;
  a.hasExposure = true;
  a.exposureSec = 2.5e-5;
  a.frameCount = 24;
  a.hasSubExposure = true;
  a.subExposureSec = 300;
  a.hint.hasRaDec = true;
  a.hint.raHours = 5.58814;
  a.hint.decDeg = -5.39111;
  a.hint.hasOptics = true;
  a.hint.focalLengthMm = 530;
  a.hint.pixelSizeUm = 3.76;
  WCSModel& wcs = a.wcs;
  wcs.ok = true;
  wcs.crval1 = 83.822083;
  wcs.crval2 = -5.391111;
  // The quarter-pixel offsets keep crpix off the centre, so a wrong vertical flip shows up. For h
  // = 30, crpix2 is 14.25 here and becomes 31 - 14.25 = 16.75 in the file.
  wcs.crpix1 = w / 2.0 + 0.25;
  wcs.crpix2 = h / 2.0 - 0.75;
  wcs.cd11 = -4.0e-4;
  // Nonzero cross terms let the test see which CD entries change sign when the rows are flipped.
  wcs.cd12 = 2.1e-5;
  wcs.cd21 = 1.9e-5;
  wcs.cd22 = 4.0e-4;
  wcs.width = w;
  wcs.height = h;
  return a;
}

TEST(FitsWriterTest, LayoutOfASmallImage) {
  test::TempDir dir;
  const auto path = dir.path() / "small.fits";
  const std::vector<float> pixels = testImage(3, 2);
  // A default FrameAstrometry has no flags set, so only the mandatory cards are expected.
  writeFits(path.string(), 3, 2, pixels, FrameAstrometry{}, nullptr, nullptr);
  const std::string bytes = fileText(path);
  // One 2880-byte header block plus one data block: 3 x 2 pixels x 3 planes x 4 bytes = 72 bytes,
  // padded up to a full block.
  ASSERT_EQ(bytes.size(), 2 * 2880u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  // Each card is 80 characters long, and each value ends in column 30. NAXIS3 is 3 because alpha
  // is not stored.
  const char* expectedCards[] = {
      "SIMPLE  =                    T", "BITPIX  =                  -32",
      "NAXIS   =                    3", "NAXIS1  =                    3",
      "NAXIS2  =                    2", "NAXIS3  =                    3", "END"};
  for (size_t i = 0; i < std::size(expectedCards); ++i) {
    std::string card = expectedCards[i];
    card.resize(80, ' ');
    EXPECT_EQ(bytes.substr(i * 80, 80), card) << i;
  }
  // After the seven cards (560 bytes), the rest of the header block is blank.
  EXPECT_EQ(bytes.find_first_not_of(' ', 7 * 80), 2880u);
  // Red plane first, bottom row first, big-endian floats; zeros after 72 bytes.
  auto sampleAt = [&](size_t index) {
    uint32_t bits = 0;
    // Assembles the four bytes most significant first, so this decodes big-endian whatever the
    // host byte order.
    for (int b = 0; b < 4; ++b) bits = bits << 8 | static_cast<uint8_t>(bytes[2880 + index * 4 + b]);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  };
  // File index 0 is file row 0, which is memory row 1 (the bottom row of a 2-row image). File
  // index 3 starts file row 1, which is memory row 0.
  EXPECT_EQ(sampleAt(0), pixels[(1 * 3 + 0) * 4 + 0]);
  EXPECT_EQ(sampleAt(3), pixels[(0 * 3 + 0) * 4 + 0]);
  // Index 8 lies in the green plane (which starts at 3 x 2 = 6), at file row 0, column 2, that is
  // memory row 1, channel 1. Index 17 is offset 5 in the blue plane: file row 1, column 2, which
  // is memory row 0.
  EXPECT_EQ(sampleAt(6 + 2), pixels[(1 * 3 + 2) * 4 + 1]);
  EXPECT_EQ(sampleAt(17), pixels[(0 * 3 + 2) * 4 + 2]);
  // The last data block is padded with zero bytes.
  EXPECT_EQ(bytes.find_first_not_of('\0', 2880 + 72), std::string::npos);

  FrameFile file;
  readFits(path.string(), file);
  ASSERT_EQ(file.width, 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // readFits returns the rows in memory order and fills the unstored alpha with 1.
    EXPECT_EQ(file.pixels[i], i % 4 == 3 ? 1.0f : pixels[i]) << i;
  }
  EXPECT_FALSE(file.astrometry.wcs.ok);
  EXPECT_FALSE(file.astrometry.hasExposure);
}

TEST(FitsWriterTest, CardsOfTheAstrometry) {
  test::TempDir dir;
  const auto path = dir.path() / "sub" / "folder" / "solved.fits";  // parents are created
  const int w = 40, h = 30;
  const FrameAstrometry a = solvedAstrometry(w, h);
  writeFits(path.string(), w, h, testImage(w, h), a, nullptr, nullptr);
  const std::string header = fileText(path).substr(0, 2880);
  // Finds a card by its keyword padded to 8 characters and followed by "= ", then returns the
  // 20-character value field (columns 11 to 30). A keyword that is not found gives "(missing)", so
  // the comparison fails with a readable value.
  auto card = [&](std::string keyword) -> std::string {
    keyword.resize(8, ' ');
    for (size_t i = 0; i < 2880; i += 80) {
      if (header.compare(i, 10, keyword + "= ") == 0) return header.substr(i + 10, 20);
    }
    return "(missing)";
  };
  // Values are right-justified in their field; RA and DEC show six significant digits (83.8221,
  // -5.39111).
  EXPECT_EQ(card("EXPTIME"), "             2.5E-05");  // upper-case exponent
  EXPECT_EQ(card("NCOMBINE"), "                  24");
  EXPECT_EQ(card("SUBEXP"), "                 300");
  EXPECT_EQ(card("RA"), "             83.8221");
  EXPECT_EQ(card("DEC"), "            -5.39111");
  EXPECT_EQ(card("FOCALLEN"), "                 530");
  EXPECT_EQ(card("XPIXSZ"), "                3.76");
  EXPECT_EQ(card("CTYPE1"), "          'RA---TAN'");
  EXPECT_EQ(card("CTYPE2"), "          'DEC--TAN'");
  EXPECT_EQ(card("CRPIX2"), "               16.75");  // h + 1 - (h / 2 - 0.75)
  // CD1_2 and CD2_2 carry the opposite sign of the cd12 and cd22 set in memory, because the file's
  // rows run the other way.
  EXPECT_EQ(card("CD1_2"), "            -2.1E-05");
  EXPECT_EQ(card("CD2_2"), "             -0.0004");

  FrameFile file;
  readFits(path.string(), file);
  const FrameAstrometry& back = file.astrometry;
  EXPECT_TRUE(back.hasExposure);
  // The comparison is exact, so the text 2.5E-05 must parse back to the same double.
  EXPECT_EQ(back.exposureSec, 2.5e-5);
  EXPECT_EQ(back.frameCount, 24);
  EXPECT_EQ(back.subExposureSec, 300);
  EXPECT_EQ(back.hint.focalLengthMm, 530);
  EXPECT_EQ(back.hint.pixelSizeUm, 3.76);
  // The loader's flip brings the WCS back to the rows in memory.
  WCSModel wcs = back.wcs;
  ASSERT_TRUE(wcs.ok);
  // Flipping by h maps crpix2 from 16.75 to 31 - 16.75 = 14.25 and negates cd12 and cd22 again,
  // which must then match the values set in memory.
  wcs.flipVertical(h);
  EXPECT_NEAR(wcs.crpix1, a.wcs.crpix1, 1e-12);
  EXPECT_NEAR(wcs.crpix2, a.wcs.crpix2, 1e-12);
  EXPECT_NEAR(wcs.crval1, a.wcs.crval1, 1e-12);
  EXPECT_NEAR(wcs.cd12, a.wcs.cd12, 1e-18);
  EXPECT_NEAR(wcs.cd22, a.wcs.cd22, 1e-18);
  EXPECT_EQ(wcs.height, h);

  // Without flags no optional card is written.
  writeFits(path.string(), w, h, testImage(w, h), FrameAstrometry{}, nullptr, nullptr);
  // The second write goes to the same path, so it also shows that an existing file is replaced.
  for (const char* keyword : {"EXPTIME", "NCOMBINE", "SUBEXP", "RA", "DEC", "FOCALLEN", "CTYPE1",
                              "CD1_1"}) {
    EXPECT_EQ(fileText(path).substr(0, 2880).find(std::string(keyword) + " "), std::string::npos)
        << keyword;
  }
}

TEST(FitsWriterTest, Progress) {
  test::TempDir dir;
  std::vector<float> seen;
  // The callback receives the user pointer passed to writeFits, here the vector that collects each
  // fraction.
  auto record = [](float fraction, void* user) {
    static_cast<std::vector<float>*>(user)->push_back(fraction);
  };
  writeFits((dir.path() / "p.fits").string(), 5, 4, testImage(5, 4), FrameAstrometry{}, record,
            &seen);
  ASSERT_EQ(seen.size(), 3 * 4 + 1u);  // one per row, one 4 MiB piece
  // The 12 row reports (3 planes x 4 rows) share the first 0.7 evenly, so the first is 0.7 / 12
  // and the twelfth is 0.7. Writing the single piece then takes the last report to 1.0.
  EXPECT_FLOAT_EQ(seen[0], 0.7f / 12);
  EXPECT_FLOAT_EQ(seen[11], 0.7f);
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
  // Every report must be strictly larger than the one before it.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST(FitsWriterTest, FailuresLeaveTheFileUntouched) {
  test::TempDir dir;
  const auto path = dir.path() / "keep.fits";
  const std::string p = path.string();
  // This file's content must survive every failed write below.
  std::ofstream(path) << "old";
  // A 2 x 2 RGBA image needs 16 floats, so 15 is refused, and so is a zero width.
  EXPECT_EQ(errorOf([&] { writeFits(p, 2, 2, std::vector<float>(15), {}, nullptr, nullptr); }),
            "invalid FITS pixels");
  EXPECT_EQ(errorOf([&] { writeFits(p, 0, 2, {}, {}, nullptr, nullptr); }), "invalid FITS pixels");

  // The temporary file cannot be created: no descriptor is left to open it with.
  {
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor. After closing it, a soft limit equal to that number
    // leaves no free descriptor below the limit, so the next open fails with EMFILE.
    const int lowestFree = dup(0);
    close(lowestFree);
    struct rlimit limit = old;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string message =
        errorOf([&] { writeFits(p, 2, 2, testImage(2, 2), {}, nullptr, nullptr); });
    // The limit is restored before any check, so a failure here cannot starve later tests of
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(message, "failed to write FITS " + p + ": Too many open files");
  }

  // A write fails part way: the file size limit makes writes fail with EFBIG.
  {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. Ignoring the signal
    // makes the write return EFBIG instead.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // 4000 bytes allow the 2880-byte header but not the 64 x 64 x 3 x 4 = 49152 bytes of data.
    limit.rlim_cur = 4000;
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message =
        errorOf([&] { writeFits(p, 64, 64, testImage(64, 64), {}, nullptr, nullptr); });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "failed to finish FITS " + p + ": File too large");
  }
  // Neither failure changed the target, and the folder holds only keep.fits, so no temporary file
  // remains.
  EXPECT_EQ(fileText(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // The final name is a folder that rename cannot replace.
  const auto folder = dir.path() / "folder.fits";
  std::filesystem::create_directories(folder / "inside");
  // rename cannot replace a non-empty directory, so this error comes from the final step, after
  // the data was written.
  EXPECT_EQ(errorOf([&] { writeFits(folder.string(), 2, 2, testImage(2, 2), {}, nullptr, nullptr); }),
            "failed to replace FITS " + folder.string() + ": Is a directory");
  // Two entries, keep.fits and the folder: whatever was written before the failed replace has been
  // removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
}

// The written file meets the standard (fitsverify) and astropy reads the same
// data and the same sky positions.
TEST(FitsWriterTest, VerifiedAndReadByAstropy) {
  // Runs only when fitsverify is on the PATH and Python has astropy.wcs and numpy.
  REQUIRE_INPUT(std::system("command -v fitsverify >/dev/null") == 0, "fitsverify missing");
  REQUIRE_INPUT(test::pythonHas({"astropy.wcs", "numpy"}), "astropy missing");
  test::TempDir dir;
  const int w = 64, h = 48;
  const auto path = dir.path() / "export.fits";
  const std::vector<float> pixels = testImage(w, h);
  const FrameAstrometry a = solvedAstrometry(w, h);
  writeFits(path.string(), w, h, pixels, a, nullptr, nullptr);

  // The -q -e flags limit the output to errors. The output goes to verify.txt so it can be shown
  // when the check fails.
  const std::string verify = "fitsverify -q -e '" + path.string() + "' > '" +
                             (dir.path() / "verify.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << fileText(dir.path() / "verify.txt");
  EXPECT_NE(fileText(dir.path() / "verify.txt").find("verification OK"), std::string::npos)
      << fileText(dir.path() / "verify.txt");

  // Pixels in memory's rows (top-down) and the same points in the file's rows.
  const double memoryPixels[][2] = {{1, 1}, {w, h}, {10.5, 40.25}, {32, 1}};
  // The script gets the FITS path and the path for its data dump, then each point as x and file
  // row, where file row = h + 1 - y. For example, (10.5, 40.25) becomes (10.5, 8.75).
  std::vector<std::string> args = {path.string(), (dir.path() / "data.f32").string()};
  for (const auto& p : memoryPixels) {
    args.push_back(std::to_string(p[0]));
    args.push_back(std::to_string(h + 1 - p[1]));
  }
  std::istringstream reference(
      test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_readback.py", args));
  for (const auto& p : memoryPixels) {
    double ra = 0, dec = 0;
    // The script prints one RA and Dec per point, in the order the points were passed.
    ASSERT_TRUE(reference >> ra >> dec);
    const vec2 sky = a.wcs.pixelToSkyDeg(p[0], p[1]);
    // remainder wraps the RA difference into [-180, 180], so 359.99 against 0.01 counts as -0.02
    // degrees. cos(dec) turns that difference into a distance on the sky.
    const double dRa = std::remainder(sky.x - ra, 360.0) * std::cos(dec * M_PI / 180);
    // Degrees are converted to arcseconds; the separation must stay under 0.2.
    EXPECT_LT(std::hypot(dRa, sky.y - dec) * 3600, 0.2) << p[0] << "," << p[1];
  }

  std::ifstream in(dir.path() / "data.f32", std::ios::binary);
  // Three planes, each of h rows of w floats, in the file's bottom-up row order.
  std::vector<float> data(3 * static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(data.data()), data.size() * sizeof(float));
  ASSERT_TRUE(in);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        // File row r of plane c holds memory row h - 1 - r, channel c.
        ASSERT_EQ(data[(static_cast<size_t>(c) * h + r) * w + x],
                  pixels[(static_cast<size_t>(h - 1 - r) * w + x) * 4 + c]);
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
