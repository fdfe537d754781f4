// The stacker's side of the frame strip, against a recording strip and a real preview.
#include <gtest/gtest.h>

#include <filesystem>

#include "gpuGate.h"
#include "imageTestSupport.h"
#include "stackerStripFixture.h"
#include "ui/controls/button.h"
#include "ui/theme.h"
#include "ui/view.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using StackerStripTest = test::StackerStripFixture;

TEST_F(StackerStripTest, BrowsingTheFrames) {
  NodeDSOStacker& stacker = makeNode();
  ui::View card;
  stacker.buildView(card);
  link(0, writeLights("light", 3));

  attach(stacker);
  EXPECT_EQ(strip.owner, &stacker);
  EXPECT_TRUE(stacker.framesShown());
  EXPECT_EQ(stacker.showFramesButton()->shownFace().x, 0.32f);
  settle();
  EXPECT_EQ(preview.index(), 0);
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(shownImage);
  EXPECT_EQ(strip.shown().count, 3);
  EXPECT_FALSE(strip.shown().plotted);
  EXPECT_EQ(strip.shown().colors.size(), 3u);

  // Steps clamp to the sequence; the frame already shown is not loaded again.
  for (const auto& [delta, index, loads] : {std::tuple{1, 1, 2}, {5, 2, 3}, {1, 2, 3}, {-9, 0, 4}, {0, 0, 4}}) {
    stacker.stepStrip(delta);
    EXPECT_EQ(strip.shown().index, index);
    settle();
    EXPECT_EQ(shows, loads);
  }
  stacker.jumpStrip(true);
  settle();
  EXPECT_EQ(preview.index(), 2);
  strip.owner->showFrame(2);
  settle();
  EXPECT_EQ(shows, 5);

  // Lights without frames close the strip; the button turns grey again.
  link(0, {});
  stacker.evaluate();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closedFor, nullptr);  // back to what was shown before
  EXPECT_EQ(strip.owner, nullptr);
  EXPECT_FALSE(stacker.framesShown());
  EXPECT_EQ(stacker.showFramesButton()->shownFace().x, 0.2f);
}

// During an integration a chosen frame is shown between the job's frames; when the
// integration ends with a stack the strip closes and asks for the stack to be shown.
TEST_F(StackerStripTest, AFrameChosenDuringAnIntegrationAndItsStack) {
  NodeDSOStacker& stacker = registeredAndAttached(3);
  ASSERT_TRUE(stacker.registered());
  settle();
  ASSERT_EQ(shows, 1);

  {
    // The job's first GPU step waits behind the gate, so the frame loads before its last.
    test::GpuGate gate(gpuService);
    stacker.startIntegrate();
    ASSERT_NE(stacker.phase(), NodeDSOStacker::idle);
    stacker.stepStrip(1);
    mainQueue.pump();  // the load starts
  }
  pumpUntil([&] { return shows == 2 || closes > 0; });
  EXPECT_EQ(preview.index(), 1);
  EXPECT_EQ(shows, 2);
  EXPECT_TRUE(shownImage);

  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  ASSERT_TRUE(stacker.stack());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closedFor, &stacker.output(0));
  EXPECT_EQ(strip.owner, nullptr);
  stacker.setOperationQueue(nullptr);
}

TEST_F(StackerStripTest, ColorsSamplesAndThresholds) {
  const std::vector<std::string> lights = writeLights("light", 4);
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);

  // Before any registration nothing changes.
  attach(stacker);
  stacker.setQualityThreshold(0, 30);
  EXPECT_FALSE(fs::exists(cacheFile("registration.bson")));

  json::value doc = registrationDoc(lights, stacker.inputsHash(), false);
  FrameRecord failed;
  failed.index = 3;
  failed.loadFailed = true;
  failed.loadError = "truncated data";
  doc("records")[3] = recordJson(failed, FrameAstrometry{});
  doc("records")[2]("rawOk") = false;
  writeRegistration(doc);
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());
  const ui::FrameStripContent shown = strip.shown();
  ASSERT_TRUE(shown.plotted);

  const std::vector<vec4> colors = {ui::kFrameReferenceColor, ui::kFrameRegisteredColor, ui::kFrameRejectedColor,
                                     ui::kFrameFailedColor};
  ASSERT_EQ(shown.colors.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shown.colors[i].x, colors[i].x) << i;
  ASSERT_EQ(shown.samples.size(), 4u);
  EXPECT_EQ(shown.samples[3].error, "truncated data");
  EXPECT_TRUE(shown.samples[1].registered);
  EXPECT_EQ(shown.samples[1].stars, 41);

  doc("records")[3]("loadError") = "";
  writeRegistration(doc);
  NodeDSOStacker& other = makeNode();
  link(0, lights);
  other.setCacheDirectory(cache.path().string());
  EXPECT_EQ(other.frameSamples(4)[3].error, "failed to load");

  // A drag re-grades at every step and writes the file once, at its end.
  fs::remove(cacheFile("registration.bson"));
  attach(other);
  strip.owner->setQualityThreshold(0, 41.5);
  EXPECT_EQ(other.usableCount(), 1);
  EXPECT_FLOAT_EQ(strip.shown().thresholds.minStars, 41.5f);
  strip.owner->setQualityThreshold(0, 42.5);
  EXPECT_FLOAT_EQ(strip.shown().thresholds.minStars, 42.5f);
  EXPECT_FALSE(fs::exists(cacheFile("registration.bson")));
  strip.owner->saveQualityThresholds();
  EXPECT_TRUE(fs::exists(cacheFile("registration.bson")));

  // "Auto" writes at once; a negative star threshold is 0.
  fs::remove(cacheFile("registration.bson"));
  strip.owner->resetQualityThreshold(0);
  EXPECT_TRUE(fs::exists(cacheFile("registration.bson")));
  strip.owner->setQualityThreshold(0, -4);
  EXPECT_EQ(other.qualityThresholds().minStars, 0.0f);
}

// A SER video written again while the strip shows its frames (a capture recorded anew
// under the same name): the frame chosen next, the last one of the video as it was
// opened, shows nothing and the viewport says the file changed; Register is refused in
// the same words.
TEST_F(StackerStripTest, ASerVideoWrittenAgainShowsNoFrameAndSaysSo) {
  const std::vector<uint8_t> original = test::serVideoBytes(8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // written over the original
  };
  const Case cases[] = {
      {"shrunk to a 3-frame capture", test::serVideoBytes(3)},
      {"grown to 12 frames", test::serVideoBytes(12)},
      {"cut short in the middle of a frame",
       std::vector<uint8_t>(original.begin(), original.begin() + 178 + 64 * 48 * 5)},
      {"another header, the same size", test::serVideoBytes(8, 96, 32)},
  };
  const std::string changed = "night.ser changed since it was opened: open it again";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path video = dir.path() / "night.ser";
    test::writeFileBytes(video, original);
    NodeDSOStacker& stacker = makeNode();
    link(0, {video.string()});
    attach(stacker);
    settle();
    ASSERT_TRUE(shownImage);

    ASSERT_TRUE(test::writeOverLater(video, c.bytes));
    stacker.jumpStrip(true);
    settle();
    EXPECT_EQ(strip.shown().index, 7);
    EXPECT_FALSE(shownImage);
    EXPECT_EQ(stacker.viewportStatus(), changed);
    stacker.start();
    pumpThroughLook(stacker);
    EXPECT_EQ(stacker.phase(), NodeDSOStacker::idle);
    EXPECT_EQ(stacker.viewportStatus(), changed);
    stacker.detachStrip();
  }
}

}  // namespace
}  // namespace kelvo
