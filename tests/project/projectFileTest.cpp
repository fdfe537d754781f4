#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "errorOf.h"
#include "fileIO/sequence.h"
#include "logCapture.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::fileText;

std::vector<std::string> memberNames(const json::value& object) {
  std::vector<std::string> names;
  for (const auto& [name, member] : object.object()) names.push_back(name);
  return names;
}

json::value readBson(const fs::path& path) {
  json::value value;
  EXPECT_TRUE(json::value::bson_reader::parse_file(path.string(), value)) << path;
  return value;
}

void writeBson(const fs::path& path, const json::value& value) { ASSERT_TRUE(value.to_bson_file(path.string())); }

class ProjectFileTest : public ::testing::Test {
protected:
  ProjectFileTest() : folder_(dir_.path() / "M31 project"), file_((folder_ / "m31.kelvoproj").string()) {
    fs::create_directories(folder_);
  }

  // Image "img-1" of a file in the folder, image "img-2" of a file in a sibling
  // folder, sequence "seq-3" of two frames in a subfolder, a stretch linked to img-1
  // and previewed.
  void buildGraph() {
    inside_ = test::writeFrame(folder_ / "stack.fits");
    outside_ = test::writeFrame(dir_.path() / "darks" / "master.fit");
    lights_ = {test::writeFrame(folder_ / "lights" / "f0.fit"), test::writeFrame(folder_ / "lights" / "f1.fit")};
    auto& first = static_cast<NodeImage&>(*graph_.addNode(nodes_.maker()("image"), "img-1"));
    first.open(inside_);
    auto& second = static_cast<NodeImage&>(*graph_.addNode(nodes_.maker()("image"), "img-2"));
    second.open(outside_);
    auto& sequence = static_cast<NodeSequence&>(*graph_.addNode(nodes_.maker()("sequence"), "seq-3"));
    sequence.open(lights_);
    sequence.setIndex(1);
    Node& stretch = *graph_.addNode(test::makeDocNode(test::kDocStretchType), "st-4");
    graph_.connect(first.output(0), stretch.input(0));
    graph_.setPreview(stretch.output(0));
    graph_.pan = {12.5f, -3};
  }

  static ProjectUiState someUi() {
    ProjectUiState ui;
    ui.pan = {120.5f, -40};
    ui.zoom = 1.5f;
    ui.windowX = 10;
    ui.windowY = 20;
    ui.windowWidth = 1400;
    ui.windowHeight = 1000;
    ui.maximized = true;
    ui.windowKnown = true;
    ui.panel = 0.25f;
    ui.panelKnown = true;
    return ui;
  }

  LoadedProject load(const std::string& path) { return ProjectDocument::loadProject(path, nodes_.maker()); }

  test::ScopedAppData appData_;
  test::TempDir dir_;
  fs::path folder_;
  std::string file_;
  std::string inside_;
  std::string outside_;
  std::vector<std::string> lights_;
  test::ProjectNodes nodes_;
  Graph graph_;
  const std::string id_ = "5f0c6a52-1d2e-4b3c-9a8d-7e6f5a4b3c2d";
};

TEST_F(ProjectFileTest, SavesRelativePathsAndLoadsThemBack) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  EXPECT_FALSE(fs::exists(file_ + ".tmp"));

  const json::value stored = readBson(file_);
  EXPECT_EQ(memberNames(stored), (std::vector<std::string>{"format", "version", "projectId", "graph", "viewport"}));
  EXPECT_EQ(stored("format").as_string(), "kelvo.project");
  EXPECT_EQ(stored("version").get_type(), json::type::int32);
  EXPECT_EQ(stored("version").as_int(), 5);
  EXPECT_EQ(stored("projectId").as_string(), id_);
  const json::value& nodes = stored("graph")("nodes");
  EXPECT_EQ(nodes[0]("projectState")("file").as_string(), "stack.fits");
  EXPECT_EQ(nodes[1]("projectState")("file").as_string(), outside_);
  EXPECT_EQ(nodes[2]("projectState")("files")[1].as_string(), "lights/f1.fit");
  EXPECT_EQ(nodes[2]("projectState")("currentIndex").as_int(), 1);
  const json::value& viewport = stored("viewport");
  EXPECT_EQ(memberNames(viewport), (std::vector<std::string>{"zoom", "pan", "window", "maximized", "panel"}));
  EXPECT_EQ(viewport("zoom").get_type(), json::type::float64);
  EXPECT_EQ(viewport("window")[2].get_type(), json::type::int32);
  EXPECT_EQ(viewport("panel").as_double(), 0.25);

  const LoadedProject loaded = load(file_);
  EXPECT_EQ(loaded.projectId, id_);
  EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-1"))->path(), inside_);
  EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-2"))->path(), outside_);
  const auto* sequence = static_cast<NodeSequence*>(loaded.graph->find("seq-3"));
  EXPECT_EQ(sequence->sequence()->paths(), lights_);
  EXPECT_EQ(sequence->currentIndex(), 1);
  EXPECT_EQ(loaded.graph->preview()->owner->id(), "st-4");
  const ProjectUiState& ui = loaded.ui;
  EXPECT_FLOAT_EQ(ui.pan.x, 120.5f);
  EXPECT_FLOAT_EQ(ui.zoom, 1.5f);
  EXPECT_EQ(ui.windowX, 10);
  EXPECT_EQ(ui.windowHeight, 1000);
  EXPECT_TRUE(ui.maximized && ui.windowKnown && ui.windowPositionKnown && ui.panelKnown);
  EXPECT_FLOAT_EQ(ui.panel, 0.25f);

  // Saved again, the file is the same to the byte.
  const std::string bytes = fileText(file_);
  ProjectDocument::saveProject(file_, *loaded.graph, loaded.ui, loaded.projectId);
  EXPECT_EQ(fileText(file_), bytes);
}

TEST_F(ProjectFileTest, ViewportReading) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  const json::value saved = readBson(file_);
  struct Case {
    const char* name;
    std::function<void(json::value& viewport)> change;
    std::function<void(const ProjectUiState&)> check;
  };
  const Case cases[] = {
      {"no zoom", [](json::value& v) { v = json::value(json::type::object); v("pan") = json::value{1.0, 2.0}; },
       [](const ProjectUiState& ui) {
         EXPECT_EQ(ui.zoom, 0);
         EXPECT_EQ(ui.pan.y, 2);
         EXPECT_FALSE(ui.windowKnown || ui.panelKnown);
       }},
      {"window of 2", [](json::value& v) { v("window") = json::value{800, 600}; v("maximized") = 1; },
       [](const ProjectUiState& ui) {
         EXPECT_EQ(ui.windowWidth, 800);
         EXPECT_EQ(ui.windowHeight, 600);
         EXPECT_EQ(ui.windowX, 0);
         EXPECT_FALSE(ui.windowPositionKnown);
         EXPECT_TRUE(ui.windowKnown);
         EXPECT_FALSE(ui.maximized);
       }},
      {"window width 0", [](json::value& v) { v("window") = json::value{5, 6, 0, 600}; },
       [](const ProjectUiState& ui) {
         EXPECT_TRUE(ui.windowPositionKnown);
         EXPECT_FALSE(ui.windowKnown);
       }},
      {"window of 3", [](json::value& v) { v("window") = json::value{5, 6, 7}; },
       [](const ProjectUiState& ui) { EXPECT_FALSE(ui.windowKnown || ui.windowPositionKnown || ui.maximized); }},
      {"panel int", [](json::value& v) { v("panel") = 1; },
       [](const ProjectUiState& ui) { EXPECT_TRUE(ui.panelKnown); }},
      {"panel 0", [](json::value& v) { v("panel") = 0.0; },
       [](const ProjectUiState& ui) { EXPECT_FALSE(ui.panelKnown); }},
      {"panel text", [](json::value& v) { v("panel") = "0.3"; },
       [](const ProjectUiState& ui) { EXPECT_FALSE(ui.panelKnown); EXPECT_EQ(ui.panel, 0); }},
  };
  for (const Case& c : cases) {
    json::value changed = saved;
    c.change(changed("viewport"));
    writeBson(file_, changed);
    SCOPED_TRACE(c.name);
    c.check(load(file_).ui);
  }
  // Without a viewport the defaults stand.
  json::value bare;
  for (const auto& [name, member] : saved.object())
    if (name != "viewport") bare(name) = member;
  writeBson(file_, bare);
  const ProjectUiState ui = load(file_).ui;
  EXPECT_EQ(ui.zoom, 1);
  EXPECT_FALSE(ui.windowKnown);
}

TEST_F(ProjectFileTest, UnreadableProjects) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  const json::value saved = readBson(file_);
  const std::string other = (folder_ / "other.kelvoproj").string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
  };
  const auto changed = [&](const std::function<void(json::value&)>& change) {
    return [&saved, &other, change] {
      json::value project = saved;
      change(project);
      writeBson(other, project);
    };
  };
  const Case cases[] = {
      {"version 4", changed([](json::value& p) { p("version") = 4; }), "unsupported project document"},
      {"graph format", changed([](json::value& p) { p("format") = "kelvo.graph"; }),
       "other.kelvoproj is not a Kelvo project"},
      {"graph array", changed([](json::value& p) { p("graph") = json::value{1}; }), "project graph is missing"},
      {"graph version", changed([](json::value& p) { p("graph")("version") = 3; }), "unsupported graph document"},
      {"missing", [&] { fs::remove(other); }, "failed to open " + other},
      {"empty", [&] { std::ofstream(other).close(); }, "other.kelvoproj is not a Kelvo project"},
      {"folder", [&] { fs::remove(other); fs::create_directory(other); }, "failed to read " + other},
      {"pipe", [&] { fs::remove(other); ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0); }, "failed to read " + other},
      {"not BSON", [&] { fs::remove(other); std::ofstream(other) << "not bson"; },
       "other.kelvoproj is not a Kelvo project"},
      {"an image", [&] { fs::remove(other); fs::copy_file(inside_, other); }, "other.kelvoproj is not a Kelvo project"},
      {"4 GiB, sparse", [&] { fs::resize_file(other, uint64_t(4) << 30); },
       "file too large: " + other + " (more than 64 MiB)"},
  };
  for (const Case& c : cases) {
    c.prepare();
    EXPECT_EQ(errorOf([&] { load(other); }), c.message) << c.name;
  }
}

TEST_F(ProjectFileTest, ProjectIdsAndFileNames) {
  for (int i = 0; i < 16; ++i) {
    const std::string id = ProjectDocument::makeProjectId();
    ASSERT_EQ(id.size(), 36u);
    for (size_t at : {8, 13, 18, 23}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  }
  EXPECT_NE(ProjectDocument::makeProjectId(), ProjectDocument::makeProjectId());

  const std::string cwd = fs::current_path().string();
  EXPECT_TRUE(ProjectDocument::sameProjectFile("", ""));
  EXPECT_FALSE(ProjectDocument::sameProjectFile("a.kelvoproj", ""));
  EXPECT_TRUE(ProjectDocument::sameProjectFile("/p/x/../m31.kelvoproj", "/p/./m31.kelvoproj"));
  EXPECT_TRUE(ProjectDocument::sameProjectFile("m31.kelvoproj", cwd + "/m31.kelvoproj"));
  EXPECT_FALSE(ProjectDocument::sameProjectFile("/p/m31.kelvoproj", "/p/M31.kelvoproj"));
}

// The folder moved whole: frames inside it follow, frames outside keep their paths,
// and the cache follows the project file.
TEST_F(ProjectFileTest, MovedProjectFolderReopens) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  ProjectDocument::rememberProjectOwner(id_, file_);
  const fs::path moved = dir_.path() / "archive" / "M31 moved";
  fs::create_directories(moved.parent_path());
  fs::rename(folder_, moved);
  const std::string movedFile = (moved / "m31.kelvoproj").string();

  const LoadedProject loaded = load(movedFile);
  EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-1"))->path(), (moved / "stack.fits").string());
  EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-2"))->path(), outside_);
  EXPECT_EQ(static_cast<NodeSequence*>(loaded.graph->find("seq-3"))->sequence()->path(1),
            (moved / "lights" / "f1.fit").string());

  test::LogCapture log;
  EXPECT_EQ(ProjectDocument::resolveProjectCache(loaded.projectId, movedFile), id_);
  EXPECT_EQ(log.count("[project] cache follows " + movedFile), 1);
  EXPECT_EQ(fileText(appData_.folder() / "cache" / "projects" / id_ / "owner.txt"), movedFile);
}

// Opening reads a project file and never writes it. The file that owns a cache keeps
// it; another file of the same id (a copy) gets a cache of its own, the same at every
// opening: empty while the original is there, a copy of the original's while the
// original is away (a copy opened while the original's drive is out looks like a
// project moved to another drive), so that the original, back, opens with its cache as
// it left it.
TEST_F(ProjectFileTest, EachFileKeepsACacheOfItsOwnAndOpeningWritesNoProjectFile) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  ProjectDocument::rememberProjectOwner(id_, file_);
  const fs::path projects = appData_.folder() / "cache" / "projects";
  const fs::path stack = fs::path("nodes") / "dsoStacker-00000001" / "stack.fit";
  fs::create_directories((projects / id_ / stack).parent_path());
  std::ofstream(projects / id_ / stack) << "the original's stack";
  const std::string original = fileText(file_);
  const auto resolve = [&](const std::string& path) {
    return ProjectDocument::resolveProjectCache(load(path).projectId, path);
  };

  struct Case {
    const char* name;
    fs::path folder;        // where the copy is made
    bool originalAway;      // the original's folder is out of reach while the copy opens
    const char* copyStack;  // what the copy's cache holds
  };
  const Case cases[] = {
      {"a copy beside the original", folder_, false, ""},
      {"a copy in another folder", dir_.path() / "copies", false, ""},
      {"a copy while the original's drive is away", dir_.path() / "backup", true, "the original's stack"},
  };
  const fs::path away = dir_.path() / "unmounted";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    const std::string copy = (c.folder / (std::string(c.name) + ".kelvoproj")).string();
    fs::copy_file(file_, copy);
    if (c.originalAway) fs::rename(folder_, away);

    test::LogCapture log;
    const std::string copyId = resolve(copy);
    EXPECT_NE(copyId, id_);
    EXPECT_TRUE(ProjectDocument::validProjectId(copyId));
    EXPECT_EQ(log.count("[project] cache split " + copyId), 1) << log.text();
    EXPECT_TRUE(fileText(copy) == original) << "the copy was written";
    EXPECT_EQ(fileText(projects / copyId / stack), c.copyStack);
    EXPECT_EQ(fileText(projects / copyId / "owner.txt"), copy);
    EXPECT_EQ(resolve(copy), copyId);

    if (c.originalAway) fs::rename(away, folder_);
    EXPECT_EQ(resolve(file_), id_);
    EXPECT_TRUE(fileText(file_) == original) << "the original was written";
    EXPECT_EQ(fileText(projects / id_ / stack), "the original's stack");
    EXPECT_EQ(fileText(projects / id_ / "owner.txt"), file_);
    EXPECT_EQ(resolve(copy), copyId);
    EXPECT_TRUE(fileText(copy) == original) << "the copy was written";
  }

  // The original reached through a link to its folder is no copy.
  const fs::path link = dir_.path() / "link to project";
  fs::create_directory_symlink(folder_, link);
  const std::string linked = (link / "m31.kelvoproj").string();
  EXPECT_EQ(resolve(linked), id_);
  EXPECT_TRUE(fileText(file_) == original) << "the original was written";

  // A cache of an earlier version does not know its owner's file: a renamed project
  // cannot be told from a copy whose original is away, and gets a copy of the cache.
  fs::remove(projects / id_ / "owner-file.txt");
  const fs::path renamed = dir_.path() / "M31 renamed";
  fs::rename(folder_, renamed);
  const std::string renamedFile = (renamed / "m31.kelvoproj").string();
  const std::string renamedId = resolve(renamedFile);
  EXPECT_NE(renamedId, id_);
  EXPECT_EQ(fileText(projects / renamedId / stack), "the original's stack");
  EXPECT_TRUE(fileText(renamedFile) == original) << "the project was written";
}

// A frame reached through a linked folder inside the project folder is stored
// relative to the project, so it follows the project folder when that moves; a
// project saved through a link to its folder stores the frames inside relative too.
TEST_F(ProjectFileTest, FramesThroughLinkedFoldersStayRelative) {
  const std::string elsewhere = test::writeFrame(dir_.path() / "elsewhere" / "flat.fits");
  fs::create_directory_symlink(dir_.path() / "elsewhere", folder_ / "flats");
  const std::string inside = test::writeFrame(folder_ / "stack.fits");
  auto& linked = static_cast<NodeImage&>(*graph_.addNode(nodes_.maker()("image"), "img-1"));
  linked.open((folder_ / "flats" / "flat.fits").string());
  auto& direct = static_cast<NodeImage&>(*graph_.addNode(nodes_.maker()("image"), "img-2"));
  direct.open(inside);
  fs::create_directory_symlink(folder_, dir_.path() / "alias");
  const std::string throughAlias = (dir_.path() / "alias" / "m31.kelvoproj").string();
  for (const std::string& saved : {file_, throughAlias}) {
    ProjectDocument::saveProject(saved, graph_, someUi(), id_);
    const json::value nodes = readBson(file_)("graph")("nodes");
    EXPECT_EQ(nodes[0]("projectState")("file").as_string(), "flats/flat.fits") << saved;
    EXPECT_EQ(nodes[1]("projectState")("file").as_string(), "stack.fits") << saved;
  }

  const fs::path moved = dir_.path() / "moved";
  fs::rename(folder_, moved);
  const LoadedProject loaded = load((moved / "m31.kelvoproj").string());
  EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-1"))->path(), (moved / "flats" / "flat.fits").string());
  EXPECT_TRUE(fs::equivalent(static_cast<NodeImage*>(loaded.graph->find("img-1"))->path(), elsewhere));
}

// A node this build cannot make (an add-on not installed) survives opening and
// saving the project: the file comes back the same to the byte.
// A project file reached through a symbolic link (say, from a folder of current
// projects) is saved where the link points, the link kept; its frames are stored
// and found relative to the folder the file lives in, however it is opened.
TEST_F(ProjectFileTest, SavedThroughALinkToTheFileWritesWhereItPoints) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  const fs::path current = dir_.path() / "current";
  fs::create_directories(current);
  const fs::path link = current / "m31.kelvoproj";
  const fs::path chained = current / "latest.kelvoproj";
  fs::create_symlink(file_, link);
  fs::create_symlink("m31.kelvoproj", chained);  // relative, to the link above

  for (const fs::path& through : {link, chained}) {
    SCOPED_TRACE(through.string());
    const LoadedProject loaded = load(through.string());
    EXPECT_EQ(static_cast<NodeImage*>(loaded.graph->find("img-1"))->path(), inside_);
    EXPECT_EQ(static_cast<const NodeSequence*>(loaded.graph->find("seq-3"))->sequence()->paths(), lights_);

    ProjectUiState ui = someUi();
    ui.zoom = 3;
    ProjectDocument::saveProject(through.string(), *loaded.graph, ui, loaded.projectId);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(chained));
    EXPECT_EQ(fs::read_symlink(link), fs::path(file_));
    const json::value stored = readBson(file_);
    EXPECT_EQ(stored("viewport")("zoom").as_double(), 3);
    EXPECT_EQ(stored("graph")("nodes")[0]("projectState")("file").as_string(), "stack.fits");
    EXPECT_EQ(test::temporaries(current), 0);
    EXPECT_EQ(test::temporaries(folder_), 0);
    ProjectDocument::saveProject(file_, graph_, someUi(), id_);  // zoom 1.5 again
  }

  // A link that leads round in a circle is refused; nothing is written.
  const fs::path loop = current / "loop.kelvoproj";
  fs::create_symlink("loop.kelvoproj", loop);
  EXPECT_EQ(errorOf([&] { ProjectDocument::saveProject(loop.string(), graph_, someUi(), id_); }),
            "failed to write " + loop.string());
  EXPECT_TRUE(fs::is_symlink(loop));
}

TEST_F(ProjectFileTest, UnknownNodesSurviveASave) {
  buildGraph();
  graph_.setPreview(graph_.find("img-1")->output(0));
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  json::value project = readBson(file_);
  json::value& stretch = project("graph")("nodes")[3];
  ASSERT_EQ(stretch("id").as_string(), "st-4");
  stretch("type") = "graxpert-denoise";
  stretch("projectState")("model") = "1.0.1";
  writeBson(file_, project);
  const std::string bytes = fileText(file_);

  const LoadedProject loaded = load(file_);
  EXPECT_EQ(loaded.graph->nodes().size(), 3u);
  EXPECT_EQ(loaded.graph->unopenedNodes().size(), 1u);
  ProjectDocument::saveProject(file_, *loaded.graph, loaded.ui, loaded.projectId);
  EXPECT_EQ(fileText(file_), bytes);
}

// A stored frame gone missing: the project opens, and saving it keeps the stored list.
TEST_F(ProjectFileTest, MissingSequenceFrameKeepsTheProjectOpenable) {
  buildGraph();
  ProjectDocument::saveProject(file_, graph_, someUi(), id_);
  const std::string bytes = fileText(file_);
  fs::remove(lights_[0]);

  const LoadedProject loaded = load(file_);
  const auto* sequence = static_cast<NodeSequence*>(loaded.graph->find("seq-3"));
  EXPECT_FALSE(sequence->sequence());
  EXPECT_EQ(sequence->statusLabel(), "failed to open '" + lights_[0] + "'");
  ProjectDocument::saveProject(file_, *loaded.graph, loaded.ui, loaded.projectId);
  EXPECT_EQ(fileText(file_), bytes);
}

// A disabled stretch passed its linear input on to a linear-only input; reopened, the
// link loads although the stretch's output is nonlinear again.
TEST_F(ProjectFileTest, LinkToADisabledStretchReopens) {
  Node& source = *graph_.addNode(test::makeDocNode(test::kDocSourceType), "src-1");
  Node& stretch = *graph_.addNode(test::makeDocNode(test::kDocStretchType), "st-2");
  Node& linear = *graph_.addNode(test::makeDocNode(test::kDocLinearType), "lin-3");
  graph_.connect(source.output(0), stretch.input(0));
  stretch.setEnabled(false);
  graph_.evaluate(stretch);
  graph_.connect(stretch.output(0), linear.input(0));
  ProjectDocument::saveProject(file_, graph_, {}, id_);

  test::LogCapture log;
  const LoadedProject loaded = load(file_);
  EXPECT_EQ(loaded.graph->links().size(), 2u);
  EXPECT_FALSE(loaded.graph->find("st-2")->enabled);
  EXPECT_EQ(log.count("<WARNING> [graph] link st-2.image -> lin-3.image"), 1);
}

}  // namespace
}  // namespace kelvo
