// A stacked night as a project in the Application on the headless GPU context: Sequence
// cards of lights, flats and darks linked into a DSO Stacker that registered and
// integrated. A threshold change discarded on quitting stays discarded on reopening,
// the same frames reached by another path keep their work while another night of the
// same names, sizes and times does not, and Save As gives the new project every node's
// cached work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../nodes/stacker/lightCopies.h"
#include "../nodes/stacker/stackerScene.h"
#include "application/application.h"
#include "common/json.h"
#include "logCapture.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeSequence.h"
#include "project/projectDocument.h"
#include "scopedAppData.h"
#include "shownButton.h"
#include "ui/controls/operationButton.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stacker node's settings as the project file holds them.
json::value savedStackerSettings(const std::string& project) {
  json::value root;
  EXPECT_TRUE(json::value::bson_reader::parse_file(project, root));
  for (const json::value& node : root("graph")("nodes").array()) {
    if (node("type").as_string() == nodeTypes::dsoStacker) return node("params");
  }
  return {};
}

// The synthetic night comes from the stacker's job tests; the application brings its
// own queues.
class ApplicationStackerProjectTest : public test::StackerJobsTest {
protected:
  std::unique_ptr<Application> makeApp() const { return std::make_unique<Application>(test::gpu(), 640, 480); }

  static NodeDSOStacker* stackerOf(Application& app) {
    for (const auto& node : app.graph()->nodes()) {
      if (node->typeId() == nodeTypes::dsoStacker) return static_cast<NodeDSOStacker*>(node.get());
    }
    return nullptr;
  }

  // Draws frames until done() holds; false when the limit passed first.
  static bool framesUntil(Application& app, const std::function<bool()>& done) {
    return test::pollUntil(
        [&] {
          app.frame();
          return done();
        },
        std::chrono::seconds(180));
  }

  static bool idle(const NodeDSOStacker& stacker) {
    return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld() && !stacker.operationPending();
  }

  static std::string label(ui::OperationButton* button) { return test::shown(button).idleLabel; }

  // Sequence cards of the files linked into a stacker, a StarNet and a GraXpert card,
  // as the open graph, its lights read; the stacker.
  NodeDSOStacker& installFrames(Application& app, const std::vector<std::string>& lightFiles,
                                const std::vector<std::string>& flatFiles, const std::vector<std::string>& darkFiles) {
    auto graph = std::make_unique<Graph>();
    auto* stacker = static_cast<NodeDSOStacker*>(graph->addNode(app.factory().create(nodeTypes::dsoStacker)));
    for (const auto* files : {&lightFiles, &flatFiles, &darkFiles}) {
      auto* sequence = static_cast<NodeSequence*>(graph->addNode(app.factory().create(nodeTypes::sequence)));
      sequence->open(*files);
      graph->connect(sequence->output(0), stacker->input(files == &lightFiles ? 0 : files == &flatFiles ? 1 : 2));
    }
    graph->addNode(app.factory().create(nodeTypes::starnet));
    graph->addNode(app.factory().create(nodeTypes::graxpertBackground));
    graph->setPreview(stacker->output(0));
    app.installGraph(std::move(graph));
    EXPECT_TRUE(framesUntil(app, [&] {
      const auto lit = stacker->connectedSequence();
      return lit && lit->count() == test::kFrames;
    }));
    return *stacker;
  }

  // The night as a project at `path`: registered (masters built), integrated, saved,
  // with a StarNet and a GraXpert card whose results lie in their cache folders.
  void saveNight(Application& app, const std::string& path) {
    writeSet();
    saveFrames(app, path, lights, flats, darks);
  }
  // The same with the lights, flats and darks opened by these paths.
  void saveFrames(Application& app, const std::string& path, const std::vector<std::string>& lightFiles,
                  const std::vector<std::string>& flatFiles, const std::vector<std::string>& darkFiles) {
    NodeDSOStacker* stacker = &installFrames(app, lightFiles, flatFiles, darkFiles);
    stacker->start();
    ASSERT_TRUE(framesUntil(app, [&] { return idle(*stacker) && stacker->registered(); }));
    stacker->startIntegrate();
    ASSERT_TRUE(framesUntil(app, [&] { return idle(*stacker) && stacker->stack(); }));
    for (const auto& node : app.graph()->nodes()) {
      if (node.get() == stacker || node->typeId() == nodeTypes::sequence) continue;
      fs::create_directories(node->cacheDirectory());
      std::ofstream(fs::path(node->cacheDirectory()) / "result.bson") << node->typeId() << " result";
    }
    app.saveProject(path);
  }

  // A reopened night: restored from the cache, nothing to build or register.
  void expectRestored(Application& app, const test::LogCapture& log) {
    NodeDSOStacker* stacker = stackerOf(app);
    ASSERT_NE(stacker, nullptr);
    ASSERT_TRUE(framesUntil(app, [&] {
      const auto lit = stacker->connectedSequence();
      return lit && lit->count() == test::kFrames;
    }));
    EXPECT_TRUE(stacker->registered());
    EXPECT_TRUE(stacker->calibrationReady());
    EXPECT_TRUE(stacker->stack());
    EXPECT_EQ(label(stacker->registerButton()), "Register");
    EXPECT_EQ(label(stacker->integrateButton()), "Integrate");
    stacker->evaluate();
    EXPECT_TRUE(stacker->output(1).frame.image) << "no flat master shown";
    EXPECT_TRUE(stacker->output(2).frame.image) << "no dark master shown";
    EXPECT_EQ(log.count("[stacker] calibration cache restored"), 1) << log.text();
    EXPECT_EQ(log.count("[stacker] calibration cache saved"), 0) << log.text();
  }

  test::ScopedAppData data;
};

// Quit ▸ Discard after a threshold drag and a stack of it: the project reopens as it was
// saved, and a later save writes what was saved, not the discarded thresholds.
TEST_F(ApplicationStackerProjectTest, DiscardedThresholdChangesStayDiscarded) {
  const std::string path = (dir.path() / "night.kelvoproj").string();
  json::value saved;
  {
    auto app = makeApp();
    saveNight(*app, path);
    NodeDSOStacker& stacker = *stackerOf(*app);
    saved = savedStackerSettings(path)("quality");
    ASSERT_EQ(thresholdsFromJson(saved, {}), stacker.qualityThresholds());
    const int usable = stacker.usableCount();

    // The strip's drag of the FWHM threshold: steps, then its end.
    const float fwhm = stacker.qualityThresholds().maxWeightedFwhm;
    float tighter = fwhm;
    while (stacker.usableCount() == usable && tighter > 0.1f) {
      tighter *= 0.95f;
      stacker.setQualityThreshold(2, tighter);
    }
    ASSERT_LT(stacker.usableCount(), usable);
    stacker.saveQualityThresholds();
    app->frame();
    EXPECT_TRUE(app->unsavedChanges());
    EXPECT_EQ(app->windowTitle(), "*night");
    stacker.startIntegrate();
    ASSERT_TRUE(framesUntil(*app, [&] { return idle(stacker) && stacker.integrated().frameCount > 0 &&
                                               stacker.integrated().thresholds.maxWeightedFwhm == tighter; }));

    int asked = 0;
    app->askUnsavedChanges = [&](const std::string&) {
      ++asked;
      return UnsavedChoice::discard;
    };
    EXPECT_TRUE(app->confirmLeaving(WorkExit::quit));
    EXPECT_EQ(asked, 1);
  }

  auto app = makeApp();
  test::LogCapture log;
  app->loadProject(path);
  NodeDSOStacker& stacker = *stackerOf(*app);
  app->frame();
  ASSERT_TRUE(stacker.registered());
  EXPECT_EQ(thresholdsJson(stacker.qualityThresholds()), saved);
  EXPECT_FALSE(app->unsavedChanges());
  EXPECT_EQ(app->windowTitle(), "night");
  // The stack of the discarded thresholds is not the project's: Integrate makes it anew.
  EXPECT_FALSE(stacker.stack());
  EXPECT_EQ(label(stacker.registerButton()), "Register");
  EXPECT_EQ(label(stacker.integrateButton()), "Integrate*");
  app->saveProject(path);
  EXPECT_EQ(savedStackerSettings(path)("quality"), saved);
  EXPECT_EQ(log.count("[stacker] register "), 0) << log.text();
}

// The night's frames reached another way when the project reopens than when they were
// registered: opened by a path relative to the folder kelvo started in, in a project
// folder moved whole with them, through a link to their folder, chosen in reversed
// order, or copied keeping their times into their folder's place. The same pictures
// keep their registration, stack and masters: nothing is built, registered or removed.
TEST_F(ApplicationStackerProjectTest, TheSameFramesByAnotherPathKeepTheirWork) {
  struct Case {
    const char* name;
    // From the folder holding the night's frames in "frames": the folder kelvo starts
    // in (empty: as it is), the folder the frames are opened through, and what happens
    // before the project at night / "night.kelvoproj" reopens (the project it reopens).
    fs::path start;
    fs::path opened;
    std::function<fs::path(const fs::path& night)> reopen;
    bool reversed = false;  // the frames chosen last to first
  };
  const auto asSaved = [](const fs::path& night) { return night / "night.kelvoproj"; };
  const Case cases[] = {
      {"a relative start", "night", "frames", asSaved},
      {"a project folder moved with its frames", {}, "night/frames",
       [this](const fs::path& night) {
         fs::rename(night, dir.path() / "moved");
         return dir.path() / "moved" / "night.kelvoproj";
       }},
      {"a link to the frames' folder", {}, "link/frames", asSaved},
      {"frames chosen in reversed order", {}, "night/frames", asSaved, true},
      {"a copy keeping times in the frames' place", {}, "night/frames",
       [](const fs::path& night) {
         for (const fs::directory_entry& file : fs::directory_iterator(night / "frames"))
           test::copyKeepingTime(file.path(), night / "copy" / file.path().filename());
         fs::remove_all(night / "frames");
         fs::rename(night / "copy", night / "frames");
         return night / "night.kelvoproj";
       }},
  };
  // Puts the working folder back however the case ends.
  struct WorkingFolder {
    const fs::path before = fs::current_path();
    ~WorkingFolder() { fs::current_path(before); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"night", "moved", "link"}) fs::remove_all(dir.path() / folder);
    lights.clear();
    flats.clear();
    darks.clear();
    writeSet();
    const fs::path night = dir.path() / "night";
    fs::create_directories(night / "frames");
    fs::create_directory_symlink(night, dir.path() / "link");
    const auto moved = [&](const std::vector<std::string>& files) {
      std::vector<std::string> opened;
      for (const std::string& file : files) {
        const fs::path name = fs::path(file).filename();
        fs::rename(file, night / "frames" / name);
        opened.push_back(((c.start.empty() ? dir.path() / c.opened : c.opened) / name).string());
      }
      if (c.reversed) std::reverse(opened.begin(), opened.end());
      return opened;
    };
    const std::vector<std::string> lightFiles = moved(lights), flatFiles = moved(flats), darkFiles = moved(darks);
    {
      const WorkingFolder started;
      if (!c.start.empty()) fs::current_path(dir.path() / c.start);
      auto app = makeApp();
      saveFrames(*app, asSaved(night).string(), lightFiles, flatFiles, darkFiles);
      ASSERT_EQ(stackerOf(*app)->connectedSequence()->path(0), c.reversed ? lightFiles.back() : lightFiles.front());
    }
    const fs::path project = c.reopen(night);

    auto app = makeApp();
    test::LogCapture log;
    app->loadProject(project.string());
    expectRestored(*app, log);
    EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
    EXPECT_EQ(log.count("[stacker] stack restored"), 1) << log.text();
    EXPECT_EQ(log.count("[stacker] cache removed"), 0) << log.text();
    EXPECT_TRUE(fs::exists(fs::path(stackerOf(*app)->cacheDirectory()) / "registration.bson"));
  }
}

// The project's folder, holding the night's frames, renamed while the project is open,
// then Save ▸ Save there: the frames are followed to the new folder, which holds the
// very same files, so the registration, the stack and the masters stay, and the saved
// project reopens with them, registering nothing.
TEST_F(ApplicationStackerProjectTest, AFolderRenamedWhileOpenKeepsItsWork) {
  writeSet();
  const fs::path night = dir.path() / "night";
  const fs::path renamed = dir.path() / "night renamed";
  fs::create_directories(night);
  const auto into = [&](const std::vector<std::string>& files) {
    std::vector<std::string> moved;
    for (const std::string& file : files) {
      moved.push_back((night / fs::path(file).filename()).string());
      fs::rename(file, moved.back());
    }
    return moved;
  };
  const std::vector<std::string> lightFiles = into(lights), flatFiles = into(flats), darkFiles = into(darks);
  {
    auto app = makeApp();
    saveFrames(*app, (night / "night.kelvoproj").string(), lightFiles, flatFiles, darkFiles);
  }

  {
    auto app = makeApp();
    app->loadProject((night / "night.kelvoproj").string());
    NodeDSOStacker* stacker = stackerOf(*app);
    ASSERT_NE(stacker, nullptr);
    ASSERT_TRUE(framesUntil(*app, [&] { return stacker->registered() && stacker->stack(); }));
    fs::rename(night, renamed);
    int asked = 0;
    app->askSaveInMovedFolder = [&](const std::string&) { return ++asked == 1; };
    test::LogCapture log;
    app->requestProjectSave();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app->projectPath(), (renamed / "night.kelvoproj").string());
    ASSERT_TRUE(framesUntil(*app, [&] {
      const auto lit = stacker->connectedSequence();
      return idle(*stacker) && lit && lit->count() == test::kFrames &&
             fs::path(lit->path(0)).parent_path() == renamed;
    })) << log.text();
    app->frame();
    EXPECT_TRUE(stacker->registered()) << log.text();
    EXPECT_TRUE(stacker->stack()) << log.text();
    EXPECT_EQ(label(stacker->registerButton()), "Register");
    EXPECT_EQ(label(stacker->integrateButton()), "Integrate");
    EXPECT_EQ(log.count("[stacker] registration dropped"), 0) << log.text();
    EXPECT_EQ(log.count("[stacker] cache removed"), 0) << log.text();
    EXPECT_TRUE(fs::exists(fs::path(stacker->cacheDirectory()) / "stack.fit"));
  }

  auto app = makeApp();
  test::LogCapture log;
  app->loadProject((renamed / "night.kelvoproj").string());
  expectRestored(*app, log);
  EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
  EXPECT_EQ(log.count("[stacker] stack restored"), 1) << log.text();
  // Integrate compares the files with those registered: the same, in their new folder.
  NodeDSOStacker& stacker = *stackerOf(*app);
  stacker.startIntegrate();
  ASSERT_TRUE(framesUntil(*app, [&] { return idle(stacker) && stacker.stack(); })) << log.text();
  EXPECT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(log.count("[stacker] register "), 0) << log.text();
  EXPECT_EQ(log.count("[stacker] registration dropped"), 0) << log.text();
}

// Another night's lights in the registered ones' place, copied with the same names,
// sizes and times (the pictures mirrored), or one light rewritten in place keeping its
// size and time: the reopened project registers anew (Register*, no stack, the log
// naming the light), while the masters of the same flats and darks stay. The same for
// another night opened in the lights' card of the reopened project.
TEST_F(ApplicationStackerProjectTest, AnotherNightOfTheSameNamesRegistersAnew) {
  const size_t rowBytes = size_t(test::kW) * 2;
  struct Case {
    const char* name;
    // Changes the lights before the project reopens (their last one is truncated).
    std::function<void(const std::vector<std::string>& lights)> before;
    // Opens other lights in the reopened project's lights card; none when empty.
    std::function<std::vector<std::string>(const std::vector<std::string>& lights)> opened;
    const char* log;  // what the log says of the first light holding another picture
  };
  const Case cases[] = {
      {"another night in the lights' place",
       [&](const std::vector<std::string>& lights) {
         for (size_t k = 0; k + 1 < lights.size(); ++k) test::mirrorRows(lights[k], rowBytes, test::kH);
       },
       {}, "registration cache not restored: light 1 "},
      {"a light rewritten in place keeping its size and time",
       [&](const std::vector<std::string>& lights) { test::mirrorRows(lights[2], rowBytes, test::kH); }, {},
       "registration cache not restored: light 3 "},
      {"another night opened in the reopened project", {},
       [&](const std::vector<std::string>& lights) {
         std::vector<std::string> other;
         for (const std::string& light : lights) {
           other.push_back((dir.path() / "other" / fs::path(light).filename()).string());
           test::copyKeepingTime(light, other.back());
           if (light != lights.back()) test::mirrorRows(other.back(), rowBytes, test::kH);
         }
         return other;
       },
       "registration dropped: light 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "other");
    lights.clear();
    flats.clear();
    darks.clear();
    const std::string path = (dir.path() / "night.kelvoproj").string();
    {
      auto app = makeApp();
      saveNight(*app, path);
    }
    if (c.before) c.before(lights);

    auto app = makeApp();
    test::LogCapture log;
    app->loadProject(path);
    NodeDSOStacker* stacker = stackerOf(*app);
    ASSERT_NE(stacker, nullptr);
    std::string first = lights.front();
    if (c.opened) {
      ASSERT_TRUE(framesUntil(*app, [&] { return stacker->registered() && stacker->stack(); })) << log.text();
      const std::vector<std::string> other = c.opened(lights);
      first = other.front();
      for (const auto& node : app->graph()->nodes()) {
        if (node->typeId() != nodeTypes::sequence || node->output(0).sequence != stacker->connectedSequence()) continue;
        static_cast<NodeSequence*>(node.get())->open(other);
        node->parametersDirty = true;
        break;
      }
    }
    ASSERT_TRUE(framesUntil(*app, [&] {
      const auto lit = stacker->connectedSequence();
      return lit && lit->count() == test::kFrames && lit->path(0) == first;
    })) << log.text();
    // The evaluation that follows the lights.
    app->frame();
    EXPECT_FALSE(stacker->registered()) << log.text();
    EXPECT_EQ(label(stacker->registerButton()), "Register*");
    EXPECT_FALSE(stacker->stack());
    EXPECT_EQ(log.count(std::string("[stacker] ") + c.log), 1) << log.text();
    EXPECT_EQ(log.count("holds another picture than the one registered"), 1) << log.text();
    EXPECT_EQ(log.count("[stacker] stack restored"), c.opened ? 1 : 0) << log.text();
    EXPECT_TRUE(stacker->calibrationReady());
    EXPECT_EQ(log.count("[stacker] calibration cache restored"), 1) << log.text();
  }
}

// Save As into a new folder, into the same folder under a new name, and after the
// masters were taken out of the open project's cache: the new project's cache holds
// every node's work, and reopening it builds and registers nothing.
TEST_F(ApplicationStackerProjectTest, SaveAsCarriesEveryNodesCache) {
  const std::string night = (dir.path() / "night.kelvoproj").string();
  {
    auto app = makeApp();
    saveNight(*app, night);
  }
  struct Case {
    const char* name;
    fs::path path;
    std::vector<const char*> removed;  // from the stacker's cache folder before the save
  };
  const Case cases[] = {
      {"a new folder", dir.path() / "copy" / "night.kelvoproj", {}},
      {"the same folder under a new name", dir.path() / "night 2.kelvoproj", {}},
      {"masters taken out of the open project's cache", dir.path() / "night 3.kelvoproj",
       {"calibration.bson", "dark.fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<fs::path, std::string>> before;  // the files of every node folder
    {
      auto app = makeApp();
      app->loadProject(night);
      const fs::path old = fs::path(stackerOf(*app)->cacheDirectory()).parent_path();
      for (const fs::directory_entry& file : fs::recursive_directory_iterator(old)) {
        if (file.is_regular_file()) before.emplace_back(fs::relative(file.path(), old), bytesOf(file.path()));
      }
      ASSERT_GE(before.size(), 7u);
      for (const char* name : c.removed) fs::remove(fs::path(stackerOf(*app)->cacheDirectory()) / name);
      fs::create_directories(c.path.parent_path());
      app->saveProject(c.path.string());
      const fs::path carried = fs::path(stackerOf(*app)->cacheDirectory()).parent_path();
      ASSERT_NE(carried, old);
      for (const auto& [file, bytes] : before) EXPECT_EQ(bytesOf(carried / file), bytes) << file;
    }
    auto app = makeApp();
    test::LogCapture log;
    app->loadProject(c.path.string());
    expectRestored(*app, log);
  }
}

// Save As while Register runs again, after it wrote the masters into the old cache: the
// new project ends with the registration, the stack and the masters, and reopens
// without building.
TEST_F(ApplicationStackerProjectTest, SaveAsWhileRegistering) {
  const std::string night = (dir.path() / "night.kelvoproj").string();
  const std::string saved = (dir.path() / "night 2.kelvoproj").string();
  {
    auto app = makeApp();
    saveNight(*app, night);
    NodeDSOStacker& stacker = *stackerOf(*app);
    stacker.start();
    // The look at the files, and the job, end on "main", which only a frame pumps.
    ASSERT_TRUE(framesUntil(*app, [&] { return stacker.phase() != NodeDSOStacker::checking; }));
    ASSERT_TRUE(test::pollUntil([&] { return stacker.phase() >= NodeDSOStacker::detecting; },
                                std::chrono::seconds(180)));
    app->saveProject(saved);
    ASSERT_TRUE(framesUntil(*app, [&] { return idle(stacker) && stacker.registered(); }));
  }
  auto app = makeApp();
  test::LogCapture log;
  app->loadProject(saved);
  expectRestored(*app, log);
}

// Register (with masters to build) or Integrate still running through one or two Save
// As: every project saved meanwhile reopens with the job's work, making nothing again.
TEST_F(ApplicationStackerProjectTest, EveryProjectSavedDuringAJobReopensWithItsWork) {
  writeSet();
  for (const bool integrate : {false, true}) {
    for (const int saves : {1, 2}) {
      const std::string tag = std::string(integrate ? "integrate" : "register") + " " + std::to_string(saves);
      SCOPED_TRACE(tag);
      const std::string night = (dir.path() / ("night " + tag + ".kelvoproj")).string();
      std::vector<std::string> saved;
      for (int i = 1; i <= saves; ++i)
        saved.push_back((dir.path() / ("night " + tag + " saved " + std::to_string(i) + ".kelvoproj")).string());
      {
        auto app = makeApp();
        NodeDSOStacker& stacker = installFrames(*app, lights, flats, darks);
        if (integrate) {
          stacker.start();
          ASSERT_TRUE(framesUntil(*app, [&] { return idle(stacker) && stacker.registered(); }));
        }
        app->saveProject(night);
        if (integrate) {
          stacker.startIntegrate();
        } else {
          stacker.start();
        }
        ASSERT_FALSE(idle(stacker));
        for (const std::string& path : saved) app->saveProject(path);
        ASSERT_TRUE(framesUntil(*app, [&] {
          return idle(stacker) && stacker.registered() && (!integrate || stacker.stack());
        }));
      }
      for (const std::string& path : saved) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        auto app = makeApp();
        app->loadProject(path);
        NodeDSOStacker* stacker = stackerOf(*app);
        ASSERT_NE(stacker, nullptr);
        ASSERT_TRUE(framesUntil(*app, [&] {
          const auto lit = stacker->connectedSequence();
          return lit && lit->count() == test::kFrames;
        }));
        EXPECT_TRUE(stacker->registered());
        EXPECT_TRUE(stacker->calibrationReady());
        EXPECT_EQ(label(stacker->registerButton()), "Register");
        EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
        EXPECT_EQ(log.count("[stacker] calibration cache restored"), 1) << log.text();
        if (!integrate) continue;
        EXPECT_TRUE(stacker->stack());
        EXPECT_EQ(label(stacker->integrateButton()), "Integrate");
        EXPECT_EQ(log.count("[stacker] stack restored"), 1) << log.text();
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
