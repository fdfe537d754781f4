#pragma once
// The frame register's rules as plain functions of their inputs: threshold steps and
// fences, the grade of one frame, the reference choice, a match's acceptance, the
// photometric scale and the integration weight. Stateless; any thread.
#include <string>
#include <vector>

namespace kelvo {

struct DSOQualityThresholds;
struct DSORegMatch;

// The resolution of a metric: its span over 24 rounded to 1, 2, 5 or 10 times a power
// of ten, at least `floor`.
float thresholdStep(const std::vector<float>& sample, float floor);
// How far from the median the automatic limits stay at least, as a share of the median,
// per metric (stars, roundness, weighted FWHM, background): within one night haze,
// altitude and the moon take half the stars or more and double the sky, seeing changes
// the FWHM by a fifth, and noise makes the stars' measured shapes less round, in frames
// still worth stacking with their weights.
inline constexpr float kFenceShare[4] = {2.0f / 3.0f, 0.25f, 0.25f, 1.0f};

// median -/+ 5.1891 MAD rounded to the step, the spread being at least a tenth of the
// median and one step, and at least `share` of the median (that distance rounded
// outward); false for an empty sample, a step that is not positive or a fence that is
// not finite.
bool thresholdFence(std::vector<float> sample, float step, bool lower, float share, float& fence);

// The weighted FWHM: fwhm x (1 + 2 x the share of `enough` stars the frame lacks); fwhm
// when `enough` is not positive, 0 when fwhm is not positive and finite. The register
// takes the automatic star limit for `enough`, so the FWHM limit judges a frame's FWHM
// alone unless it lacks stars: measured against the richest frame, whose count is often
// the detector's cap, every frame below the cap was penalised.
float penalisedFwhm(float fwhm, int stars, float enough);

// Why a detected frame fails the thresholds, or empty when it passes.
std::string gradeReason(int stars, float background, float weightedFwhm, float roundness,
                        const DSOQualityThresholds& thresholds);

struct ReferenceCandidate {
  int index = 0;
  float fwhm = 0;
  float roundness = 0;
  float background = 0;
  int stars = 0;
};
// The best candidate (in the given order): a star floor at the 25th percentile from
// five candidates on, then FWHM, roundness, background, star count; -1 for none.
int chooseReference(const std::vector<ReferenceCandidate>& candidates);

// Sets ok and the error of a match from its inlier count and residual RMS.
void acceptMatch(DSORegMatch& match, int minPairs, float maxRms);

// reference / target brightness, or NaN when either is not above 1e-6.
float brightnessRatio(float reference, float target);
struct PhotometricScale {
  int pairs = 0;
  float scale = 1;
};
// The usable ratios (finite, within [0.1, 10]) and their median from four on.
PhotometricScale photometricScale(const std::vector<float>& ratios);
// The scale when it rests on four pairs or more and is finite and above 1e-6, else 1.
float usablePhotoScale(float scale, int pairs);

// (refRms / noise)^2 held in [0.02, 50], the noise being bgRms x photoScale; 1 without
// a reference noise or a frame noise.
float integrationWeight(float refRms, float bgRms, float photoScale);

}  // namespace kelvo
