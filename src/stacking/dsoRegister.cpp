/*
 * Keeps one record per frame for deep-sky registration and derives from them each frame's quality
 * grade, the reference frame, the registration state and the integration weight. Detections enter
 * through setDetection or setLoadFailed; finalize then computes automatic thresholds, grades every
 * frame and picks the reference, and choosing a reference resets every registration state and
 * weight. Matching a frame against the reference is computed by the const computeRegistrationMatch
 * and stored by commitRegistrationMatch as raw results tagged with the reference index, so they
 * count only while that reference stays. Threshold edits and restore rerun grading, registration
 * states and weights in the same order.
 */
#include "stacking/dsoRegister.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "analyzers/median.h"
#include "astrometry/globalStarMatch.h"
#include "common/format.h"
#include "common/log.h"
#include "stacking/registerRules.h"

namespace kelvo {

namespace {

bool positiveFinite(float v) { return std::isfinite(v) && v > 0; }

// The element at floor(q * (n - 1)) after partial sorting.
float lowerQuantile(std::vector<float>& values, float q) {
  const size_t k = static_cast<size_t>(std::floor(q * static_cast<float>(values.size() - 1)));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

float effectiveFwhm(const FrameRecord& r) { return positiveFinite(r.fwhm) ? r.fwhm : r.starScale; }

}  // namespace

// Clears only the final outcome; the raw match fields stay, so applyRegistrationState can copy
// them back.
void resetFinalRegistrationState(FrameStackingState& state) {
  state.regOk = false;
  state.transform = mat3::identity();
  state.matches = 0;
  state.candidatePairs = 0;
  state.inlierRatio = 0;
  state.rms = 0;
  state.matchRadius = 2.5f;
  state.registrationError.clear();
  state.photoScale = 1;
  state.photoMatchedScale = 1;
  state.photoPairs = 0;
}

DsoRegister::DsoRegister(float baseMatchRadius, int minInlierPairs, float maxRms)
    : baseMatchRadius_(baseMatchRadius), minInlierPairs_(minInlierPairs), maxRms_(maxRms) {
  reset(0);
}

void DsoRegister::reset(int n) {
  // A negative count gives an empty register; each record's index equals its position.
  records_.assign(static_cast<size_t>(std::max(n, 0)), FrameRecord{});
  for (int i = 0; i < size(); ++i) records_[i].index = i;
  referenceStars_.clear();
  referenceIndex_ = -1;
  // Default steps for star count, roundness, weighted FWHM and background, the order of the
  // threshold kinds; prepareQualityThresholds replaces them from the frames.
  steps_[0] = 1.0f;
  steps_[1] = 0.001f;
  steps_[2] = 0.01f;
  steps_[3] = 0.001f;
  automatic_ = {};
  user_ = {};
  userSet_ = false;
}

FrameRecord& DsoRegister::resetRecord(int index) {
  FrameRecord& r = records_[index];
  r = FrameRecord{};
  r.index = index;
  return r;
}

void DsoRegister::setDetection(int index, std::vector<Star> stars, int candidates, float sigma, float fwhm, vec3 bgMean,
                               float bgRms, bool loadFailed, bool cfa, int phaseX, int phaseY) {
  if (!validIndex(index)) return;
  // Each call starts from a blank record, so a repeated detection fully replaces the earlier one.
  FrameRecord& r = resetRecord(index);
  r.loadFailed = loadFailed;
  r.cfa = cfa;
  r.cfaPhaseX = phaseX;
  r.cfaPhaseY = phaseY;
  // A failed load keeps only the flag and the CFA layout; detect stays false.
  if (loadFailed) return;
  r.detectSigma = sigma;
  r.preFilterStars = static_cast<int>(stars.size());
  r.starList = std::move(stars);
  r.stars = static_cast<int>(r.starList.size());
  r.detect = r.stars > 0;
  r.candidates = candidates;
  if (r.starList.empty()) {
    r.roundnessP50 = r.roundness = 1;
    // With no stars the width comes from sigma: 2.35482 times a Gaussian's sigma is its FWHM, so
    // sigma 2 gives about 4.71.
    r.fwhm = r.starScale = 2.35482f * sigma;
  } else {
    std::vector<float> major;
    std::vector<float> ratios;
    major.reserve(r.starList.size());
    for (const Star& s : r.starList) {
      major.push_back(s.fwhm);
      if (positiveFinite(s.fwhmMinor) && positiveFinite(s.fwhm)) {
        // Minor over major width, capped at 1: major 4 and minor 3 give 0.75.
        const float ratio = std::min(s.fwhmMinor / std::max(s.fwhm, 0.0001f), 1.0f);
        if (ratio > 0) ratios.push_back(ratio);
      }
    }
    // A positive FWHM passed in wins over the median of the stars' major widths.
    r.starScale = positiveFinite(fwhm) ? fwhm : lowerQuantile(major, 0.5f);
    if (ratios.empty()) {
      r.roundnessP50 = r.roundness = 1;
    } else {
      r.roundnessP50 = lowerQuantile(ratios, 0.5f);
      // The 20 % lower quantile makes a few elongated stars pull roundness down more than the
      // median does.
      r.roundness = lowerQuantile(ratios, 0.2f);
    }
    r.fwhm = r.starScale;
  }
  r.state.bgMean = bgMean;
  // The mean background is weighted with the Rec. 709 luminance coefficients and kept at or above
  // zero.
  r.state.background = std::max(0.0f, 0.2126f * bgMean.x + 0.7152f * bgMean.y + 0.0722f * bgMean.z);
  r.state.bgRms = bgRms;
  r.state.weightedFwhm = r.fwhm;
}

void DsoRegister::setLoadFailed(int index, const std::string& message) {
  if (!validIndex(index)) return;
  FrameRecord& r = resetRecord(index);
  r.loadFailed = true;
  r.loadError = message;
}

// Thresholds need detections, grading needs thresholds, and the reference is chosen among graded
// frames, so this order is required.
void DsoRegister::finalize() {
  prepareQualityThresholds();
  applyQualityThresholds(qualityThresholds());
  setReferenceIndex(chooseReferenceIndex());
}

DSOQualityThresholds DsoRegister::qualityThresholds() const { return userSet_ ? user_ : automatic_; }

void DsoRegister::prepareQualityThresholds() {
  // Per kind, the smallest step allowed, and whether the fence is a lower limit (stars, roundness)
  // or an upper one (weighted FWHM, background).
  const float floors[4] = {1.0f, 0.0001f, 0.0001f, 0.0001f};
  const bool lowerFence[4] = {true, true, false, false};
  float fences[4];
  bool hasFence[4];
  const auto fence = [&](int k, const std::vector<float>& sample) {
    steps_[k] = thresholdStep(sample, floors[k]);
    hasFence[k] = thresholdFence(sample, steps_[k], lowerFence[k], kFenceShare[k], fences[k]);
  };
  // The star limit first: the weighted FWHM penalises only the frames below it.
  std::vector<float> samples[4];
  for (const FrameRecord& r : records_) {
    if (r.detect) samples[0].push_back(static_cast<float>(r.stars));
  }
  fence(0, samples[0]);
  // No fence, or one at or below zero, turns the star minimum off.
  automatic_.minStars = hasFence[0] && fences[0] > 0 ? fences[0] : 0;
  for (const FrameRecord& r : records_) {
    if (!r.detect) continue;
    if (std::isfinite(r.roundness)) samples[1].push_back(r.roundness);
    const float fwhm = positiveFinite(r.fwhm) ? r.fwhm : std::max(r.starScale, 0.0f);
    const float weighted = penalisedFwhm(fwhm, r.stars, automatic_.minStars);
    if (positiveFinite(weighted)) samples[2].push_back(weighted);
    if (std::isfinite(r.state.background)) samples[3].push_back(std::max(r.state.background, 0.0f));
  }
  for (int k = 1; k < 4; ++k) fence(k, samples[k]);
  // Roundness is kept within 0 to 1; for the other kinds a limit of 0 means no limit.
  automatic_.minRoundness = hasFence[1] ? std::clamp(fences[1], 0.0f, 1.0f) : 0;
  automatic_.maxWeightedFwhm = hasFence[2] && fences[2] > 0 ? fences[2] : 0;
  automatic_.maxBackground = hasFence[3] && fences[3] > 0 ? fences[3] : 0;
}

void DsoRegister::applyQualityThresholds(const DSOQualityThresholds& t) {
  for (FrameRecord& r : records_) {
    FrameStackingState& s = r.state;
    if (!positiveFinite(r.fwhm)) r.fwhm = std::max(r.starScale, 0.0f);
    // The weighted FWHM always uses the automatic star minimum, also while user thresholds are in
    // force.
    s.weightedFwhm = penalisedFwhm(r.fwhm, r.stars, automatic_.minStars);
    s.qualityOk = false;
    s.qualityScore = 0;
    // Order of causes: manual discard, then failed detection, then the threshold checks; only
    // frames passing all of them get a score.
    if (s.manualDiscard) {
      s.qualityReason = "manual discard";
      continue;
    }
    if (!r.detect) {
      s.qualityReason = r.stars <= 0 ? "few stars" : "star detection failed";
      continue;
    }
    s.qualityReason = gradeReason(r.stars, s.background, s.weightedFwhm, r.roundness, t);
    if (!s.qualityReason.empty()) continue;
    s.qualityOk = true;
    // For 99 stars, weighted FWHM 3, roundness 0.8 and background 0.1: ln 100 = 4.605, over 3
    // gives 1.535, times 0.8 gives 1.228, over 1.8 gives about 0.682.
    s.qualityScore = std::log(1.0f + static_cast<float>(std::max(r.stars, 0))) /
                     std::max(s.weightedFwhm, 0.001f) * std::clamp(r.roundness, 0.05f, 1.0f) /
                     (1.0f + 8.0f * std::max(s.background, 0.0f));
  }
}

int DsoRegister::chooseReferenceIndex() const {
  bool anyQualified = false;
  // When any frame passed grading only passed frames compete; otherwise any detected, undiscarded
  // frame with a usable width can be chosen, so a night where every frame fails grading still gets
  // a reference.
  for (const FrameRecord& r : records_) {
    if (r.state.qualityOk && positiveFinite(effectiveFwhm(r))) anyQualified = true;
  }
  std::vector<const FrameRecord*> candidates;
  for (const FrameRecord& r : records_) {
    if (!r.detect || r.state.manualDiscard || !positiveFinite(effectiveFwhm(r))) continue;
    if (anyQualified && !r.state.qualityOk) continue;
    candidates.push_back(&r);
  }
  std::vector<ReferenceCandidate> list;
  list.reserve(candidates.size());
  for (const FrameRecord* r : candidates) {
    list.push_back({r->index, effectiveFwhm(*r), r->roundness, r->state.background, r->stars});
  }
  return chooseReference(list);
}

void DsoRegister::markReference() {
  for (FrameRecord& r : records_) r.state.isReference = r.index == referenceIndex_ && referenceIndex_ >= 0;
}

void DsoRegister::setReferenceIndex(int index) {
  referenceIndex_ = validIndex(index) ? index : -1;
  markReference();
  if (referenceIndex_ >= 0) {
    referenceStars_ = records_[referenceIndex_].starList;
  } else {
    referenceStars_.clear();
  }
  // A new reference rebuilds every frame's state; raw matches made against another reference then
  // show as pending.
  applyAllRegistrationStates();
  refreshIntegrationWeights(true);
}

std::string DsoRegister::referenceProblem() const {
  if (validIndex(referenceIndex_)) return {};
  bool loaded = false, detected = false;
  for (const FrameRecord& r : records_) {
    loaded = loaded || !r.loadFailed;
    detected = detected || r.detect;
  }
  // Causes are checked from the broadest: nothing loaded, then no detection anywhere, else grading
  // and discards left no candidate.
  if (!loaded) return "no frame could be loaded";
  if (!detected) return "no stars in any frame to register against";
  return "no frame fit to be the reference";
}

float DsoRegister::matchRadiusFor(const FrameRecord& frame) const {
  const float referenceScale = validIndex(referenceIndex_) ? records_[referenceIndex_].starScale : 0.0f;
  const float r = std::max(referenceScale, frame.starScale);
  if (!positiveFinite(r)) return baseMatchRadius_;
  // The larger star scale of the pair sets it: reference 3 and frame 5 give 0.6 × 5 = 3, held
  // between the base radius and 8.
  return std::clamp(0.6f * r, baseMatchRadius_, 8.0f);
}

void DsoRegister::applyRegistrationState(int index) {
  FrameRecord& r = records_[index];
  FrameStackingState& s = r.state;
  resetFinalRegistrationState(s);
  s.matchRadius = matchRadiusFor(r);
  // A frame's own fault comes before the missing reference, so that a night without
  // one still says what is wrong with each frame.
  if (s.manualDiscard) {
    s.registrationError = "manual discard";
  } else if (index == referenceIndex_) {
    s.regOk = true;
  } else if (!r.detect) {
    s.registrationError = "star detection failed (analyze step)";
  } else if (!s.qualityOk) {
    s.registrationError = s.qualityReason.empty() ? "frame quality rejected" : s.qualityReason;
  } else if (referenceIndex_ < 0) {
    s.registrationError = "no valid reference frame";
  } else if (s.rawComputed && s.rawRef == referenceIndex_) {
    if (s.rawMatchRadius > 0) s.matchRadius = s.rawMatchRadius;
    if (!s.rawOk) {
      s.registrationError = s.rawError;
    } else {
      s.regOk = true;
      s.transform = s.rawTransform;
      s.matches = s.rawMatches;
      s.candidatePairs = s.rawCandidatePairs;
      s.inlierRatio = s.rawInlierRatio;
      s.rms = s.rawRms;
      s.photoPairs = s.rawPhotoPairs;
      s.photoMatchedScale = s.rawPhotoScale;
      // photoMatchedScale keeps the measured value, photoScale the one usablePhotoScale accepts
      // from it and the pair count.
      s.photoScale = usablePhotoScale(s.rawPhotoScale, s.rawPhotoPairs);
    }
  } else {
    s.registrationError = "registration pending";
  }
}

void DsoRegister::applyAllRegistrationStates() {
  for (int i = 0; i < size(); ++i) applyRegistrationState(i);
  // Runs after the loop so that the reference index and each frame's match are final; the
  // reference always gets scale 1.
  refreshPhotometricScales();
}

void DsoRegister::refreshPhotometricScales() {
  for (FrameRecord& r : records_) {
    FrameStackingState& s = r.state;
    // A frame without a match has matched scale 1 and 0 pairs after the reset, and
    // usablePhotoScale decides what that gives.
    s.photoScale = r.index == referenceIndex_ ? 1.0f : usablePhotoScale(s.photoMatchedScale, s.photoPairs);
  }
}

float DsoRegister::referenceNoise() const {
  if (!validIndex(referenceIndex_)) return 0;
  const float rms = records_[referenceIndex_].state.bgRms;
  // No reference, or an rms not above 1e-8, gives 0 as the reference noise for integrationWeight.
  return std::isfinite(rms) && rms > 1e-8f ? rms : 0.0f;
}

void DsoRegister::refreshIntegrationWeights(bool log) {
  const float refRms = referenceNoise();
  float wMin = std::numeric_limits<float>::infinity();
  float wMax = -std::numeric_limits<float>::infinity();
  for (FrameRecord& r : records_) {
    r.state.weight = integrationWeight(refRms, r.state.bgRms, r.state.photoScale);
    wMin = std::min(wMin, r.state.weight);
    wMax = std::max(wMax, r.state.weight);
  }
  if (log && log_file::global().level() >= 3) {
    // With no records the infinite start values are logged as 0.
    log_file::global().message("[stacker] frame weight: refRms=%.6f n=%d wMin=%.3f wMax=%.3f", refRms, size(),
                               records_.empty() ? 0.0f : wMin, records_.empty() ? 0.0f : wMax);
  }
}

DSORegMatch DsoRegister::computeRegistrationMatch(int index) const {
  DSORegMatch result;
  if (!validIndex(index)) {
    result.error = "frame index out of range";
    return result;
  }
  // Both the copied reference stars and the reference record's own list must be non-empty.
  if (!validIndex(referenceIndex_) || referenceStars_.empty() || records_[referenceIndex_].starList.empty()) {
    result.error = "no valid reference frame or empty reference stars";
    return result;
  }
  const FrameRecord& r = records_[index];
  const float radius = matchRadiusFor(r);
  result.matchRadius = radius;
  if (index == referenceIndex_) {
    result.ok = true;
    return result;
  }
  if (!r.detect) {
    result.error = "star detection failed (analyze step)";
    return result;
  }
  if (r.starList.empty()) {
    result.error = "no stars detected";
    return result;
  }
  // Nothing is stored here; commitRegistrationMatch records the result.
  return matchStars(referenceStars_, r.starList, radius);
}

DSORegMatch DsoRegister::matchStars(const std::vector<Star>& reference, const std::vector<Star>& target,
                                    float radius) const {
  DSORegMatch result;
  result.matchRadius = radius;
  if (reference.empty() || target.empty()) {
    result.error = "empty reference or target star list";
    return result;
  }
  // Scale between frames is limited to 0.9 to 1.1, at least 4 inlier pairs are required whatever
  // minInlierPairs_ is, and the mutual radius is never below 5.
  global_star_match::Params params;
  params.brightest = 20;
  params.widerBrightest = 70;
  params.triangleTolerance = 0.002f;
  params.scaleMin = 0.9f;
  params.scaleMax = 1.1f;
  params.mutualRadius = std::max(radius, 5.0f);
  params.ransacThreshold = 3.0f;
  params.minInliers = std::max(minInlierPairs_, 4);
  params.minInlierRatio = 0.3f;
  const global_star_match::Result found = global_star_match::match(target, reference, params);
  if (!found.ok || found.matches.empty()) {
    result.error = format_string("global star match failed: triangles=%d expanded=%d inliers=%d ratio=%.2f",
                                 found.triangles, found.expanded, found.inliers, found.ratio);
    return result;
  }
  result.transform = found.transform;
  result.matches = found.inliers;
  result.candidatePairs = found.expanded;
  result.inlierRatio = found.ratio;
  result.rms = found.rms;
  std::vector<float> ratios;
  for (const auto& [t, ref] : found.matches) {
    // Each match is a target index and a reference index; pairs outside either list are skipped.
    if (t < 0 || ref < 0 || t >= static_cast<int>(target.size()) || ref >= static_cast<int>(reference.size())) {
      continue;
    }
    ratios.push_back(brightnessRatio(reference[ref].flux, target[t].flux));
  }
  const PhotometricScale photo = photometricScale(ratios);
  result.photoPairs = photo.pairs;
  result.photoScale = photo.scale;
  // acceptMatch applies the register's inlier and rms limits to the filled result.
  acceptMatch(result, minInlierPairs_, maxRms_);
  return result;
}

void DsoRegister::commitRegistrationMatch(int index, const DSORegMatch& m) {
  if (!validIndex(index)) return;
  FrameStackingState& s = records_[index].state;
  s.rawComputed = true;
  s.rawOk = m.ok;
  // rawRef ties the result to the reference it was matched against.
  s.rawRef = referenceIndex_;
  s.rawTransform = m.transform;
  s.rawMatches = m.matches;
  s.rawCandidatePairs = m.candidatePairs;
  s.rawInlierRatio = m.inlierRatio;
  s.rawRms = m.rms;
  s.rawError = m.error;
  s.rawPhotoPairs = m.photoPairs;
  s.rawPhotoScale = m.photoScale;
  // A radius not above zero leaves the stored one in place.
  if (m.matchRadius > 0) s.rawMatchRadius = m.matchRadius;
  applyRegistrationState(index);
  // The match brings the photometric scale the weight rests on; a restored register
  // derives the same weight from the stored match.
  s.weight = integrationWeight(referenceNoise(), s.bgRms, s.photoScale);
}

void DsoRegister::setQualityThresholds(DSOQualityThresholds t) {
  // Negative limits become 0, which turns that limit off.
  t.minStars = std::max(t.minStars, 0.0f);
  t.minRoundness = std::max(t.minRoundness, 0.0f);
  t.maxWeightedFwhm = std::max(t.maxWeightedFwhm, 0.0f);
  t.maxBackground = std::max(t.maxBackground, 0.0f);
  user_ = t;
  userSet_ = true;
  applyQualityThresholds(user_);
  applyAllRegistrationStates();
  refreshIntegrationWeights(false);
}

void DsoRegister::resetQualityThreshold(int kind) {
  DSOQualityThresholds t = qualityThresholds();
  // Kind 0 and anything outside 1 to 3 reset the star minimum; the other limits keep their current
  // values, and the result becomes the user's set.
  switch (kind) {
    case 1: t.minRoundness = automatic_.minRoundness; break;
    case 2: t.maxWeightedFwhm = automatic_.maxWeightedFwhm; break;
    case 3: t.maxBackground = automatic_.maxBackground; break;
    default: t.minStars = automatic_.minStars; break;
  }
  setQualityThresholds(t);
}

void DsoRegister::restore(std::vector<FrameRecord> records, int referenceIndex, DSOQualityThresholds thresholds) {
  records_ = std::move(records);
  // A damaged cache may name a frame that is not there.
  referenceIndex_ = validIndex(referenceIndex) ? referenceIndex : -1;
  // referenceStars_ stays empty, so computeRegistrationMatch reports no reference until
  // setReferenceIndex is called; stored raw matches still apply.
  referenceStars_.clear();
  markReference();
  // Automatic thresholds are recomputed from the restored records, but the stored thresholds are
  // applied as the user's, so grading matches what was saved.
  prepareQualityThresholds();
  user_ = thresholds;
  userSet_ = true;
  applyQualityThresholds(user_);
  applyAllRegistrationStates();
  refreshIntegrationWeights(false);
}

const FrameRecord* DsoRegister::record(int index) const { return validIndex(index) ? &records_[index] : nullptr; }

FrameRecord* DsoRegister::mutableRecord(int index) { return validIndex(index) ? &records_[index] : nullptr; }

bool DsoRegister::loadFailed(int index) const { return validIndex(index) && records_[index].loadFailed; }

std::string DsoRegister::statusText(int index) const {
  if (!validIndex(index)) return {};
  const FrameRecord& r = records_[index];
  const FrameStackingState& s = r.state;
  const bool reference = index == referenceIndex_;
  if (s.manualDiscard) return reference ? "[discard ref]" : "[discard]";
  if (reference) {
    return format_string("[ref] stars=%d fwhm=%.2f round=%.2f", r.stars, s.weightedFwhm, r.roundness);
  }
  if (s.regOk) return format_string("stars=%d fwhm=%.2f %d rms=%.2f", r.stars, s.weightedFwhm, s.matches, s.rms);
  std::string reason = s.registrationError;
  // Known internal error texts become short labels; any other text is shown as it is.
  if (reason == "empty reference or target star list") {
    reason = "not enough stars";
  } else if (reason == "star detection failed (analyze step)") {
    // A load failure or counted stars means detection failed; otherwise the frame simply had no
    // stars.
    reason = r.loadFailed || r.stars > 0 ? "star detection failed" : "no stars detected";
  } else if (reason == "no valid reference frame or empty reference stars") {
    reason = "no reference stars";
  } else if (reason.empty()) {
    // An empty error prefers the quality reason, then the star count, before a generic label.
    if (r.detect && !s.qualityReason.empty()) {
      reason = s.qualityReason;
    } else if (r.detect && r.stars < 1) {
      reason = "no stars detected";
    } else if (r.detect) {
      reason = "registration failed";
    } else {
      reason = "star detection failed";
    }
  }
  return "[reject] " + reason;
}

}  // namespace kelvo
