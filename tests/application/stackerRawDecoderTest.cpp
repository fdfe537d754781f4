// A RAW decoder that never ends holds a stacker's Register, whether the job waits on it
// to survey the lights' sizes or to load a frame: Cancel (cancelJobAndWait) and closing
// the project (the node goes) end it and return within a second, and no decoder runs
// on. Here beside the application tests because their folder holds the stand-in
// decoder (support/standInRawDecoder.sh), which a light's first line tells to never
// write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../nodes/stacker/stackerFixture.h"
#include "helperStandIns.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;
using StackerRawDecoderTest = test::StackerFixture;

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
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.waitsFor) + (c.closing ? ", closing" : ", Cancel"));
    NodeDSOStacker& stacker = makeNode();
    std::vector<std::string> lights;
    for (int k = 0; k < 3; ++k) {
      const std::filesystem::path light =
          dir.path() / ("run" + std::to_string(run) + "light" + std::to_string(k) + ".cr2");
      std::ofstream(light) << "never writes " << c.mode << "\n";
      lights.push_back(light.string());
    }
    ++run;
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
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0);
    EXPECT_TRUE(test::processEnds(decoder));
  }
}

}  // namespace
}  // namespace kelvo
