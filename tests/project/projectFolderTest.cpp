#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "project/projectFolder.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// What becomes of a project's folder while the project is open, and what a save is
// told of it.
TEST(ProjectFolderTest, TellsWhereTheFolderIsNow) {
  using Where = ProjectFolder::Where;
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& top)> change;
    Where where;
    const char* now;  // below the test folder; empty: where it was held
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&, const fs::path&) {}, Where::there, ""},
      {"renamed", [](const fs::path& folder, const fs::path& top) { fs::rename(folder, top / "M31 renamed"); },
       Where::moved, "M31 renamed"},
      {"moved into another folder",
       [](const fs::path& folder, const fs::path& top) {
         fs::create_directories(top / "archive" / "2024");
         fs::rename(folder, top / "archive" / "2024" / "M31");
       },
       Where::moved, "archive/2024/M31"},
      {"its parent renamed",
       [](const fs::path&, const fs::path& top) { fs::rename(top / "photos", top / "old photos"); }, Where::moved,
       "old photos/M31"},
      {"renamed, a new folder under its name",
       [](const fs::path& folder, const fs::path& top) {
         fs::rename(folder, top / "M31 old");
         fs::create_directory(folder);
       },
       Where::moved, "M31 old"},
      {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, Where::gone, ""},
      {"removed, a new folder under its name",
       [](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
       },
       Where::gone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir.path() / "photos" / "M31";
    fs::create_directories(folder);
    const ProjectFolder held((folder / "m31.kelvoproj").string());
    EXPECT_EQ(held.heldPath(), folder);
    c.change(folder, dir.path());
    const ProjectFolder::Place place = held.place();
    EXPECT_EQ(place.where, c.where);
    // A moved folder's path is the kernel's: links resolved.
    EXPECT_EQ(place.path, *c.now ? fs::canonical(dir.path() / c.now) : folder);
  }
}

// A project file reached through a link is the file it points to: its folder is held.
// A folder that cannot be held tells nothing.
TEST(ProjectFolderTest, LinksAndFoldersThatCannotBeHeld) {
  test::TempDir dir;
  const fs::path real = dir.path() / "disk" / "M31";
  fs::create_directories(real);
  fs::create_symlink(real / "m31.kelvoproj", dir.path() / "m31.kelvoproj");
  const ProjectFolder linked((dir.path() / "m31.kelvoproj").string());
  EXPECT_EQ(linked.heldPath(), real);
  EXPECT_EQ(linked.place().where, ProjectFolder::Where::there);

  EXPECT_EQ(ProjectFolder((dir.path() / "missing" / "m31.kelvoproj").string()).place().where,
            ProjectFolder::Where::unknown);
  EXPECT_EQ(ProjectFolder().place().where, ProjectFolder::Where::unknown);
}

}  // namespace
}  // namespace kelvo
