#pragma once
// The stacker's cache documents, piece by piece: lenient number reading (a number of
// any kind; anything else, and a number that is not finite, reads as missing), the
// quality thresholds, matrices, coefficient lists, 16-digit hashes, one frame's file
// astrometry, one register record, and the two BSON documents' contents. Plain
// functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "common/json.h"
#include "common/resultVersion.h"
#include "common/vecmath.h"
#include "nodes/stacker/inputStamps.h"
#include "stacking/dsoRegister.h"
#include "stacking/frameCalibration.h"

namespace kelvo {

// Beyond any level a frame gives, in its sample units: a background, a master's or a
// stack's sample.
inline constexpr float kMaxFrameLevel = 1e12f;

// False, leaving `out`, unless the value is a finite number of any kind.
bool readNumber(const json::value& value, double& out);
// The number, or 0 when readNumber fails.
double jsonNumber(const json::value& value);
// An integer field: a 64-bit integer gives its low 32 bits, a double is truncated.
int32_t jsonInt(const json::value& value);
bool jsonBool(const json::value& value);

json::value thresholdsJson(const DSOQualityThresholds& thresholds);
// Each key present in the object replaces the same threshold of `base`.
DSOQualityThresholds thresholdsFromJson(const json::value& value, DSOQualityThresholds base);

json::value matrixJson(const mat3& matrix);
// Throws std::runtime_error "registration transform is invalid" unless an array of nine,
// and "registration transform is not finite" unless each is a number a float holds.
mat3 matrixFromJson(const json::value& value);
json::value doublesJson(const std::vector<double>& values);
// Throws std::runtime_error "WCS coefficients are invalid" unless an array.
std::vector<double> doublesFromJson(const json::value& value);

// "%016llx".
std::string hashText(uint64_t hash);
// Hexadecimal text; 0 for anything else.
uint64_t hashFromJson(const json::value& value);

json::value fileAstrometryJson(const FrameAstrometry& astrometry);
// Throws std::runtime_error "frame astrometry is invalid", "field hint is invalid",
// "WCS is invalid" or "WCS coefficients are invalid".
FrameAstrometry fileAstrometryFromJson(const json::value& value);

// The record's members in the file's order; `astrometry` is the frame's file astrometry.
json::value recordJson(const FrameRecord& record, const FrameAstrometry& astrometry);
// Reads the record at `position` of the list; throws std::runtime_error "frame index
// is invalid" when its index is not its position, "frame N KEY is implausible" when a
// count, star size or shape, background level, noise, CFA phase or photometric scale
// is outside what any frame gives (not finite, negative, a roundness above 1, a scale
// of 0), "frame N background does not match its colour levels", "frame N was measured
// but failed to load", and the astrometry's and matrices' texts. The record starts
// from a fresh one of that index.
FrameRecord recordFromJson(const json::value& value, int position, FrameAstrometry& astrometry);

// The member of "registration.bson" and "calibration.bson" that records what their
// results were made from (inputStamps.h).
inline constexpr const char* kInputStampsKey = "fingerprints";
// The inputs the masters are made from.
inline constexpr unsigned kMastersInputs = inputBit(flatsInput) | inputBit(darksInput);

// That member: the stamps of each input of the mask (time, fingerprint and content),
// with kInputStamps' version; for an unstamped record, the time it was written
// ("since") and the lights' fingerprints an earlier version kept.
json::value madeFromJson(const MadeFrom& made, unsigned inputs);
// The record the document's member gives, for the inputs of the mask. Without the
// member, or with one of a newer version, an unstamped record of time 0: the caller
// knows when the document was written; a member of the earlier version (the lights'
// prints alone, "files") gives an unstamped record with those prints. Throws
// std::runtime_error `invalid` for a member that is not as written.
MadeFrom madeFromJson(const json::value& document, unsigned inputs, const char* invalid);

// What "registration.bson" holds besides its thresholds and integrated block.
struct RegistrationFile {
  int reference = -1;
  int frameCount = 0;
  std::vector<FrameRecord> records;
  std::vector<FrameAstrometry> astrometry;  // per record
  std::vector<std::string> files;
  // Its lights' stamps (one per file), flats' and darks'.
  MadeFrom made;
};
// Throws std::runtime_error "registration cache is invalid", "registration file path
// must be a string", "registration fingerprints are invalid" (not a stamp, a 16-digit
// hexadecimal print and a time, per light file) and the records' texts.
RegistrationFile registrationFromJson(const json::value& root);

// What "calibration.bson" holds.
struct CalibrationFile {
  FrameCalibration::Cache cache;
  uint64_t flatHash = 0;
  uint64_t darkHash = 0;
  // The masters' file digests; empty when not recorded.
  std::string darkDigest;
  std::string flatDigest;
  // The flats' and darks' stamps.
  MadeFrom made;
};
// Throws error_t "calibration cache is invalid", "calibration flat levels are invalid"
// (each must be a finite number above 0) and std::runtime_error "calibration
// fingerprints are invalid".
CalibrationFile calibrationFromJson(const json::value& root);

}  // namespace kelvo
