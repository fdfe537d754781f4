#pragma once
// DsoRegister: the stacker's book of light frames. Per frame it keeps what star
// detection measured, the quality grade against four thresholds, the match of the
// frame's stars against the reference frame's (the raw result) and what follows from
// it under the current reference, grade and discards (the applied state), the
// photometric scale and the integration weight.
//
// Invariant: the applied state of every record is derived from its raw state, the
// reference and its grade, so changing thresholds, discards or the reference never
// needs a new match unless the raw result belongs to another reference.
// No lock of its own: the owner serialises every call, except computeRegistrationMatch
// and matchStars, which only read and may run for many frames at once between
// finalize and the commits.
#include <optional>
#include <string>
#include <vector>

#include "astrometry/star.h"
#include "common/vecmath.h"

namespace kelvo {

// The part of a record that grading and registration write.
struct FrameStackingState {
  bool isReference = false;
  bool manualDiscard = false;
  vec3 bgMean{0, 0, 0};
  float background = 0;
  float bgRms = 0;
  float weight = 1;
  bool qualityOk = false;
  float weightedFwhm = 0;
  float qualityScore = 0;
  float qualityScore01 = 0;
  std::string qualityReason;

  // What the last committed match produced.
  bool rawComputed = false;
  bool rawOk = false;
  int rawRef = -1;
  mat3 rawTransform;
  int rawMatches = 0;
  int rawCandidatePairs = 0;
  float rawInlierRatio = 0;
  float rawRms = 0;
  float rawMatchRadius = 2.5f;
  float rawPhotoScale = 1;
  int rawPhotoPairs = 0;
  std::string rawError;

  // Applied: derived from the raw part, the reference and the grade.
  bool regOk = false;
  mat3 transform;  // frame pixel -> reference pixel, FITS 1-based
  int matches = 0;
  int candidatePairs = 0;
  float inlierRatio = 0;
  float rms = 0;
  float matchRadius = 2.5f;
  std::string registrationError;
  float photoScale = 1;
  float photoMatchedScale = 1;
  int photoPairs = 0;
};

// One light frame.
struct FrameRecord {
  int index = 0;
  bool cfa = false;
  int cfaPhaseX = 0;
  int cfaPhaseY = 0;
  bool loadFailed = false;
  std::string loadError;
  bool detect = false;
  int stars = 0;
  int preFilterStars = 0;
  int candidates = 0;
  float fwhm = 0;
  float starScale = 0;
  float roundnessP50 = 1;
  float roundness = 1;
  float detectSigma = 2.0f;
  std::vector<Star> starList;  // memory only
  FrameStackingState state;
};

// A zero maxWeightedFwhm or maxBackground switches that test off.
struct DSOQualityThresholds {
  float minStars = 0;
  float minRoundness = 0;
  float maxWeightedFwhm = 0;
  float maxBackground = 0;

  bool operator==(const DSOQualityThresholds&) const = default;
};

// The result of matching one frame against the reference.
struct DSORegMatch {
  bool ok = false;
  int matches = 0;
  int candidatePairs = 0;
  float inlierRatio = 0;
  mat3 transform;
  float rms = 0;
  float matchRadius = 0;
  int photoPairs = 0;
  float photoScale = 1;
  std::string error;
};

class DsoRegister {
public:
  explicit DsoRegister(float baseMatchRadius = 2.5f, int minInlierPairs = 10, float maxRms = 5.0f);

  void reset(int n);
  // `fwhm` is the detection's frame FWHM; 0 takes the median of the stars' widths.
  void setDetection(int index, std::vector<Star> stars, int candidates, float sigma, float fwhm, vec3 bgMean,
                    float bgRms, bool loadFailed, bool cfa, int phaseX, int phaseY);
  void setLoadFailed(int index, const std::string& message);
  // Automatic thresholds and steps, grades, then the reference choice.
  void finalize();
  int chooseReferenceIndex() const;
  void setReferenceIndex(int index);
  int referenceIndex() const { return referenceIndex_; }
  // Why there is no reference frame; empty while there is one.
  std::string referenceProblem() const;

  DSORegMatch computeRegistrationMatch(int index) const;
  DSORegMatch matchStars(const std::vector<Star>& reference, const std::vector<Star>& target,
                         float radius) const;
  void commitRegistrationMatch(int index, const DSORegMatch& match);

  DSOQualityThresholds qualityThresholds() const;
  DSOQualityThresholds automaticThresholds() const { return automatic_; }
  // Resolution of each metric: stars, roundness, weighted FWHM, background.
  const float* thresholdSteps() const { return steps_; }
  void setQualityThresholds(DSOQualityThresholds thresholds);
  // kind 1 roundness, 2 weighted FWHM, 3 background, else stars.
  void resetQualityThreshold(int kind);
  void restore(std::vector<FrameRecord> records, int referenceIndex, DSOQualityThresholds thresholds);

  int size() const { return static_cast<int>(records_.size()); }
  const FrameRecord* record(int index) const;
  // For the owner's manual discards, followed by setQualityThresholds.
  FrameRecord* mutableRecord(int index);
  bool loadFailed(int index) const;
  std::string statusText(int index) const;

private:
  void prepareQualityThresholds();
  void applyQualityThresholds(const DSOQualityThresholds& thresholds);
  void applyRegistrationState(int index);
  void applyAllRegistrationStates();
  void refreshPhotometricScales();
  void refreshIntegrationWeights(bool log);
  // The reference frame's background noise, 0 when there is none to weigh against.
  float referenceNoise() const;
  float matchRadiusFor(const FrameRecord& frame) const;
  bool validIndex(int index) const { return index >= 0 && index < size(); }
  FrameRecord& resetRecord(int index);
  void markReference();

  std::vector<FrameRecord> records_;
  std::vector<Star> referenceStars_;
  int referenceIndex_ = -1;
  float baseMatchRadius_;
  int minInlierPairs_;
  float maxRms_;
  float steps_[4];
  DSOQualityThresholds automatic_;
  DSOQualityThresholds user_;
  bool userSet_ = false;
};

// Puts the applied part of a state back to its defaults.
void resetFinalRegistrationState(FrameStackingState& state);

}  // namespace kelvo
