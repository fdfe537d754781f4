/*
 * Tests kelvo-probe's info and wcs commands on FITS files created in a temporary folder. One file
 * is written by the program's own FITS writer with a plain tangent-plane WCS; the other is built
 * card by card with header numbers that parse as infinity or NaN. The checks look for fragments in
 * the printed text, then confirm that the output is valid JSON, through the system Python's json
 * module when it is available and through the probe's JSON parser.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/fitsWriter.h"
#include "fitsFile.h"
#include "python.h"
#include "requireInput.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(FitsProbeTest, InfoAndWcsPrintJson) {
  test::TempDir dir;
  // The name holds a space and double quotes, which exercises JSON string escaping in the output
  // and shell quoting in the command.
  const std::string path = (dir.path() / "probe \"quoted\".fits").string();
  FrameAstrometry a;
  // Reference sky position 83.8, -5.4 at reference pixel (4, 3), with 1e-3 degrees per pixel; RA
  // falls as x grows.
  a.wcs.ok = true;
  a.wcs.crval1 = 83.8;
  a.wcs.crval2 = -5.4;
  a.wcs.crpix1 = 4;
  a.wcs.crpix2 = 3;
  a.wcs.cd11 = -1e-3;
  a.wcs.cd22 = 1e-3;
  // The pixel buffer holds 8 x 6 pixels of four floats each, all 0.5, while info is expected to
  // report 3 channels and BITPIX -32.
  writeFits(path, 8, 6, std::vector<float>(8 * 6 * 4, 0.5f), a, nullptr, nullptr);

  const std::string quoted = "'" + path + "'";
  const test::ProbeOutput infoRun = test::runProbe("info " + quoted);
  EXPECT_EQ(infoRun.code, 0);
  const std::string& info = infoRun.text;
  EXPECT_NE(info.find("\"width\": 8, \"height\": 6, \"channels\": 3, \"bitpix\": -32"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\"CTYPE1\": \"RA---TAN\""), std::string::npos) << info;
  EXPECT_NE(info.find("\"values\": \"stored\""), std::string::npos) << info;  // float: judged from the data
  const test::ProbeOutput wcsRun = test::runProbe("wcs " + quoted + " 4 4");  // file row 4: memory row 3
  EXPECT_EQ(wcsRun.code, 0);
  const std::string& wcs = wcsRun.text;
  EXPECT_NE(wcs.find("\"ok\": true"), std::string::npos) << wcs;
  // The expected ra and dec equal crval1 and crval2, so the queried point is the reference pixel.
  EXPECT_NE(wcs.find("\"ra\": 83.800"), std::string::npos) << wcs;  // floats, 9 digits
  EXPECT_NE(wcs.find("\"dec\": -5.400"), std::string::npos) << wcs;

  // The rest of the test is skipped unless the system Python with its json module is available.
  REQUIRE_INPUT(test::pythonHas({"json"}), "python missing");
  std::string check = " | ";
  check += test::kSystemPython;
  check += " -c 'import json, sys; json.load(sys.stdin)'";
  // A shell pipeline's status is that of its last command, so std::system returns 0 only when
  // json.load accepted the probe's whole output.
  EXPECT_EQ(std::system((test::probeCommand() + " info " + quoted + check).c_str()), 0);
  EXPECT_EQ(std::system((test::probeCommand() + " wcs " + quoted + " 1 1" + check).c_str()), 0);
}

// Header numbers that strtod reads as NaN or infinity print as null: the output stays
// JSON (this system's own reader takes it; it refuses nan and inf).
TEST(FitsProbeTest, InfoPrintsNonFiniteHeaderNumbersAsNull) {
  test::TempDir dir;
  const std::string path = (dir.path() / "odd.fits").string();
  // A 4 x 3 float image with zero data bytes (4 x 3 x 4 = 48). strtod turns 1E999 into infinity,
  // and it also reads NAN and -INF.
  test::writeFitsFile(path,
                      test::imageCards(-32, 4, 3, 0,
                                       {test::fitsCard("EXPTIME", "1E999"),
                                        test::fitsCard("CTYPE1", "'RA---TAN'"),
                                        test::fitsCard("CTYPE2", "'DEC--TAN'"),
                                        test::fitsCard("CRVAL1", "NAN"),
                                        test::fitsCard("CRVAL2", "-INF"),
                                        test::fitsCard("CRPIX1", "1E999"),
                                        test::fitsCard("CRPIX2", "2"),
                                        test::fitsCard("CD1_1", "-1E-3"),
                                        test::fitsCard("CD2_2", "1E-3")}),
                      std::string(4 * 3 * 4, '\0'));
  const test::ProbeOutput info = test::runProbe("info '" + path + "'");
  EXPECT_EQ(info.code, 0);
  const json::value parsed = test::parseProbeJson(info.text);
  // The non-finite EXPTIME and CRVAL1 print as null, while the finite CRPIX2 still prints as the
  // number 2.
  EXPECT_EQ(parsed("exposure").get_type(), json::type::null) << info.text;
  EXPECT_EQ(parsed("wcs")("crval")[0].get_type(), json::type::null) << info.text;
  EXPECT_EQ(parsed("wcs")("crpix")[1].as_double(), 2.0) << info.text;

  const test::ProbeOutput wcs = test::runProbe("wcs '" + path + "' 1 1");
  EXPECT_EQ(wcs.code, 0);
  // Called only for the check it makes while parsing; the wcs command must also stay valid JSON
  // with these headers.
  test::parseProbeJson(wcs.text);
}

}  // namespace
}  // namespace kelvo
