#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stacking/dsoRegister.h"
#include "stacking/registerRules.h"

namespace kelvo {
namespace {

// n round stars of the given FWHM.
std::vector<Star> stars(int n, float fwhm, float roundness = 1) {
  std::vector<Star> list(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    list[i].x = 10.0f + 7.0f * static_cast<float>(i);
    list[i].y = 20.0f + 3.0f * static_cast<float>(i % 5);
    list[i].flux = 100.0f + static_cast<float>(i);
    list[i].fwhm = fwhm;
    list[i].fwhmMinor = fwhm * roundness;
  }
  return list;
}

struct Frame {
  int stars;
  float fwhm;
  float roundness;
  float background;  // grey, so the luminance is the value
  float rms;
};

DsoRegister makeRegister(const std::vector<Frame>& frames) {
  DsoRegister reg;
  reg.reset(static_cast<int>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const float b = f.background;
    reg.setDetection(static_cast<int>(i), stars(f.stars, f.fwhm, f.roundness), f.stars * 2, 1.5f, 0, {b, b, b},
                     f.rms, false, false, 0, 0);
  }
  return reg;
}

TEST(DsoRegisterTest, GradeReasons) {
  struct Case {
    int stars;
    float background, weightedFwhm, roundness;
    DSOQualityThresholds t;
    const char* reason;
  };
  const Case cases[] = {
      {12, 0.1f, 3, 0.9f, {20, 0, 0, 0}, "stars 12 < 20"},
      {30, 0.31f, 3, 0.9f, {20, 0, 0, 0.30f}, "background 0.31 > 0.30"},
      {30, 0.31f, 3, 0.9f, {20, 0, 0, 0}, ""},  // a zero limit is off
      {30, 0.1f, 4.5f, 0.9f, {20, 0, 4.0f, 0.3f}, "weightedFwhm 4.50 > 4.00"},
      {30, 0.1f, 3, 0.612f, {20, 0.7f, 4.0f, 0.3f}, "roundness 0.612 < 0.700"},
      {12, 0.5f, 9, 0.1f, {20, 0.7f, 4.0f, 0.3f}, "stars 12 < 20"},  // the first test wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gradeReason(c.stars, c.background, c.weightedFwhm, c.roundness, c.t), c.reason);
  }
}

TEST(DsoRegisterTest, DetectionAndGrading) {
  DsoRegister reg = makeRegister({{40, 3.0f, 0.9f, 0.1f, 0.01f}, {0, 0, 1, 0.1f, 0.01f}, {20, 3.0f, 0.9f, 0.1f, 0.01f}});
  reg.setLoadFailed(1, "failed to load 'b.fit'");
  reg.setDetection(1, {}, 0, 2.0f, 0, {0, 0, 0}, 0.01f, false, true, 1, 0);
  reg.setQualityThresholds({-3, 0.5f, 0, 0});
  const FrameRecord* empty = reg.record(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_FLOAT_EQ(empty->fwhm, 2.35482f * 2.0f);
  EXPECT_FLOAT_EQ(empty->starScale, empty->fwhm);
  EXPECT_EQ(empty->roundness, 1);
  EXPECT_FALSE(empty->detect);
  EXPECT_FALSE(empty->loadFailed);
  EXPECT_EQ(empty->state.qualityReason, "few stars");
  EXPECT_EQ(reg.qualityThresholds().minStars, 0);  // negative stored as 0
  // Half the stars of the best frame are enough: no penalty.
  EXPECT_FLOAT_EQ(reg.record(2)->state.weightedFwhm, 3.0f);
  EXPECT_TRUE(reg.record(2)->state.qualityOk);
  EXPECT_NEAR(reg.record(0)->state.qualityScore, std::log(41.0f) / 3.0f * 0.9f / 1.8f, 1e-5);
  EXPECT_EQ(reg.record(7), nullptr);
  EXPECT_EQ(reg.statusText(7), "");
  EXPECT_FALSE(reg.loadFailed(7));
}

TEST(DsoRegisterTest, AutomaticThresholdsAndSteps) {
  // Star counts 100..108 and one of 20; backgrounds 0.10..0.18 and one of 0.9.
  std::vector<Frame> frames;
  for (int i = 0; i < 9; ++i) frames.push_back({100 + i, 3.0f, 0.8f + 0.01f * i, 0.10f + 0.01f * i, 0.01f});
  frames.push_back({20, 3.0f, 0.3f, 0.9f, 0.01f});
  DsoRegister reg = makeRegister(frames);
  reg.finalize();
  // Stars: median 103.5, MAD 2.5, 103.5 - 5.1891 x 2.5 = 90.53, but no closer than a
  // third of the median: 34.5 -> step 5, rounded down -> 30.
  const float* steps = reg.thresholdSteps();
  EXPECT_FLOAT_EQ(steps[0], 5.0f);
  EXPECT_FLOAT_EQ(reg.automaticThresholds().minStars, 30.0f);
  // Background: span 0.8 / 24 = 0.0333 -> 0.05; median 0.145, MAD 0.025 -> 0.2747, but
  // no closer than twice the median: 0.29 rounded up -> 0.30.
  EXPECT_FLOAT_EQ(steps[3], 0.05f);
  EXPECT_NEAR(reg.automaticThresholds().maxBackground, 0.30f, 1e-6);
  // Roundness: span 0.58 / 24 -> 0.02; median 0.835, MAD 0.025 -> 0.7053, but no
  // closer than a quarter of the median: 0.626 rounded down -> 0.62.
  EXPECT_FLOAT_EQ(steps[1], 0.02f);
  EXPECT_NEAR(reg.automaticThresholds().minRoundness, 0.62f, 1e-6);
  EXPECT_EQ(reg.record(9)->state.qualityReason, "stars 20 < 30");
  EXPECT_EQ(reg.statusText(9), "[reject] stars 20 < 30");

  // One threshold back to its automatic value; the others stay the user's.
  reg.setQualityThresholds({10, 0.1f, 0, 0.5f});
  EXPECT_TRUE(reg.record(9)->state.qualityOk == false);  // background 0.9 > 0.5
  reg.resetQualityThreshold(3);
  EXPECT_NEAR(reg.qualityThresholds().maxBackground, 0.30f, 1e-6);
  EXPECT_EQ(reg.qualityThresholds().minStars, 10);
  EXPECT_FLOAT_EQ(thresholdStep({}, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(thresholdStep({7, 7}, 1.0f), 1.0f);  // no span: a tenth of 7 below the floor
  float fence = 0;
  EXPECT_FALSE(thresholdFence({}, 1.0f, true, 0.0f, fence));
}

// Frames without measurable spread (MAD 0): one equal to the median or a few percent off
// passes, one far off is still rejected.
TEST(DsoRegisterTest, AutomaticThresholdsKeepNearEqualFrames) {
  struct Case {
    std::vector<Frame> frames;
    std::string lastReason;
  };
  const Frame same{51, 2.3449f, 0.9f, 0.0504f, 0.01f};
  const Case cases[] = {
      {{same, same, same}, ""},
      {{same, same, same, same, {49, 2.3449f, 0.9f, 0.0504f, 0.01f}}, ""},
      {{same, same, same, same, {51, 2.41f, 0.88f, 0.0521f, 0.01f}}, ""},
      {{same, same, same, same, {12, 2.3449f, 0.9f, 0.0504f, 0.01f}}, "stars 12 < 16"},
      {{same, same, same, same, {51, 2.3449f, 0.9f, 0.12f, 0.01f}}, "background 0.12 > 0.10"},
  };
  for (const Case& c : cases) {
    DsoRegister reg = makeRegister(c.frames);
    reg.finalize();
    for (size_t i = 0; i + 1 < c.frames.size(); ++i) {
      EXPECT_TRUE(reg.record(int(i))->state.qualityOk) << reg.record(int(i))->state.qualityReason;
    }
    EXPECT_EQ(reg.record(int(c.frames.size()) - 1)->state.qualityReason, c.lastReason);
  }
}

// A night whose good frames all reach the detector's star cap: the automatic limits
// leave out only frames that are clearly worse, however many stars below the cap the
// others fall.
TEST(DsoRegisterTest, AutomaticLimitsLeaveOutOnlyClearlyWorseFrames) {
  struct Case {
    const char* what;
    Frame frame;
    std::string reason;
  };
  const Case cases[] = {
      {"a sky gradient", {1633, 2.45f, 0.75f, 0.055f, 0.006f}, ""},
      {"twice the noise", {1785, 2.42f, 0.74f, 0.040f, 0.012f}, ""},
      {"FWHM a tenth above", {2000, 2.64f, 0.75f, 0.040f, 0.006f}, ""},
      {"FWHM a tenth above, fewer stars", {1400, 2.64f, 0.75f, 0.040f, 0.006f}, ""},
      {"half the stars", {1000, 2.40f, 0.75f, 0.040f, 0.006f}, ""},
      {"clouds", {300, 2.40f, 0.75f, 0.040f, 0.006f}, "stars 300 < 600"},
      {"out of focus", {2000, 3.60f, 0.75f, 0.040f, 0.006f}, "weightedFwhm 3.60 > 3.00"},
      {"twilight", {2000, 2.40f, 0.75f, 0.100f, 0.006f}, "background 0.10 > 0.08"},
      {"noise roughens the shapes", {2000, 2.40f, 0.66f, 0.040f, 0.006f}, ""},
      {"trailed", {2000, 2.40f, 0.45f, 0.040f, 0.006f}, "roundness 0.450 < 0.560"},
  };
  for (const Case& c : cases) {
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) frames.push_back({2000, 2.38f + 0.01f * float(i % 4), 0.75f, 0.040f, 0.006f});
    frames.push_back(c.frame);
    DsoRegister reg = makeRegister(frames);
    reg.finalize();
    const FrameRecord* tested = reg.record(8);
    EXPECT_EQ(tested->state.qualityReason, c.reason) << c.what;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(reg.record(i)->state.qualityOk) << c.what << " " << i;
    // Kept frames count by their noise.
    if (c.reason.empty()) {
      EXPECT_NEAR(tested->state.weight, 0.006f * 0.006f / (c.frame.rms * c.frame.rms), 1e-5) << c.what;
    }
  }

  // The user's own limits apply as they are.
  DsoRegister reg = makeRegister({{2000, 2.4f, 0.75f, 0.04f, 0.006f}, {2000, 2.4f, 0.75f, 0.04f, 0.006f},
                                  {1633, 2.4f, 0.75f, 0.055f, 0.006f}, {2000, 2.45f, 0.75f, 0.04f, 0.006f}});
  reg.finalize();
  reg.setQualityThresholds({1800, 0, 2.42f, 0});
  EXPECT_EQ(reg.record(2)->state.qualityReason, "stars 1633 < 1800");
  EXPECT_EQ(reg.record(3)->state.qualityReason, "weightedFwhm 2.45 > 2.42");
}

// The FWHM is penalised only for the stars a frame lacks below the automatic star limit.
TEST(DsoRegisterTest, StarPenaltyOfTheWeightedFwhm) {
  struct Case {
    float fwhm;
    int stars;
    float enough, weighted;
  };
  const Case cases[] = {
      {3, 20, 10, 3}, {3, 10, 10, 3}, {3, 5, 10, 6}, {3, 0, 10, 9}, {3, 5, 0, 3}, {NAN, 5, 10, 0}, {-1, 5, 10, 0},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(penalisedFwhm(c.fwhm, c.stars, c.enough), c.weighted);

  // Frames at the detector's cap and one below it; clouds leave a frame half the limit.
  std::vector<Frame> frames(8, {2000, 2.4f, 0.75f, 0.04f, 0.006f});
  frames.push_back({1633, 2.4f, 0.75f, 0.04f, 0.006f});
  frames.push_back({300, 2.4f, 0.75f, 0.04f, 0.006f});
  DsoRegister reg = makeRegister(frames);
  reg.finalize();
  ASSERT_FLOAT_EQ(reg.automaticThresholds().minStars, 600.0f);
  EXPECT_FLOAT_EQ(reg.record(8)->state.weightedFwhm, 2.4f);
  EXPECT_FLOAT_EQ(reg.record(9)->state.weightedFwhm, 4.8f);
}

// Without a frame that has stars there is no reference, and each frame says why.
TEST(DsoRegisterTest, NoReferenceWithoutStars) {
  DsoRegister reg = makeRegister({{0, 0, 1, 0.04f, 0.006f}, {0, 0, 1, 0.04f, 0.006f}, {0, 0, 1, 0.04f, 0.006f}});
  reg.setLoadFailed(2, "truncated data");
  reg.finalize();
  for (int i = 0; i < reg.size(); ++i) reg.commitRegistrationMatch(i, reg.computeRegistrationMatch(i));
  EXPECT_EQ(reg.referenceIndex(), -1);
  EXPECT_EQ(reg.referenceProblem(), "no stars in any frame to register against");
  EXPECT_EQ(reg.statusText(0), "[reject] no stars detected");
  EXPECT_EQ(reg.statusText(2), "[reject] star detection failed");

  for (int i = 0; i < 2; ++i) reg.setLoadFailed(i, "truncated data");
  reg.finalize();
  EXPECT_EQ(reg.referenceProblem(), "no frame could be loaded");
  reg.setDetection(1, stars(40, 3.0f), 80, 1.5f, 0, {0.04f, 0.04f, 0.04f}, 0.006f, false, false, 0, 0);
  reg.finalize();
  EXPECT_EQ(reg.referenceIndex(), 1);
  EXPECT_EQ(reg.referenceProblem(), "");
}

TEST(DsoRegisterTest, ReferenceChoice) {
  struct Case {
    std::vector<ReferenceCandidate> candidates;
    int chosen;
  };
  const Case cases[] = {
      // Four: no floor, the sharpest wins whatever its stars.
      {{{0, 3, 1, 0, 50}, {1, 3, 1, 0, 60}, {2, 2, 1, 0, 5}, {3, 3, 1, 0, 70}}, 2},
      // Five: the floor is the 25th percentile (50), so the sharp sparse frame is skipped.
      {{{0, 3, 1, 0, 50}, {1, 3, 1, 0, 60}, {2, 2, 1, 0, 5}, {3, 3, 1, 0, 70}, {4, 2.5f, 1, 0, 55}}, 4},
      // Ties within 0.0001: roundness, then background, then stars, then the earlier.
      {{{0, 2.00000f, 0.8f, 0.2f, 50}, {1, 2.00005f, 0.9f, 0.3f, 40}}, 1},
      {{{0, 2.00000f, 0.9f, 0.2f, 50}, {1, 2.00005f, 0.9f, 0.1f, 40}}, 1},
      {{{0, 2.00000f, 0.9f, 0.1f, 50}, {1, 2.00005f, 0.9f, 0.1f, 60}}, 1},
      {{{0, 2.00000f, 0.9f, 0.1f, 60}, {1, 2.00005f, 0.9f, 0.1f, 60}}, 0},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseReference(c.candidates), c.chosen);

  // Quality-failing frames are passed over while a passing one exists.
  DsoRegister reg = makeRegister({{40, 3.0f, 0.9f, 0.1f, 0.01f}, {40, 2.0f, 0.9f, 0.9f, 0.01f}});
  reg.setQualityThresholds({0, 0, 0, 0.5f});
  EXPECT_EQ(reg.chooseReferenceIndex(), 0);
  reg.setQualityThresholds({0, 0, 0, 0});
  EXPECT_EQ(reg.chooseReferenceIndex(), 1);
}

TEST(DsoRegisterTest, MatchAcceptanceAndPhotometry) {
  struct Case {
    int pairs;
    float rms;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {9, 0.1f, false, "pairs 9.00 < 10.00"},
      {10, 5.00f, true, ""},
      {10, 5.01f, false, "rms 5.01 > 5.00"},
      {10, NAN, false, "rms nan > 5.00"},
  };
  for (const Case& c : cases) {
    DSORegMatch m;
    m.matches = c.pairs;
    m.rms = c.rms;
    acceptMatch(m, 10, 5.0f);
    EXPECT_EQ(m.ok, c.ok);
    EXPECT_EQ(m.error, c.error);
  }
  const PhotometricScale three = photometricScale({2, 2, 2, 50, NAN});
  EXPECT_EQ(three.pairs, 3);
  EXPECT_EQ(three.scale, 1);
  const PhotometricScale four = photometricScale({2, 1, 3, 4, 0.01f});
  EXPECT_EQ(four.pairs, 4);
  EXPECT_FLOAT_EQ(four.scale, 2.5f);
  EXPECT_TRUE(std::isnan(brightnessRatio(1, 0)));
}

TEST(DsoRegisterTest, Weights) {
  struct Case {
    float refRms, bgRms, photoScale, weight;
  };
  const Case cases[] = {
      {0.01f, 0.02f, 1, 0.25f},   // twice as noisy
      {0.01f, 0.01f, 2, 0.25f},   // scaled up twice
      {0.01f, 1.0f, 1, 0.02f},    // clamped below
      {0.01f, 0.0001f, 1, 50.0f}, // clamped above
      {0, 0.02f, 1, 1},           // no reference noise
      {0.01f, 0, 1, 1},           // no frame noise
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(integrationWeight(c.refRms, c.bgRms, c.photoScale), c.weight);

  DsoRegister reg = makeRegister({{40, 2.0f, 1, 0.1f, 0.0f}, {40, 3.0f, 1, 0.1f, 0.02f}});
  reg.finalize();
  ASSERT_EQ(reg.referenceIndex(), 0);
  EXPECT_EQ(reg.record(1)->state.weight, 1);  // reference rms 0
}

TEST(DsoRegisterTest, ReferenceChangeLeavesOthersPending) {
  // Round stars and equal backgrounds: the automatic limits pass every frame.
  DsoRegister reg = makeRegister({{40, 2.0f, 1, 0.1f, 0.01f}, {40, 3.0f, 1, 0.1f, 0.02f}, {40, 3.0f, 1, 0.1f, 0.01f}});
  reg.finalize();
  ASSERT_EQ(reg.referenceIndex(), 0);
  DSORegMatch m;
  m.ok = true;
  m.matches = 30;
  m.rms = 0.2f;
  m.matchRadius = 3;
  m.transform.m[6] = 4;
  m.photoPairs = 6;
  m.photoScale = 1.5f;
  reg.commitRegistrationMatch(1, m);
  const FrameStackingState& s = reg.record(1)->state;
  EXPECT_TRUE(s.regOk);
  EXPECT_EQ(s.transform.m[6], 4);
  EXPECT_EQ(s.photoScale, 1.5f);
  EXPECT_EQ(reg.statusText(1), "stars=40 fwhm=3.00 30 rms=0.20");
  EXPECT_EQ(reg.statusText(0), "[ref] stars=40 fwhm=2.00 round=1.00");
  EXPECT_EQ(reg.statusText(2), "[reject] registration pending");

  reg.setReferenceIndex(2);
  EXPECT_FALSE(reg.record(1)->state.regOk);
  EXPECT_EQ(reg.record(1)->state.registrationError, "registration pending");
  EXPECT_EQ(reg.record(1)->state.photoScale, 1);
  EXPECT_TRUE(reg.record(2)->state.isReference);
  EXPECT_FALSE(reg.record(0)->state.isReference);
  reg.setReferenceIndex(9);
  EXPECT_EQ(reg.referenceIndex(), -1);
  EXPECT_EQ(reg.record(1)->state.registrationError, "no valid reference frame");
  EXPECT_EQ(reg.computeRegistrationMatch(1).error, "no valid reference frame or empty reference stars");
  EXPECT_EQ(reg.computeRegistrationMatch(5).error, "frame index out of range");
  reg.mutableRecord(1)->state.manualDiscard = true;
  reg.setQualityThresholds(reg.qualityThresholds());
  EXPECT_EQ(reg.statusText(1), "[discard]");
}

TEST(DsoRegisterTest, RestoreOutsideTheRecordsHasNoReference) {
  DsoRegister source = makeRegister({{40, 2.0f, 0.9f, 0.1f, 0.01f}, {40, 3.0f, 0.9f, 0.1f, 0.02f}, {30, 3.0f, 0.9f, 0.1f, 0.01f},
                                     {40, 3.0f, 0.9f, 0.1f, 0.01f}, {40, 3.0f, 0.9f, 0.1f, 0.01f}});
  std::vector<FrameRecord> records;
  for (int i = 0; i < source.size(); ++i) records.push_back(*source.record(i));
  DsoRegister reg;
  reg.restore(records, 7, {35, 0, 0, 0});
  EXPECT_EQ(reg.referenceIndex(), -1);
  for (int i = 0; i < reg.size(); ++i) EXPECT_FALSE(reg.record(i)->state.isReference);
  EXPECT_EQ(reg.record(2)->state.qualityReason, "stars 30 < 35");
  EXPECT_EQ(reg.record(1)->state.registrationError, "no valid reference frame");

  reg.restore(records, 1, {35, 0, 0, 0});
  EXPECT_TRUE(reg.record(1)->state.isReference);
  EXPECT_TRUE(reg.record(1)->state.regOk);
  EXPECT_FLOAT_EQ(reg.record(0)->state.weight, 4.0f);  // half the reference's noise
}

}  // namespace
}  // namespace kelvo
