// The kappa-sigma integrator beside siril-cli on eight identity-registered frames with a
// cosmic ray in one. Eight samples cannot put one outlier beyond 3 standard deviations
// of their own spread ((n - 1) / sqrt(n) = 2.47), so siril's plain sigma clipping keeps
// the ray; its winsorized clipping, like our refined pass, rejects it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "common/platform.h"
#include "fileIO/fitsWriter.h"
#include "python.h"
#include "siril.h"
#include "requireInput.h"
#include "stacking/kappaStack.h"
#include "stackingTestFrames.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
constexpr int kW = 64, kH = 48;

void runSiril(const fs::path& dir, const char* rejection, const char* out) {
  fs::remove_all(dir / "seq");
  const ProcessResult r = test::runSiril(dir, std::string("convert f -out=seq\ncd seq\nstack f_ rej ") + rejection +
                                                  " -nonorm -out=../" + out + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

TEST(KappaStackSirilTest, AgreesWithSirilAndRejectsTheRay) {
  REQUIRE_INPUT(fs::exists(test::kSirilCli), "siril-cli missing");
  REQUIRE_INPUT(test::pythonHas({"numpy", "astropy.io.fits"}), "astropy missing");
  test::TempDir dir;
  std::vector<std::string> args = {(dir.path() / "ours.fit").string(),
                                   (dir.path() / "sigma.fit").string() + "," + (dir.path() / "winsor.fit").string(),
                                   (dir.path() / "f4.fit").string()};
  KappaStack stack(test::gpu());
  stack.begin(kW, kH, 3.0f, {0, 0, 0});
  std::vector<ImageRef> images;
  for (int i = 0; i < 8; ++i) {
    std::vector<float> frame = test::noisyFrame(kW, kH, 0.2f, 0.01f, 201 + i);
    if (i == 3) {
      for (int c = 0; c < 3; ++c) frame[(5 * kW + 9) * 4 + c] = 0.95f;  // siril keeps [0, 1]
    }
    const fs::path path = dir.path() / ("f" + std::to_string(i + 1) + ".fit");
    writeFits(path.string(), kW, kH, frame, FrameAstrometry{}, nullptr, nullptr);
    args.push_back(path.string());
    images.push_back(test::uploadFrame(kW, kH, frame));
  }
  for (auto pass : {&KappaStack::stats, &KappaStack::refine, &KappaStack::clip}) {
    for (const ImageRef& image : images) {
      ASSERT_TRUE((stack.*pass)(image, mat3::identity(), {0, 0, 0}, 1.0f, 1.0f, nullptr, nullptr, nullptr));
    }
  }
  ImageRef result = stack.finalize(nullptr);
  ASSERT_TRUE(result);
  writeFits((dir.path() / "ours.fit").string(), *result, FrameAstrometry{});
  runSiril(dir.path(), "s 3 3", "sigma");
  runSiril(dir.path(), "w 3 3", "winsor");

  std::istringstream printed(test::runPython(KELVO_SOURCE_DIR "/tests/stacking/compare_stacks.py", args));
  double medianRelative = 0, ours = 0, sigma = 0, winsor = 0, median = 0;
  printed >> medianRelative >> ours >> sigma >> winsor >> median;
  ASSERT_FALSE(printed.fail());
  EXPECT_LT(medianRelative, 0.005);
  EXPECT_NEAR(ours, median, 0.02);   // rejected: the other seven remain
  EXPECT_NEAR(winsor, median, 0.02);
  EXPECT_GT(sigma, median + 0.05);   // siril's plain clipping keeps it
}

}  // namespace
}  // namespace kelvo
