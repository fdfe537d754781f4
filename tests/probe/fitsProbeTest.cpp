#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/fitsWriter.h"
#include "python.h"
#include "test_data.h"

namespace kelvo {
namespace {

// kelvo-probe sits beside the test binaries.
std::string probe() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvo-probe").string();
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

TEST(FitsProbeTest, InfoAndWcsPrintJson) {
  test::TempDir dir;
  const std::string path = (dir.path() / "probe \"quoted\".fits").string();
  FrameAstrometry a;
  a.wcs.ok = true;
  a.wcs.crval1 = 83.8;
  a.wcs.crval2 = -5.4;
  a.wcs.crpix1 = 4;
  a.wcs.crpix2 = 3;
  a.wcs.cd11 = -1e-3;
  a.wcs.cd22 = 1e-3;
  writeFits(path, 8, 6, std::vector<float>(8 * 6 * 4, 0.5f), a, nullptr, nullptr);

  const std::string quoted = "'" + path + "'";
  const std::string info = run(probe() + " info " + quoted);
  EXPECT_NE(info.find("\"width\": 8, \"height\": 6, \"channels\": 3, \"bitpix\": -32"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\"CTYPE1\": \"RA---TAN\""), std::string::npos) << info;
  const std::string wcs = run(probe() + " wcs " + quoted + " 4 4");  // file row 4: memory row 3
  EXPECT_NE(wcs.find("\"ok\": true"), std::string::npos) << wcs;
  EXPECT_NE(wcs.find("\"ra\": 83.800"), std::string::npos) << wcs;  // floats, 9 digits
  EXPECT_NE(wcs.find("\"dec\": -5.400"), std::string::npos) << wcs;

  if (!test::pythonHas({"json"})) GTEST_SKIP() << "python missing";
  const std::string check = std::string(" | ") + test::kSystemPython +
                            " -c 'import json, sys; json.load(sys.stdin)'";
  EXPECT_EQ(std::system((probe() + " info " + quoted + check).c_str()), 0);
  EXPECT_EQ(std::system((probe() + " wcs " + quoted + " 1 1" + check).c_str()), 0);
}

}  // namespace
}  // namespace kelvo
