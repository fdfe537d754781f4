// kelvo-probe bg and hist: a FITS frame in, its background and histogram figures as
// JSON out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "test_data.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Relative path of the test frame, resolved against the test data folder by test::testDataFile;
// the test is skipped when that file is absent.
const fs::path kThumbnail =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/thumbnail-image.fit";

// Result of one probe run: code stays -1 when the probe could not be started or did not exit
// normally, and text holds everything it printed.
struct Output {
  int code = -1;
  std::string text;
};

// Finds kelvo-probe beside the running test binary through /proc/self/exe, runs it through the
// shell with popen and reads its output in 4096-byte chunks until fread returns 0. Arguments go in
// as shell text, so callers must quote paths themselves. withErrors merges stderr into the text so
// messages can be searched; otherwise stderr is discarded and only the JSON remains.
Output runProbe(const std::string& arguments, bool withErrors) {
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "kelvo-probe";
  const std::string command = "'" + probe.string() + "' " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
  Output out;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed popen returns code -1 and empty text.
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  const int status = pclose(pipe);
  // A probe killed by a signal gets -1, which no exit status (0-255) can be.
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A parse failure is recorded as a test failure with the error and the raw output, but the value
// is still returned, so the caller's checks run and fail on their own.
json::value parsed(const Output& out) {
  json::value value;
  std::string error;
  EXPECT_TRUE(value.from_string(out.text.c_str(), &error)) << error << "\n" << out.text;
  return value;
}

TEST(AnalyzerProbeTest, BackgroundAndHistogramOfAFrame) {
  const fs::path file = test::testDataFile(kThumbnail);
  if (!fs::exists(file)) GTEST_SKIP() << "test data missing";

  const Output bg = runProbe("bg '" + file.string() + "'", false);
  ASSERT_EQ(bg.code, 0) << bg.text;
  const json::value background = parsed(bg);
  EXPECT_TRUE(background("ok").as_bool());
  EXPECT_FALSE(background("cfa").as_bool());
  // The background is sampled in cells of 64 pixels, and the frame has no colour filter array.
  EXPECT_EQ(background("cell").as_int(), 64);
  // The sky sits near 2773 of 65535.
  EXPECT_NEAR(background("level").as_double(), 2773.0 / 65535, 3.0 / 65535);
  // The level is a fraction of full scale: 2773 / 65535 is about 0.0423, with a tolerance of 3
  // steps (about 4.6e-5).
  EXPECT_GT(background("noise").as_double(), 0);

  const Output hist = runProbe("hist '" + file.string() + "'", false);
  ASSERT_EQ(hist.code, 0) << hist.text;
  const json::value h = parsed(hist);
  const double lo = h("min").as_double();
  const double hi = h("max").as_double();
  double previous = lo;
  // Each percentile, in the order the object lists them, must be no lower than the one before,
  // starting from min and ending at or below max.
  for (const auto& [name, value] : h("percentiles").object()) {
    EXPECT_GE(value.as_double(), previous) << name;
    previous = value.as_double();
  }
  EXPECT_LE(previous, hi);
  // The tolerance is two steps of the range divided by 1023 twice; for a range of 1.0 that is 2 /
  // 1046529, about 1.9e-6.
  EXPECT_NEAR(h("refinedMedian").as_double(), h("quartiles")("median").as_double(), (hi - lo) / 1023 / 1023 * 2);
}

TEST(AnalyzerProbeTest, UnreadableFileFails) {
  for (const char* command : {"bg", "hist"}) {
    // A path that cannot exist. stderr is merged so the message can be checked, and both commands
    // must exit with code 1.
    const Output out = runProbe(std::string(command) + " /nonexistent/frame.fits", true);
    EXPECT_EQ(out.code, 1) << command;
    EXPECT_NE(out.text.find("failed to open"), std::string::npos) << out.text;
  }
}

}  // namespace
}  // namespace kelvo
