#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "project/projectFolder.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Whether any descriptor of this process is open on `folder`.
bool heldOpen(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError) == folder) return true;
  }
  return false;
}

// What becomes of a project's folder while the project is open, and what a save is
// told of it: a folder renamed where it was is found, one moved elsewhere only at the
// folder the save names, and one taken away is not found, whatever stands under its
// name or links to it now.
TEST(ProjectFolderTest, TellsWhereTheFolderIsNow) {
  using Where = ProjectFolder::Where;
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& top)> change;
    const char* candidate;  // below the test folder; empty: none
    Where where;
    const char* now;  // below the test folder; empty: where it was recorded
  };
  const auto renamed = [](const fs::path& folder, const fs::path& top) {
    fs::rename(folder, top / "photos" / "M31 renamed");
  };
  const auto archived = [](const fs::path& folder, const fs::path& top) {
    fs::create_directories(top / "archive");
    fs::rename(folder, top / "archive" / "M31");
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&, const fs::path&) {}, "", Where::there, ""},
      {"left alone, a save elsewhere", [](const fs::path&, const fs::path&) {}, "photos", Where::there, ""},
      {"renamed", renamed, "", Where::moved, "photos/M31 renamed"},
      {"renamed, a save elsewhere", renamed, "photos", Where::moved, "photos/M31 renamed"},
      {"renamed, a new folder under its name",
       [](const fs::path& folder, const fs::path& top) {
         fs::rename(folder, top / "photos" / "M31 old");
         fs::create_directory(folder);
       },
       "", Where::moved, "photos/M31 old"},
      {"moved into another folder", archived, "", Where::notFound, ""},
      {"moved into another folder, a save there", archived, "archive/M31", Where::moved, "archive/M31"},
      {"moved into another folder, a save elsewhere", archived, "archive", Where::notFound, ""},
      {"moved into another folder, a link to it in its place",
       [&](const fs::path& folder, const fs::path& top) {
         archived(folder, top);
         fs::create_directory_symlink(top / "archive" / "M31", top / "photos" / "M31 link");
       },
       "", Where::notFound, ""},
      {"its parent renamed", [](const fs::path&, const fs::path& top) { fs::rename(top / "photos", top / "old"); },
       "", Where::notFound, ""},
      {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, "", Where::notFound, ""},
      {"removed, a new folder under its name",
       [](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
       },
       "", Where::notFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir.path() / "photos" / "M31";
    fs::create_directories(folder);
    fs::create_directories(dir.path() / "photos" / "M33");
    const ProjectFolder recorded((folder / "m31.kelvoproj").string());
    EXPECT_EQ(recorded.path(), folder);
    // A drive the project lies on can be ejected while it is open.
    EXPECT_FALSE(heldOpen(folder));
    c.change(folder, dir.path());
    const ProjectFolder::Place place = recorded.place(*c.candidate ? dir.path() / c.candidate : fs::path());
    EXPECT_EQ(place.where, c.where);
    EXPECT_EQ(place.path, *c.now ? dir.path() / c.now : folder);
  }
}

// A project file reached through a link is the file it points to: its folder is the
// one recorded. A folder that cannot be read tells nothing.
TEST(ProjectFolderTest, LinksAndFoldersThatCannotBeRead) {
  test::TempDir dir;
  const fs::path real = dir.path() / "disk" / "M31";
  fs::create_directories(real);
  fs::create_symlink(real / "m31.kelvoproj", dir.path() / "m31.kelvoproj");
  const ProjectFolder linked((dir.path() / "m31.kelvoproj").string());
  EXPECT_EQ(linked.path(), real);
  EXPECT_EQ(linked.place().where, ProjectFolder::Where::there);
  fs::rename(real, dir.path() / "disk" / "M31 renamed");
  EXPECT_EQ(linked.place().path, dir.path() / "disk" / "M31 renamed");

  EXPECT_EQ(ProjectFolder((dir.path() / "missing" / "m31.kelvoproj").string()).place().where,
            ProjectFolder::Where::unknown);
  EXPECT_EQ(ProjectFolder().place().where, ProjectFolder::Where::unknown);
}

}  // namespace
}  // namespace kelvo
