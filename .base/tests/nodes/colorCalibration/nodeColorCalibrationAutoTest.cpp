// The Color Calibration node's Auto road end to end on real queues: a colored star
// field with a color cast, a fake Gaia server and, for frames without a WCS, a star
// database to plate-solve against; then the ways a run fails or is cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "colorCalibrationRig.h"
#include "nodeTestKit.h"
#include "logCapture.h"
#include "starDatabaseWriter.h"

namespace kelvo {
namespace {

constexpr double kArcsec = 1.0 / 3600;

// Counts the tasks posted to a queue, so a test can wait for a step's result to be
// posted without running it.
class PostCounter {
public:
  explicit PostCounter(ThreadQueue& queue) : queue_(queue) {
    queue_.setPostHook([this] {
      std::lock_guard lock(mutex_);
      ++posts_;
      posted_.notify_all();
    });
  }
  ~PostCounter() { queue_.setPostHook({}); }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, std::chrono::seconds(120), [&] { return posts_ >= count; });
  }

private:
  ThreadQueue& queue_;
  std::mutex mutex_;
  std::condition_variable posted_;
  int posts_ = 0;
};

class ColorCalibrationAutoTest : public ::testing::Test {
protected:
  // The field on the node's input: with its WCS, or with only a pointing hint.
  void feed(bool withWcs, bool withScale = true) { feed(*rig.node, withWcs, withScale); }
  void feed(Node& node, bool withWcs, bool withScale) {
    Frame frame = test::imageFrame(test::gpu(), field.spec.width, field.spec.height, field.rgba, 0xf1e1d);
    if (withWcs) frame.astrometry.wcs = field.wcs;
    SkyFieldHint& hint = frame.astrometry.hint;
    hint.raHours = (field.spec.raDeg + 0.05) / 15;
    hint.decDeg = field.spec.decDeg - 0.04;
    hint.hasRaDec = true;
    hint.scaleDegPerPixel = field.spec.arcsecPerPixel * kArcsec;
    hint.hasScale = withScale;
    node.input(0).frame = frame;
  }
  void installDatabase() {
    test::writeStarDatabase(rig.servers.data().folder() / "astap_catalog", "d05", field.sky);
  }
  void serveGaia() { rig.servers.answer(0, test::httpReply(200, test::gaiaReply(field))); }
  // Gaia requests stall; `asked` turns true when one arrives.
  void stallGaia() {
    rig.servers.answer(0, [this](const test::ReceivedRequest&) {
      asked = true;
      return test::TestReply{{}, 0, 0, true};
    });
  }
  // The gains that undo the cast, largest 1.
  std::array<float, 3> inverseCast() const {
    const std::array<float, 3>& cast = field.spec.cast;
    const float largest = std::max({1 / cast[0], 1 / cast[1], 1 / cast[2]});
    return {1 / cast[0] / largest, 1 / cast[1] / largest, 1 / cast[2] / largest};
  }

  test::ColorField field = test::renderColorField({});
  test::ColorCalibrationRig rig;
  std::atomic<bool> asked{false};
};

TEST_F(ColorCalibrationAutoTest, WithAWcsTheGainsUndoTheCastWithoutADatabase) {
  serveGaia();
  feed(true);
  test::LogCapture log;
  rig.node->startAuto();
  EXPECT_EQ(rig.node->progressText(), "Loading catalog");
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.node->errorText(), "");
  const std::array<float, 3> expected = inverseCast();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rig.node->gains()[c], expected[c], 0.02 * expected[c]) << c;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rig.node->backgroundMeans()[c], field.spec.sky[c], 0.005) << c;
  EXPECT_EQ(log.count("[color-cal] PCC: "), 1);
  EXPECT_TRUE(rig.node->takeParametersDirty());

  // The calibrated sky comes out grey.
  rig.node->evaluate();
  const std::vector<float> out = test::outputPixels(*rig.node);
  const size_t corner = (5 * static_cast<size_t>(field.spec.width) + 5) * 4;
  EXPECT_NEAR(out[corner], out[corner + 1], 0.01);
  EXPECT_NEAR(out[corner + 2], out[corner + 1], 0.01);
}

TEST_F(ColorCalibrationAutoTest, WithoutAWcsItPlateSolvesFromTheHintFirst) {
  installDatabase();
  serveGaia();
  feed(false);
  rig.node->startAuto();
  EXPECT_EQ(rig.node->progressText(), "Plate solving");
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.node->errorText(), "");
  ASSERT_TRUE(rig.node->wcs().ok);
  const vec2 centre = rig.node->wcs().skyToPixelDeg(field.spec.raDeg, field.spec.decDeg);
  const vec2 truth = field.wcs.skyToPixelDeg(field.spec.raDeg, field.spec.decDeg);
  EXPECT_NEAR(centre.x, truth.x, 1);
  EXPECT_NEAR(centre.y, truth.y, 1);
  const std::array<float, 3> expected = inverseCast();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rig.node->gains()[c], expected[c], 0.02 * expected[c]) << c;
}

TEST_F(ColorCalibrationAutoTest, RefusalsAndFailuresShowTheirText) {
  struct Case {
    const char* name;
    bool wcs, scale, database;
    int status;  // of the Gaia servers; 0: no request expected
    const char* error;
    bool immediate;  // decided before any thread is used
  };
  const Case cases[] = {
      {"no scale", false, false, true, 0, "Need RA/Dec/scale", true},
      {"no database", false, true, false, 0, "ASTAP is not installed", true},
      {"catalogue down", true, true, false, 503, "HTTP 503", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ColorCalibrationRig local;  // fresh servers and data folder per case
    if (c.database) test::writeStarDatabase(local.servers.data().folder() / "astap_catalog", "d05", field.sky);
    local.servers.answer(0, test::httpReply(c.status ? c.status : 500, "down"));
    local.servers.answer(1, test::httpReply(c.status ? c.status : 500, "down"));
    feed(*local.node, c.wcs, c.scale);
    local.node->startAuto();
    if (c.immediate) {
      EXPECT_FALSE(local.node->running());
      EXPECT_EQ(local.servers.requestCount(), 0u);
    }
    ASSERT_TRUE(local.finish());
    EXPECT_EQ(local.node->errorText(), c.error);
    EXPECT_EQ(local.node->gains(), (std::array<float, 3>{1, 1, 1}));
  }
}

TEST_F(ColorCalibrationAutoTest, ACancelDuringTheSolveEndsCancelledEvenWhenTheSolveSucceeds) {
  installDatabase();
  serveGaia();
  feed(false);
  PostCounter posts(rig.servers.main());
  rig.node->startAuto();
  ASSERT_TRUE(posts.waitFor(1)) << "the solve's result is posted";
  rig.node->requestCancelAuto();
  EXPECT_EQ(rig.node->viewportStatus(), "Cancelling");
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.node->errorText(), "");
  EXPECT_FALSE(rig.node->wcs().ok) << "the solution is not used";
  EXPECT_EQ(rig.servers.requestCount(), 0u);
}

TEST_F(ColorCalibrationAutoTest, APanelQueryCancelsTheNodesQuery) {
  stallGaia();
  feed(true);
  rig.node->startAuto();
  ASSERT_TRUE(test::pumpUntil(rig.servers.main(), [&] { return asked.load(); }));
  rig.servers.answer(0, test::httpReply(200, "main_id\n"));
  rig.catalog.query(Catalog::Source::SimbadDeepSky, field.wcs, 14.0f, [](CatalogQueryResult) {});
  ASSERT_TRUE(rig.finish());
  EXPECT_EQ(rig.node->errorText(), "");
  EXPECT_EQ(rig.node->gains(), (std::array<float, 3>{1, 1, 1}));
}

TEST_F(ColorCalibrationAutoTest, AbortMakesLateStepsNoOpsAndTheDestructorWaitsForTheSolve) {
  installDatabase();
  serveGaia();
  feed(true);
  rig.node->startAuto();  // the catalogue step is posted
  rig.node->abortOperation();
  EXPECT_FALSE(rig.node->running());
  rig.servers.main().pump();
  EXPECT_EQ(rig.servers.requestCount(), 0u) << "the stale step asked nothing";
  EXPECT_EQ(rig.node->errorText(), "");
  EXPECT_EQ(rig.node->gains(), (std::array<float, 3>{1, 1, 1}));

  // A solve still running when the node goes: the destructor waits for it.
  feed(false);
  rig.node->startAuto();
  EXPECT_EQ(rig.node->progressText(), "Plate solving");
  rig.node.reset();
  rig.servers.main().pump();
  EXPECT_EQ(rig.servers.requestCount(), 0u);
}

}  // namespace
}  // namespace kelvo
