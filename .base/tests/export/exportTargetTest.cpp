// An export never replaces a file it reads from, however the target's path is
// written: the same file through a relative path, "." and "..", a symbolic link, a
// linked folder or a hard link is refused with nothing written; another file, even
// one of the same name elsewhere, is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "export/exportTarget.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(ExportTarget, TheSourceFileIsRefusedHoweverItsPathIsWritten) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "lights";
  fs::create_directories(folder / "sub");
  const fs::path light = folder / "light.fits";
  std::ofstream(light) << "the frame";
  std::ofstream(dir.path() / "light.fits") << "another frame of the same name";
  fs::create_symlink(light, dir.path() / "linked.fits");
  fs::create_symlink(folder, dir.path() / "linkedFolder");
  fs::create_hard_link(light, dir.path() / "hard.fits");
  const std::string relative = fs::relative(light, fs::current_path()).string();

  const struct {
    const char* what;
    std::string target;
    bool refused;
  } cases[] = {
      {"the same path", light.string(), true},
      {"relative to the working folder", relative, true},
      {"with . and ..", (folder / "sub" / ".." / "." / "light.fits").string(), true},
      {"with a doubled slash", folder.string() + "//light.fits", true},
      {"through a symbolic link", (dir.path() / "linked.fits").string(), true},
      {"through a linked folder", (dir.path() / "linkedFolder" / "light.fits").string(), true},
      {"a hard link", (dir.path() / "hard.fits").string(), true},
      {"another file of the same name", (dir.path() / "light.fits").string(), false},
      {"a new file beside it", (folder / "light.png").string(), false},
      {"the same name in another case", (folder / "Light.fits").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.refused) {
      EXPECT_NO_THROW(checkExportTarget(c.target, {light.string()}));
      continue;
    }
    try {
      checkExportTarget(c.target, {(dir.path() / "other.fits").string(), light.string()});
      ADD_FAILURE() << "not refused";
    } catch (const error_t& e) {
      EXPECT_EQ(std::string(e.what()), "export would replace its source file '" + c.target + "'");
    }
  }
}

// A source that is gone (a frame of a project moved away) is still its place: a file
// written there would be read as that frame.
TEST(ExportTarget, AMissingSourceIsComparedByItsPath) {
  test::TempDir dir;
  const fs::path gone = dir.path() / "gone.fits";
  EXPECT_THROW(checkExportTarget((dir.path() / "." / "gone.fits").string(), {gone.string()}), error_t);
  EXPECT_NO_THROW(checkExportTarget((dir.path() / "gone2.fits").string(), {gone.string()}));
  EXPECT_NO_THROW(checkExportTarget(gone.string(), {}));
  EXPECT_NO_THROW(checkExportTarget(gone.string(), {""}));
}

}  // namespace
}  // namespace kelvo
