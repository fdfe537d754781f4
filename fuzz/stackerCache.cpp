// Feeds arbitrary bytes through the sealed-document check and the BSON reader to the
// stacker's "registration.bson" and "calibration.bson" readers, their version checks
// and their value checks (the values are checked whether or not the seal holds). Refusals must be errors, never
// crashes. A registration that passes is restored into a register as the stacker
// restores it, and must then hold one record per frame, a reference that is one of
// them or none, measures within a frame's ranges, and finite, affine transforms,
// scales and weights; accepted flat levels must be finite and above 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "nodes/stacker/stackerCacheChecks.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"
#include "stacking/dsoRegister.h"

namespace {

using kelvo::json::value;

// Names the broken invariant before the fuzzer's report.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "stackerCache: %s\n", what);
  std::abort();
}

bool finite(const kelvo::mat3& matrix) {
  for (const float v : matrix.m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool affine(const kelvo::mat3& matrix) { return matrix.m[2] == 0 && matrix.m[5] == 0 && matrix.m[8] == 1; }

void checkRestored(const kelvo::DsoRegister& dsoRegister, int frameCount) {
  require(dsoRegister.size() == frameCount, "record count is not the frame count");
  const int reference = dsoRegister.referenceIndex();
  require(reference >= -1 && reference < dsoRegister.size(), "reference is not a record");
  for (int i = 0; i < dsoRegister.size(); ++i) {
    const kelvo::FrameRecord* record = dsoRegister.record(i);
    require(record && record->index == i, "record index is not its place");
    const kelvo::FrameStackingState& s = record->state;
    require(s.isReference == (i == reference), "reference mark is wrong");
    require(finite(s.transform) && affine(s.transform), "transform is not finite and affine");
    if (s.regOk && i != reference) {
      const double det = static_cast<double>(s.transform.m[0]) * s.transform.m[4] -
                         static_cast<double>(s.transform.m[3]) * s.transform.m[1];
      require(det > 0, "transform is degenerate or mirrored");
    }
    require(std::isfinite(s.photoScale) && s.photoScale > 0, "photometric scale is not positive");
    require(std::isfinite(s.weight) && s.weight > 0, "weight is not positive");
    require(std::isfinite(s.matchRadius) && s.matchRadius > 0, "match radius is not positive");
    require(std::isfinite(s.qualityScore), "quality score is not finite");
    require(record->stars >= 0 && record->roundness > 0 && record->roundness <= 1, "star measures out of range");
    require(s.bgRms >= 0 && s.background >= 0, "background measures out of range");
  }
  const kelvo::DSOQualityThresholds t = dsoRegister.qualityThresholds();
  require(t.minStars >= 0 && t.minRoundness >= 0 && t.minRoundness <= 1 && t.maxWeightedFwhm >= 0 &&
              t.maxBackground >= 0,
          "thresholds out of range");
}

void readRegistration(const value& root) {
  kelvo::RegistrationFile file;
  try {
    file = kelvo::registrationFromJson(root);
    int width = 0, height = 0;
    kelvo::registeredFrameSize(file.astrometry, file.reference, width, height);
    kelvo::checkRegistration(file, width, height);
  } catch (const kelvo::error_t&) {
    return;
  } catch (const std::runtime_error&) {
    return;
  }
  require(file.records.size() == file.astrometry.size(), "astrometry count is not the record count");
  // Graded as a project without thresholds of its own: automatic ones from the
  // restored measures; the file's own thresholds are only read for the log.
  kelvo::DsoRegister dsoRegister(2.5f, 10, 5.0f);
  dsoRegister.restore(std::move(file.records), file.reference, {});
  dsoRegister.setQualityThresholds(dsoRegister.automaticThresholds());
  checkRestored(dsoRegister, file.frameCount);
  try {
    if (root("quality").get_type() == kelvo::json::type::object)
      (void)kelvo::thresholdsFromJson(root("quality"), dsoRegister.qualityThresholds());
  } catch (const kelvo::error_t&) {
  } catch (const std::runtime_error&) {
  }
}

void readCalibration(const value& root) {
  kelvo::CalibrationFile file;
  try {
    file = kelvo::calibrationFromJson(root);
  } catch (const kelvo::error_t&) {
    return;
  }
  for (const float level : {file.cache.flatMean.x, file.cache.flatMean.y, file.cache.flatMean.z})
    require(std::isfinite(level) && level > 0, "flat level is not positive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    kelvo::openSealedDocument(data, size, "cache");
  } catch (const kelvo::error_t&) {
  }
  value root;
  std::string error;
  if (!value::bson_reader::parse_data(data, size, root, &error)) return 0;
  const value& document = root;
  for (const value* record : {&document, &document("integrated")}) {
    for (const kelvo::ResultVersion& producer :
         {kelvo::kRegistrationResults, kelvo::kMastersResults, kelvo::kStackResults}) {
      const kelvo::ResultAge age = kelvo::resultAge(*record, producer);
      require((*kelvo::resultAgeText(age) == '\0') == (age == kelvo::ResultAge::current), "age text is wrong");
    }
  }
  readRegistration(root);
  readCalibration(root);
  return 0;
}
