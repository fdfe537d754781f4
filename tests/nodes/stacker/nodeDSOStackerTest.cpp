// The stacker node driven directly: settings, the card's buttons and status over a
// prepared registration, and keeping its stored work while the lights are away.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <filesystem>
#include <stdexcept>

#include "fileIO/fitsWriter.h"
#include "logCapture.h"
#include "nodes/operationQueue.h"
#include "stackerFixture.h"
#include "../testNodes.h"
#include "shownButton.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"
#include "ui/view.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class NodeDSOStackerTest : public test::StackerFixture {
protected:
  NodeDSOStacker& makeCardNode() {
    NodeDSOStacker& stacker = makeNode();
    stacker.buildView(card);
    return stacker;
  }

  // Label and enabled state of an idle operation button, or its running status, as shown.
  static std::string label(ui::OperationButton* button) {
    test::shown(button);
    if (button->running) return "running " + button->status;
    return button->idleLabel + (button->actionButton->enabled ? "" : " (disabled)");
  }

  // A stack of the lights' size in the cache with the block that says what made it.
  void writeStack(json::value& doc, int debayer, float dropSize) {
    std::vector<float> pixels(16 * 12 * 4, 0.25f);
    writeFits(cacheFile("stack.fit"), 16, 12, pixels, FrameAstrometry{}, nullptr, nullptr);
    doc("integrated") = integratedBlock(doc, debayer, dropSize);
  }

  ui::View card;
};

TEST_F(NodeDSOStackerTest, SettingsAndDropSize) {
  NodeDSOStacker& stacker = makeCardNode();
  json::value settings = stacker.writeSettings();
  EXPECT_EQ(settings.object()[0].first, "quality");
  EXPECT_EQ(settings.object()[1].first, "debayer");
  EXPECT_EQ(settings.object()[2].first, "dropSize");

  struct Case {
    const char* json;
    const char* error;
    int debayer;
    float dropSize;
  };
  const Case cases[] = {
      {R"({"quality": {}, "debayer": 3, "dropSize": 0.7})", "invalid debayer", 0, 0},
      {R"({"quality": {}, "debayer": -1})", "invalid debayer", 0, 0},
      {R"({"debayer": 1})", "stacker settings are invalid", 0, 0},
      {R"({"quality": 3})", "stacker settings are invalid", 0, 0},
      {R"({"quality": {}, "debayer": 2})", "", 2, 0.5f},
      {R"({"quality": {}, "debayer": 1.9, "dropSize": 0.75})", "", 1, 0.75f},
      {R"({"quality": {}, "debayer": 1, "dropSize": 7})", "", 1, 1.0f},
  };
  for (const Case& c : cases) {
    json::value value;
    ASSERT_TRUE(value.from_string(c.json)) << c.json;
    std::string error;
    try {
      stacker.readSettings(value);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.json;
    if (*c.error) continue;
    EXPECT_EQ(stacker.debayer(), c.debayer) << c.json;
    EXPECT_FLOAT_EQ(stacker.dropSize(), c.dropSize) << c.json;
  }

  // A drop size that is not a number reads as missing, and the slider keeps to [0.5, 1].
  json::value nan = stacker.writeSettings();
  nan("dropSize") = std::nan("");
  stacker.readSettings(nan);
  EXPECT_FLOAT_EQ(stacker.dropSize(), 0.5f);
  for (const auto& [asked, kept] : {std::pair{0.2f, 0.5f}, {1.7f, 1.0f}, {0.66f, 0.66f}, {std::nanf(""), 0.5f}}) {
    stacker.setDrizzleDropSize(asked);
    EXPECT_FLOAT_EQ(stacker.dropSize(), kept);
    EXPECT_FLOAT_EQ(stacker.dropSizeSlider()->shownValue(), kept);
  }
  // The combo shows the debayer; the slider only for drizzle.
  EXPECT_FALSE(stacker.dropSizeSlider()->refreshHidden());
  stacker.setDebayer(0);
  EXPECT_EQ(stacker.debayerCombo()->shownIndex(), 0);
  EXPECT_TRUE(stacker.dropSizeSlider()->refreshHidden());
}

TEST_F(NodeDSOStackerTest, ButtonsAndStatusFollowTheRegistration) {
  NodeDSOStacker& stacker = makeCardNode();
  EXPECT_EQ(label(stacker.registerButton()), "Register (disabled)");
  EXPECT_EQ(label(stacker.integrateButton()), "Integrate (disabled)");
  EXPECT_EQ(stacker.viewportStatus(), "Register");

  const std::vector<std::string> lights = writeLights("light", 3);
  link(0, lights);
  stacker.portsChanged();
  EXPECT_EQ(label(stacker.registerButton()), "Register*");

  json::value doc = registrationDoc(lights, stacker.inputsHash(), false);
  writeRegistration(doc);
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());
  EXPECT_EQ(label(stacker.registerButton()), "Register");
  EXPECT_EQ(label(stacker.integrateButton()), "Integrate*");
  EXPECT_EQ(stacker.viewportStatus(), "Integrate");

  // A stack made with the current settings is fresh; a node rebuilt on the folder
  // shows it at once.
  writeStack(doc, 0, 0.8f);
  writeRegistration(doc);
  NodeDSOStacker& rebuilt = makeCardNode();
  link(0, lights);
  rebuilt.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(rebuilt.stack());
  EXPECT_EQ(rebuilt.viewportStatus(), "");
  EXPECT_EQ(label(rebuilt.integrateButton()), "Integrate");
  rebuilt.evaluate();
  EXPECT_EQ(rebuilt.output(0).frame.hash, rebuilt.stackGeneration());
  EXPECT_EQ(rebuilt.output(0).frame.provenance, FrameProvenance::stack);

  // Drizzle of frames that are not mosaics is refused until RCD is back.
  rebuilt.setDebayer(1);
  EXPECT_EQ(rebuilt.viewportStatus(), "Drizzle requires CFA frames");
  EXPECT_EQ(label(rebuilt.integrateButton()), "Integrate (disabled)");
  rebuilt.setDebayer(0);
  EXPECT_EQ(rebuilt.viewportStatus(), "");

  // With mosaics: a stack made with another debayer than the settings' is not the
  // node's stack; it is neither shown nor kept.
  doc = registrationDoc(lights, rebuilt.inputsHash(), true);
  writeStack(doc, 2, 0.8f);
  writeRegistration(doc);
  {
    test::LogCapture log;
    NodeDSOStacker& rcd = makeCardNode();
    link(0, lights);
    rcd.setCacheDirectory(cache.path().string());
    ASSERT_TRUE(rcd.registered());
    EXPECT_FALSE(rcd.stack());
    EXPECT_EQ(rcd.viewportStatus(), "Integrate");
    EXPECT_EQ(label(rcd.integrateButton()), "Integrate*");
    EXPECT_EQ(log.count("[stacker] stack cache not restored: made with other settings"), 1) << log.text();
    EXPECT_FALSE(fs::exists(cacheFile("stack.fit")));
  }
  // Made with the settings, another debayer or drop size makes it stale until changed back.
  writeStack(doc, 2, 0.8f);
  writeRegistration(doc);
  NodeDSOStacker& mosaic = makeCardNode();
  link(0, lights);
  json::value drizzle = mosaic.writeSettings();
  drizzle("debayer") = 2;
  drizzle("dropSize") = 0.8;
  mosaic.readSettings(drizzle);
  mosaic.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(mosaic.stack());
  EXPECT_EQ(mosaic.viewportStatus(), "");
  mosaic.setDebayer(0);
  EXPECT_EQ(mosaic.viewportStatus(), "Integrate");
  mosaic.setDebayer(2);
  EXPECT_EQ(mosaic.viewportStatus(), "");
  EXPECT_EQ(label(mosaic.integrateButton()), "Integrate");
  mosaic.setDrizzleDropSize(0.9f);
  EXPECT_EQ(mosaic.viewportStatus(), "Integrate");
  EXPECT_EQ(label(mosaic.integrateButton()), "Integrate*");
  mosaic.setDrizzleDropSize(0.8f);
  EXPECT_EQ(mosaic.viewportStatus(), "");

  // Queued behind another node's operation: "Waiting" until its cancel withdraws it.
  OperationQueue queue;
  test::CountingNode other({}, {});
  ASSERT_TRUE(queue.enqueue(&other, [] {}, nullptr));
  mosaic.setOperationQueue(&queue);
  mosaic.startIntegrate();
  EXPECT_EQ(mosaic.viewportStatus(), "Waiting");
  EXPECT_TRUE(mosaic.viewportBusy());
  EXPECT_EQ(label(mosaic.integrateButton()), "running Waiting");
  EXPECT_FALSE(mosaic.debayerCombo()->refreshEnabled());
  EXPECT_FALSE(mosaic.dropSizeSlider()->refreshEnabled());
  mosaic.integrateButton()->onCancel();
  EXPECT_FALSE(mosaic.operationPending());
  EXPECT_EQ(label(mosaic.integrateButton()), "Integrate");
  EXPECT_TRUE(mosaic.debayerCombo()->refreshEnabled());
  EXPECT_EQ(mosaic.phase(), NodeDSOStacker::idle);
  mosaic.setOperationQueue(nullptr);
}

// A press of Register answers at once: the files are looked at on "background" (held
// here), the card says so meanwhile, a second press does nothing, and the job begins
// once the look is settled on the window's thread.
TEST_F(NodeDSOStackerTest, APressAnswersBeforeTheFilesAreLookedAt) {
  const std::vector<std::string> lights = writeLights("light", 3);
  NodeDSOStacker& stacker = makeCardNode();
  link(0, lights);
  std::promise<void> release;
  background.post([held = release.get_future().share()] { held.wait(); });
  test::LogCapture log;
  stacker.start();
  EXPECT_EQ(stacker.phase(), NodeDSOStacker::checking);
  EXPECT_EQ(label(stacker.registerButton()), "running Checking files");
  EXPECT_EQ(label(stacker.integrateButton()), "Integrate (disabled)");
  EXPECT_EQ(stacker.viewportStatus(), "Checking files");
  EXPECT_TRUE(stacker.viewportBusy());
  stacker.start();
  release.set_value();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  EXPECT_EQ(log.count("[stacker] register 3 frames"), 1) << log.text();
}

TEST_F(NodeDSOStackerTest, RefusalsLogAndFreeTheQueue) {
  NodeDSOStacker& stacker = makeCardNode();
  test::LogCapture log;
  stacker.start();
  EXPECT_EQ(log.count("[stacker] register: no lights"), 1);

  OperationQueue queue;
  stacker.setOperationQueue(&queue);
  stacker.startIntegrate();
  EXPECT_EQ(log.count("[stacker] integrate: register first"), 1);
  EXPECT_FALSE(stacker.operationPending());

  const std::vector<std::string> lights = writeLights("light", 3);
  link(0, lights);
  writeRegistration(registrationDoc(lights, stacker.inputsHash(), false));
  stacker.setCacheDirectory(cache.path().string());
  stacker.setDebayer(1);
  stacker.beginIntegrate();
  EXPECT_EQ(log.count("[stacker] integrate: Drizzle requires CFA frames"), 1);
  EXPECT_EQ(stacker.phase(), NodeDSOStacker::idle);
  stacker.setOperationQueue(nullptr);
}

TEST_F(NodeDSOStackerTest, MissingLightsKeepTheStoredWork) {
  const std::vector<std::string> lights = writeLights("light", 3);
  NodeDSOStacker& stacker = makeCardNode();
  link(0, lights);
  json::value doc = registrationDoc(lights, stacker.inputsHash(), false);
  writeStack(doc, 0, 0.8f);
  writeRegistration(doc);
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());

  // Unlinked, and linked to a source whose files would not open: nothing is cleared.
  for (const bool linked : {false, true}) {
    if (linked) {
      link(0, {});
    } else {
      unlink(0);
    }
    stacker.evaluate();
    EXPECT_TRUE(stacker.registered());
    EXPECT_TRUE(stacker.stack());
    EXPECT_TRUE(fs::exists(cacheFile("registration.bson")));
    EXPECT_TRUE(fs::exists(cacheFile("stack.fit")));
    EXPECT_FALSE(test::shown(stacker.registerButton()).actionButton->enabled);
    EXPECT_FALSE(test::shown(stacker.integrateButton()).actionButton->enabled);
  }

  // A project reopened while the frames are away restores fully once they are back.
  NodeDSOStacker& reopened = makeCardNode();
  reopened.setCacheDirectory(cache.path().string());
  reopened.evaluate();
  EXPECT_TRUE(reopened.registered());
  EXPECT_TRUE(reopened.stack());
  link(0, lights);
  reopened.evaluate();
  EXPECT_EQ(reopened.viewportStatus(), "");
  EXPECT_EQ(label(reopened.integrateButton()), "Integrate");

  // Another non-empty light sequence replaces the work and its files.
  link(0, writeLights("other", 2));
  reopened.evaluate();
  EXPECT_FALSE(reopened.registered());
  EXPECT_FALSE(reopened.stack());
  EXPECT_FALSE(fs::exists(cacheFile("registration.bson")));
  EXPECT_FALSE(fs::exists(cacheFile("stack.fit")));
  EXPECT_EQ(label(reopened.registerButton()), "Register*");
}

}  // namespace
}  // namespace kelvo
