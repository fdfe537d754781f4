#pragma once
// Which version of its producer's results a cache record holds. Every producer of
// cached results (the stacker's registration, calibration masters and stack, the
// StarNet split, each GraXpert model's result) names its ResultVersion beside its
// code; the current version is written into each record it makes, under
// kResultVersionKey, and compared when a record is restored, so that results made
// before the producer changed are made again instead of restored as current.
// Plain values and functions; any thread.
#include "common/json.h"

namespace kelvo {

inline constexpr const char* kResultVersionKey = "version";

struct ResultVersion {
  // Raised whenever the producer's results for the same input and settings change.
  int current = 1;
  // The version a record written before records carried one is taken to hold: the
  // current one when nothing has changed since, a lower one when results have.
  int unversioned = 1;
};

enum class ResultAge { current, older, newer, unknown };

// How the record's version compares with the producer's current one: without the
// member it holds `unversioned`; a member that is not an integer is unknown.
ResultAge resultAge(const json::value& record, const ResultVersion& producer);

// Why a record of that age is not restored: "made by an older version", "made by a
// newer version", "made by an unknown version"; empty for a current one.
const char* resultAgeText(ResultAge age);

// Writes the producer's current version into the record, an object.
void writeResultVersion(json::value& record, const ResultVersion& producer);

}  // namespace kelvo
