// Real saves through the panel: every format of a small image read back by
// independent readers (pypng, Pillow, tifffile after tiffcp, astropy; tiffinfo and
// fitsverify on the files), with the sRGB profile where the files carry one; a
// single-channel image as grey RGB; a file named for a format written in it; the
// panel idle again after each save, a second save refused while one runs, a failed
// save reaching the alert with nothing left on disk, and a completion after shutdown
// dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/platform.h"
#include "exportPanelRig.h"
#include "exportTestSupport.h"
#include "imageTestSupport.h"
#include "logCapture.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::ExportPanelRig;

constexpr int kWidth = 7;
constexpr int kHeight = 5;

struct Readback {
  int width = 0, height = 0, channels = 0, bits = 0;
  std::string kind;
  std::vector<double> samples;
  std::vector<uint8_t> icc;
};

std::vector<uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Readback readBack(const fs::path& file, const char* kind, const fs::path& folder) {
  const fs::path out = folder / "samples.f64";
  std::istringstream line(test::runPython(KELVO_SOURCE_DIR "/tests/export/export_readback.py",
                                          {file.string(), kind, out.string()}));
  Readback r;
  line >> r.width >> r.height >> r.channels >> r.bits >> r.kind;
  const std::vector<uint8_t> raw = fileBytes(out);
  r.samples.resize(raw.size() / sizeof(double));
  std::memcpy(r.samples.data(), raw.data(), r.samples.size() * sizeof(double));
  r.icc = fileBytes(out.string() + ".icc");
  return r;
}

bool haveReaders() {
  return test::pythonHas({"numpy", "png", "PIL", "tifffile", "astropy"}) && test::haveTool("tiffcp") &&
         test::haveTool("tiffinfo") && test::haveTool("fitsverify");
}

class ExportSaveTest : public ::testing::Test {
protected:
  void show(int channels, ImageDomain domain, int width = kWidth, int height = kHeight) {
    pixels = test::exportPixels(width, height, channels, false);
    rig.frame.image = test::uploadedImage(test::gpu(), width, height, channels, pixels);
    rig.frame.domain = domain;
    rig.shown = true;
    rig.panel.update();
    this->channels = channels;
  }
  void pick(int format, int depthIndex) {
    ExportPanelRig::choose(*rig.panel.formatCombo, format);
    ExportPanelRig::choose(*rig.panel.bitDepthCombo, depthIndex);
  }

  test::TempDir dir;
  ExportPanelRig rig;
  std::vector<float> pixels;
  int channels = 4;
};

TEST_F(ExportSaveTest, EveryFormatReadsBackWithItsProfile) {
  REQUIRE_INPUT(haveReaders(), "python3-png, python3-pil, python3-tifffile, python3-astropy, libtiff-tools or fitsverify");
  const std::vector<uint8_t>& srgb = systemSrgbProfile();
  ASSERT_FALSE(srgb.empty());
  struct Case {
    int format, depthIndex;
    const char* kind;
    int bits;
    const char* sampleKind;
    bool profile;
    double worst, mean;  // largest and mean difference in codes; 0: exact
  } cases[] = {
      {0, 0, "png", 8, "uint", true, 0, 0},     {0, 1, "png", 16, "uint", true, 0, 0},
      // Lossy, and the fixture is all edges: bounded, small on average.
      {1, 0, "jpeg", 8, "uint", true, 24, 4},   {2, 0, "tiff", 16, "uint", true, 0, 0},
      {2, 1, "tiff", 32, "float", false, 0, 0}, {3, 0, "fits", 32, "float", false, 0, 0},
  };
  for (int ch : {4, 1}) {
    show(ch, ImageDomain::nonlinear);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.kind << " " << c.bits << " channels " << ch);
      pick(c.format, c.depthIndex);
      const fs::path file = dir.path() / (std::string("out") + std::to_string(ch) + "." + rig.panel.extension());
      rig.panel.save(file.string());
      EXPECT_TRUE(rig.panel.saving);
      EXPECT_FALSE(rig.host.enabled);
      ASSERT_TRUE(rig.finish());
      EXPECT_TRUE(rig.host.enabled);
      ASSERT_TRUE(rig.errors.empty()) << rig.errors.front();

      const Readback r = readBack(file, c.kind, dir.path());
      EXPECT_EQ(r.width, kWidth);
      EXPECT_EQ(r.height, kHeight);
      // Grey RGB for one channel, but one plane in FITS.
      const int planes = ch == 1 && c.format == 3 ? 1 : 3;
      EXPECT_EQ(r.channels, planes);
      EXPECT_EQ(r.bits, c.bits);
      EXPECT_EQ(r.kind, c.sampleKind);
      if (c.profile) {
        EXPECT_EQ(r.icc, srgb);
      } else {
        EXPECT_TRUE(r.icc.empty());
      }
      ASSERT_EQ(r.samples.size(), size_t(kWidth) * kHeight * planes);
      double worst = 0, sum = 0;
      for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
        for (int k = 0; k < planes; ++k) {
          const float v = test::exportSample(pixels, ch, p, k);
          const double expected = c.bits == 32 ? double(v) : double(test::exportCode(v, c.bits));
          const double difference = std::abs(r.samples[p * planes + k] - expected);
          worst = std::max(worst, difference);
          sum += difference;
        }
      }
      EXPECT_LE(worst, c.worst);
      EXPECT_LE(sum / double(r.samples.size()), c.mean);
    }
  }

  // The tools' own view of the files.
  std::string info;
  ASSERT_TRUE(test::runCommand("tiffinfo '" + (dir.path() / "out4.tif").string() + "' 2>&1", &info));
  EXPECT_NE(info.find("Bits/Sample: 32"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Format: IEEE floating point"), std::string::npos) << info;
  std::string verify;
  test::runCommand("fitsverify -q -e '" + (dir.path() / "out4.fits").string() + "' 2>&1", &verify);
  EXPECT_NE(verify.find("verification OK"), std::string::npos) << verify;
}

// A linear frame in ADU goes to integer files through its measured range, as the
// display shows it, not as codes all clipped white; a grey frame goes to FITS as one
// plane with the source's OBJECT, DATE-OBS and exposure.
TEST_F(ExportSaveTest, LinearAduFramesKeepTheirRangeAndMonoFitsIsOnePlane) {
  REQUIRE_INPUT(haveReaders(), "python3-png, python3-pil, python3-tifffile, python3-astropy, libtiff-tools or fitsverify");
  std::vector<float> adu(size_t(kWidth) * kHeight * 4);
  for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
    adu[p * 4] = adu[p * 4 + 1] = adu[p * 4 + 2] = 280.0f + 37.0f * float((p * 13) % 35);
    adu[p * 4 + 3] = 1;
  }
  const float low = 280.0f, high = 280.0f + 37.0f * 34;
  rig.frame.image = test::uploadedImage(test::gpu(), kWidth, kHeight, 4, adu);
  rig.frame.domain = ImageDomain::linear;
  rig.frame.astrometry.object = "NGC 1316 'core'";
  rig.frame.astrometry.dateObs = "2007-10-11T13:12:05.560";
  rig.frame.astrometry.exposureSec = 120;
  rig.frame.astrometry.hasExposure = true;
  rig.shown = true;
  rig.panel.update();

  const struct {
    int format, depthIndex;
    const char* kind;
    int bits;
  } integer[] = {{0, 1, "png", 16}, {0, 0, "png", 8}, {2, 0, "tiff", 16}, {1, 0, "jpeg", 8}};
  for (const auto& c : integer) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.bits);
    pick(c.format, c.depthIndex);
    const fs::path file = dir.path() / (std::string("adu.") + rig.panel.extension());
    rig.panel.save(file.string());
    ASSERT_TRUE(rig.finish());
    ASSERT_TRUE(rig.errors.empty()) << rig.errors.front();
    const Readback r = readBack(file, c.kind, dir.path());
    ASSERT_EQ(r.samples.size(), size_t(kWidth) * kHeight * 3);
    const double top = c.bits == 16 ? 65535 : 255;
    double worst = 0;
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
      const double expected = (adu[p * 4] - low) / (high - low) * top;
      worst = std::max(worst, std::abs(r.samples[p * 3] - expected));
    }
    EXPECT_LE(worst, c.format == 1 ? 0.1 * top : 1.0);
  }

  pick(3, 0);
  const fs::path fits = dir.path() / "mono.fits";
  rig.panel.save(fits.string());
  ASSERT_TRUE(rig.finish());
  ASSERT_TRUE(rig.errors.empty()) << rig.errors.front();
  const Readback r = readBack(fits, "fits", dir.path());
  EXPECT_EQ(r.channels, 1);
  ASSERT_EQ(r.samples.size(), size_t(kWidth) * kHeight);
  for (size_t p = 0; p < r.samples.size(); ++p) ASSERT_EQ(r.samples[p], adu[p * 4]) << p;
  const std::vector<uint8_t> bytes = fileBytes(fits);
  const std::string header(bytes.begin(), bytes.begin() + 2880);
  EXPECT_NE(header.find("NAXIS   =                    2"), std::string::npos);
  EXPECT_EQ(header.find("NAXIS3"), std::string::npos);
  EXPECT_NE(header.find("OBJECT  = 'NGC 1316 ''core'''"), std::string::npos) << header;
  EXPECT_NE(header.find("DATE-OBS= '2007-10-11T13:12:05.560'"), std::string::npos) << header;
  EXPECT_NE(header.find("EXPTIME =                  120"), std::string::npos) << header;
  std::string verify;
  test::runCommand("fitsverify -q -e '" + fits.string() + "' 2>&1", &verify);
  EXPECT_NE(verify.find("verification OK"), std::string::npos) << verify;
}

// The command line names its file: its extension picks the format, whatever the
// panel shows, and the linear warning follows the format written.
TEST_F(ExportSaveTest, AFileNamedForAFormatIsWrittenInIt) {
  show(4, ImageDomain::linear);
  const std::string tail = ". This frame is linear, so the file will not match the data.";
  const struct {
    const char* name;
    std::string magic;  // the file's first bytes
    const char* warning;
  } cases[] = {
      {"a.png", "\x89PNG", "PNG is integer sRGB"},   {"a.JPG", "\xff\xd8\xff", "JPEG is 8-bit sRGB"},
      {"a.tiff", "II*", "TIFF Int16 is integer sRGB"}, {"a.fits", "SIMPLE", nullptr},
      {"a.fit", "SIMPLE", nullptr},                   {"a.dat", "\x89PNG", "PNG is integer sRGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / c.name;
    const char* warning = rig.panel.save(file.string());
    ASSERT_TRUE(rig.finish());
    ASSERT_TRUE(rig.errors.empty()) << rig.errors.front();
    const std::vector<uint8_t> bytes = fileBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min(bytes.size(), c.magic.size())), c.magic);
    EXPECT_EQ(warning ? std::string(warning) : std::string(), c.warning ? c.warning + tail : std::string());
  }
  // The panel's own choice is left as it was.
  EXPECT_STREQ(rig.panel.extension(), "png");
}

TEST_F(ExportSaveTest, ASecondSaveWhileOneRunsDoesNothing) {
  show(4, ImageDomain::linear);
  pick(3, 0);
  const fs::path first = dir.path() / "first.fits";
  const fs::path second = dir.path() / "second.fits";
  rig.panel.save(first.string());
  rig.panel.save(second.string());
  ASSERT_TRUE(rig.finish());
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

// The folder stays as it was and the user hears of it; the panel can save again.
TEST_F(ExportSaveTest, AFailedSaveReachesTheAlertAndLeavesNothing) {
  show(4, ImageDomain::nonlinear, 64, 64);  // a 24 KB file
  pick(0, 1);
  const fs::path folder = dir.path() / "locked";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  const bool locked = ::access(folder.c_str(), W_OK) != 0;  // root writes anyway

  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  sighandler_t previousHandler = SIG_DFL;
  if (!locked) {
    // As root, a full disk instead: files may not grow past 8 KB (the log stays
    // below), so the writer fails part-way through the file it has begun.
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 8192;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  test::LogCapture log;
  rig.panel.save((folder / "out.png").string());
  const bool finished = rig.finish();
  if (!locked) {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
  }
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(finished);

  ASSERT_EQ(rig.errors.size(), 1u);
  // The alert names the file and the cause.
  const std::string target = (folder / "out.png").string();
  EXPECT_NE(rig.errors[0].find(target), std::string::npos) << rig.errors[0];
  EXPECT_NE(rig.errors[0].find(locked ? "Permission denied" : "File too large"), std::string::npos)
      << rig.errors[0];
  EXPECT_EQ(log.count("<ERROR> [export] " + rig.errors[0]), 1) << log.text();
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(rig.panel.saving);
  EXPECT_TRUE(rig.host.enabled);

  rig.panel.save((dir.path() / "after.png").string());
  ASSERT_TRUE(rig.finish());
  EXPECT_TRUE(fs::exists(dir.path() / "after.png"));
  EXPECT_EQ(rig.errors.size(), 1u);
}

TEST_F(ExportSaveTest, ACompletionAfterShutdownIsDropped) {
  show(4, ImageDomain::nonlinear);
  const fs::path file = dir.path() / "late.png";
  rig.panel.save(file.string());
  rig.panel.shutdown();
  // The job still runs to its end; only its report to the panel is dropped.
  rig.background.stop(false);
  rig.main.pump();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(rig.panel.saving);
  EXPECT_FALSE(rig.host.enabled);
}

}  // namespace
}  // namespace kelvo
