// A RAW decoder that never ends holds a stacker's Register, whether the job waits on it
// to survey the lights' sizes or to load a frame, or the look at the inputs waits on it
// to tell whether a light that changed loads: Cancel (cancelJobAndWait) and closing the
// project (the node goes) end it and return within a second, and no decoder runs on.
// Here beside the application tests because their folder holds the stand-in decoder
// (support/standInRawDecoder.sh), which a light's first line tells to never write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../nodes/stacker/stackerFixture.h"
#include "helperStandIns.h"
#include "logCapture.h"
#include "shownButton.h"
#include "ui/view.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;
// Ending a decoder takes about 0.3 s; the bound leaves a busy machine room and still
// tells an ended decoder from one waited for.
constexpr double kEnded = 5.0;

class StackerRawDecoderTest : public test::StackerFixture {
protected:
  // Three RAW lights, under names no earlier call used, that tell the stand-in decoder
  // to never answer its call `mode`.
  std::vector<std::string> writeStuckLights(const char* mode) {
    std::vector<std::string> lights;
    for (int k = 0; k < 3; ++k) {
      const std::filesystem::path light =
          dir.path() / ("run" + std::to_string(runs_) + "light" + std::to_string(k) + ".cr2");
      std::ofstream(light) << "never writes " << mode << "\n" << k << "\n";
      lights.push_back(light.string());
    }
    ++runs_;
    return lights;
  }

private:
  int runs_ = 0;
};

TEST_F(StackerRawDecoderTest, CancelAndClosingEndADecoderThatNeverWrites) {
  test::Watchdog watchdog(std::chrono::seconds(120), "StackerRawDecoderTest");
  struct Case {
    const char* waitsFor;
    const char* mode;  // the decoder's call it never answers
    bool closing;
  };
  const Case cases[] = {
      {"the lights' sizes", "size", false},
      {"the lights' sizes", "size", true},
      {"a frame", "mosaic", false},
      {"a frame", "mosaic", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.waitsFor) + (c.closing ? ", closing" : ", Cancel"));
    NodeDSOStacker& stacker = makeNode();
    const std::vector<std::string> lights = writeStuckLights(c.mode);
    link(0, lights);
    stacker.start();
    pumpThroughLook(stacker);
    const pid_t decoder = test::awaitPid(lights.front() + ".pid");
    ASSERT_GT(decoder, 0);

    const Clock::time_point asked = Clock::now();
    if (c.closing) {
      node.reset();
    } else {
      stacker.cancelJobAndWait();
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), kEnded);
    EXPECT_TRUE(test::processEnds(decoder));
  }
}

// A light replaced while the project was closed, or being copied in, by a RAW file whose
// decoder never ends: whether it loads (another picture) or not (unreadable) is told
// only by decoding it. Opening the project restores the registration without starting
// a decoder on the window's thread, which leaves the file to the next look; the look a
// Register or Integrate press starts runs the decoder on "background", and Cancel (the
// card's, or cancelJobAndWait) and closing end it within a second, dropping nothing and
// keeping nothing on the verdict the look did not reach.
TEST_F(StackerRawDecoderTest, ALookAtALightWhoseDecoderNeverEndsHoldsNothing) {
  test::Watchdog watchdog(std::chrono::seconds(120), "StackerRawDecoderTest");
  enum Met { opening, registerPress, integratePress };
  enum End { cardCancel, cancelAndWait, closing };
  struct Case {
    Met met;
    End end;
  };
  std::vector<Case> cases = {{opening, closing}};
  for (const Met met : {registerPress, integratePress}) {
    for (const End end : {cardCancel, cancelAndWait, closing}) cases.push_back({met, end});
  }
  const char* const metNames[] = {"opening", "Register", "Integrate"};
  const char* const endNames[] = {"the card's Cancel", "cancelJobAndWait", "closing"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(metNames[c.met]) + ", " + endNames[c.end]);
    NodeDSOStacker& stacker = makeNode();
    const std::vector<std::string> lights = writeStuckLights("mosaic");
    link(0, lights);
    json::value doc = registrationDoc(lights, stacker.inputsHash(), true);
    LinkedInputs registered({ports[0].sequence, nullptr, nullptr});
    doc(kInputStampsKey) = madeFromJson(registered.madeFrom(kAllInputs), kAllInputs);
    writeRegistration(doc);
    // Light 2 rewritten since it was registered: another picture, or one being copied.
    std::ofstream(lights[1]) << "never writes mosaic\nanother picture, being copied\n";
    const std::string decoderPid = lights[1] + ".pid";

    test::LogCapture log;
    link(0, lights);
    stacker.setCacheDirectory(cache.path().string());
    stacker.evaluate();
    EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
    EXPECT_FALSE(std::filesystem::exists(decoderPid)) << "the window's thread started the decoder";
    EXPECT_TRUE(stacker.registered());
    if (c.met == opening) {
      // The evaluation of lights linked anew checks them on the window's thread too.
      link(0, lights);
      stacker.evaluate();
      EXPECT_FALSE(std::filesystem::exists(decoderPid)) << "the window's thread started the decoder";
      EXPECT_TRUE(stacker.registered());
      // Kept for the next look, which Integrate starts.
      ui::View card;
      stacker.buildView(card);
      EXPECT_EQ(stacker.viewportStatus(), "Integrate");
      EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, "Register");
      EXPECT_TRUE(test::shown(stacker.integrateButton()).actionButton->enabled);
      stacker.releaseView();
    } else {
      if (c.met == registerPress) {
        stacker.start();
      } else {
        stacker.startIntegrate();
      }
      const pid_t decoder = test::awaitPid(decoderPid);
      ASSERT_GT(decoder, 0);
      EXPECT_EQ(stacker.phase(), NodeDSOStacker::checking);

      const Clock::time_point asked = Clock::now();
      switch (c.end) {
        case cardCancel:
          stacker.requestCancel();
          pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
          break;
        case cancelAndWait: stacker.cancelJobAndWait(); break;
        case closing: node.reset(); break;
      }
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), kEnded);
      EXPECT_TRUE(test::processEnds(decoder));
    }
    // Nothing dropped, and nothing kept on a verdict the look did not reach.
    if (c.end == cardCancel) {
      EXPECT_EQ(stacker.viewportStatus(), "Integrate");
    }
    if (c.end != closing) {
      EXPECT_TRUE(stacker.registered());
    }
    node.reset();
    EXPECT_EQ(log.count("dropped"), 0) << log.text();
    EXPECT_EQ(log.count("cannot be read"), 0) << log.text();
    EXPECT_EQ(log.count("could not be looked at"), 0) << log.text();
    EXPECT_TRUE(std::filesystem::exists(cacheFile("registration.bson")));
  }
}

}  // namespace
}  // namespace kelvo
