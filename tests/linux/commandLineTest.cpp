/*
 * Checks parseCommandLine, which reads the arguments into what opens first (the last project, a
 * project, a flow or files), the first path, an export target, the options with their values and
 * any surplus paths. The table cases fix the rules: empty arguments are skipped, an option takes
 * the next argument as its value only when that argument is nonempty and not itself an option, and
 * only an exact, lower-case ".kelvoproj" or ".kelvoflow" ending on the last name opens a project
 * or a flow. The first path decides what opens, the second becomes the export target, and any path
 * after those is surplus. The argc/argv overload is checked to skip the program name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commandLine.h"

namespace kelvo {
namespace {

using Open = CommandLine::Open;

// One row: the arguments given, and the open kind, path and export target expected from them.
struct Case {
  const char* name;
  std::vector<std::string> arguments;
  Open open;
  std::string path;
  std::string exportTarget;
};

TEST(CommandLineTest, WhatOpensFirst) {
  const std::vector<Case> cases = {
      {"nothing reopens the last project", {}, Open::LastProject, "", ""},
      {"empty arguments are skipped", {"", ""}, Open::LastProject, "", ""},
      {"project", {"/data/M31.kelvoproj"}, Open::Project, "/data/M31.kelvoproj", ""},
      {"flow", {"stack.kelvoflow"}, Open::Flow, "stack.kelvoflow", ""},
      {"image", {"M31.fits"}, Open::Files, "M31.fits", ""},
      {"upper-case project extension is an image", {"M31.KELVOPROJ"}, Open::Files, "M31.KELVOPROJ", ""},
      {"longer extension is an image", {"M31.kelvoprojx"}, Open::Files, "M31.kelvoprojx", ""},
      {"dot in a folder only", {"/data/x.kelvoproj/M31"}, Open::Files, "/data/x.kelvoproj/M31", ""},
      {"option swallows the project", {"-v", "M31.kelvoproj"}, Open::LastProject, "", ""},
      {"second of two options swallows it", {"-a", "-b", "M31.kelvoproj"}, Open::LastProject, "", ""},
      {"option after the project takes the image", {"M31.kelvoproj", "-x", "M31.fits"}, Open::Project,
       "M31.kelvoproj", ""},
      {"option before the end takes nothing", {"M31.fits", "--flag"}, Open::Files, "M31.fits", ""},
      {"empty argument is no option value", {"-x", "", "M31.fits"}, Open::Files, "M31.fits", ""},
      {"FITS and PNG export then stay", {"M31.fits", "out.png"}, Open::Files, "M31.fits", "out.png"},
      {"project and export", {"a.kelvoproj", "b.tif", "c.jpg"}, Open::Project, "a.kelvoproj", "b.tif"},
  };
  // Each row is traced by its name so that a failure shows which rule broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.open, c.open);
    EXPECT_EQ(line.path, c.path);
    EXPECT_EQ(line.exportTarget, c.exportTarget);
  }
}

TEST(CommandLineTest, KeepsOptionsAndSurplusPaths) {
  // -a is followed by an option, so it takes nothing; -b takes "value"; -c at the end takes
  // nothing. one.fits is the path, two.png the export target and three.fits surplus.
  const CommandLine line = parseCommandLine({"-a", "-b", "value", "one.fits", "two.png", "three.fits", "-c"});
  const std::vector<std::pair<std::string, std::string>> options = {{"-a", ""}, {"-b", "value"}, {"-c", ""}};
  EXPECT_EQ(line.options, options);
  EXPECT_EQ(line.surplusPaths, std::vector<std::string>{"three.fits"});

  // argc is 3 because it counts argv[0], the program name, which is not read as a path; the
  // trailing null ends the array as main's does.
  const char* argv[] = {"kelvo", "M31.fits", "out.png", nullptr};
  const CommandLine fromMain = parseCommandLine(3, argv);
  EXPECT_EQ(fromMain.path, "M31.fits");
  EXPECT_EQ(fromMain.exportTarget, "out.png");
}

// Paths beyond the second refuse the line; an option's value is no path.
TEST(CommandLineTest, PathsBeyondTheSecondAreSurplus) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> surplus;
  } cases[] = {
      {"two paths", {"light_001.fits", "light_002.fits"}, {}},
      {"three lights, as *.fits gives them", {"light_001.fits", "light_002.fits", "light_003.fits"},
       {"light_003.fits"}},
      {"four", {"a.fits", "b.png", "c.fits", "d.fits"}, {"c.fits", "d.fits"}},
      {"empty arguments are no paths", {"a.fits", "", "b.png", ""}, {}},
      {"an option takes the third", {"a.fits", "b.png", "-x", "c.fits"}, {}},
      {"an option takes the first", {"-x", "a.fits", "b.png", "c.fits"}, {}},
      {"an option before an option takes nothing", {"a.fits", "-x", "-y", "value", "b.png", "c.fits"}, {"c.fits"}},
  };
  // -x and -y: -x is followed by an option and takes nothing, -y takes "value", so a.fits and
  // b.png are the two paths and c.fits is surplus.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseCommandLine(c.arguments).surplusPaths, c.surplus);
  }
}

}  // namespace
}  // namespace kelvo
