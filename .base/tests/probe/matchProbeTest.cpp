// kelvo-probe match: star list files in, the match as JSON out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "python.h"
#include "requireInput.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::ProbeOutput;

// Standard error joins the output.
ProbeOutput runProbe(const std::string& arguments) { return test::runProbe(arguments + " 2>&1"); }

// A 6 x 5 grid of stars, irregular enough for triangles, shifted by (dx, dy).
void writeField(const fs::path& path, float dx, float dy) {
  // Writes one star per line as "x y flux", in the order of falling flux, so both lists sort their
  // stars identically.
  std::ofstream file(path);
  // A comment line and a blank line come first; the reader has to skip both for the match to count
  // 30 stars.
  file << "# x y flux\n\n";
  for (int i = 0; i < 30; ++i) {
    // Columns are 40 apart, nudged by 0 to 28; for i = 1 that gives x = 40 + 7 * 2 = 54 before the
    // shift.
    const float x = 40.0f * (i % 6) + 7.0f * float((i * 7) % 5) + dx;
    const float y = 50.0f * (i / 6) + 9.0f * float((i * 3) % 4) + dy;
    // Flux falls by 10 per star, from 1000 for star 0 to 710 for star 29, so no two stars tie.
    file << x << ' ' << y << ' ' << 1000 - 10 * i << "\n";
  }
}

// Both lists hold the same 30 stars in the same order, the second shifted by (10.5, -3), so the
// match must pair every star and recover that shift.
TEST(MatchProbeTest, PrintsTheMatchAsJson) {
  test::TempDir dir;
  writeField(dir.path() / "a.txt", 0, 0);
  writeField(dir.path() / "b.txt", 10.5f, -3);
  const ProbeOutput out = runProbe("match '" + (dir.path() / "a.txt").string() + "' '" +
                              (dir.path() / "b.txt").string() + "'");
  ASSERT_EQ(out.code, 0) << out.text;
  EXPECT_NE(out.text.find("{\"first\": 30, \"second\": 30, \"ok\": true, \"transform\": ["),
            std::string::npos)
      << out.text;
  float m[9] = {};
  const size_t at = out.text.find("\"transform\": [");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(
      std::sscanf(out.text.c_str() + at, "\"transform\": [%f, %f, %f, %f, %f, %f, %f, %f, %f]",
                  &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8]),
      9);
  // The shift sits in entries 6 and 7 of the nine printed values, and it must equal the offset
  // given to the second list.
  EXPECT_NEAR(m[6], 10.5f, 1e-3);
  EXPECT_NEAR(m[7], -3.0f, 1e-3);
  EXPECT_NE(out.text.find("\"inliers\": 30,"), std::string::npos);
  // Stars with equal rank in both lists pair up, so the matches begin with index pairs that are
  // equal.
  EXPECT_NE(out.text.find("\"matches\": [[0, 0], [1, 1], "), std::string::npos);

  REQUIRE_INPUT(test::pythonHas({"json"}), "python missing");
  // The trailing " 2>&1" that runProbe adds lands after the pipe, so the output holds only what
  // Python prints and its errors. Parsing with Python proves the probe prints valid JSON.
  const std::string count = std::string(" | ") + test::kSystemPython +
                            " -c 'import json, sys; print(len(json.load(sys.stdin)[\"matches\"]))'";
  const ProbeOutput parsed = runProbe("match '" + (dir.path() / "a.txt").string() + "' '" +
                                 (dir.path() / "b.txt").string() + "'" + count);
  EXPECT_EQ(parsed.code, 0);
  EXPECT_EQ(parsed.text, "30\n");
}

TEST(MatchProbeTest, BadListsFailWithTheLine) {
  test::TempDir dir;
  writeField(dir.path() / "a.txt", 0, 0);
  const std::string a = "'" + (dir.path() / "a.txt").string() + "'";
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 3\n4 5\n", "bad star at line 2"},
      {"1 2 3 4\n", "bad star at line 1"},
      {"1 2 nan\n", "bad star at line 1"},
      {"1 2 1e99\n", "bad star at line 1"},
      {"\n# only a comment\n1 x 3\n", "bad star at line 3"},
  };
  for (const Case& c : cases) {
    // Rewrites the second list on each pass, while the first stays valid, so any failure comes
    // from the bad content.
    std::ofstream(dir.path() / "b.txt") << c.content;
    const ProbeOutput out = runProbe("match " + a + " '" + (dir.path() / "b.txt").string() + "'");
    EXPECT_EQ(out.code, 1) << c.content;
    EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
  }
  const ProbeOutput missing = runProbe("match " + a + " '" + (dir.path() / "none.txt").string() + "'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.text.find("failed to open"), std::string::npos) << missing.text;
  // With only one list the probe exits with code 2, and the text is exactly the usage line.
  const ProbeOutput usage = runProbe("match " + a);
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.text, "usage: kelvo-probe match A B\n");
}

}  // namespace
}  // namespace kelvo
