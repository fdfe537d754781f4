#pragma once
// The fixture of the tests that drive the real program: an X server of the test's own,
// a fresh home for the program and a driver for its window, all under a watchdog that
// ends a test stuck past its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "programRun.h"
#include "watchdog.h"
#include "xvfbServer.h"

namespace kelvo::test {

class ProgramFixture : public ::testing::Test {
protected:
  ProgramFixture(std::chrono::seconds limit, std::string what) : watchdog(limit, std::move(what)) {}

  void SetUp() override {
    if (!server) GTEST_SKIP() << "Xvfb is not available";
  }

  // Starts the program and waits for its window and its first frame.
  void startShown(const std::vector<std::string>& args) {
    run.start(args);
    ASSERT_TRUE(driver.findWindow()) << run.log();
    ASSERT_TRUE(run.waitForLog("first frame presented")) << run.log();
  }

  Watchdog watchdog;
  XvfbServer server;
  ProgramRun run;
  XDriver driver;
};

}  // namespace kelvo::test
