#pragma once
// Cache records as programs of other versions left them, for tests of what a node
// restores.
#include <cstdint>
#include <vector>

#include "common/json.h"
#include "common/resultVersion.h"

namespace kelvo::test {

// The record with `version` as its result version, or without one when it is null.
inline json::value withResultVersion(const json::value& record, const json::value& version) {
  json::value edited(json::type::object);
  for (const auto& [key, value] : record.object()) {
    if (key != kResultVersionKey) edited(key) = value;
  }
  if (version.get_type() != json::type::null) edited(kResultVersionKey) = version;
  return edited;
}

// A version a record may carry and why a node does not restore it (null: restored).
struct VersionCase {
  const char* name;
  json::value version;  // null: none
  const char* why;
};

// The producer's record of this version, an older and a newer one, one whose version
// is not a number, and one without a version, which holds the producer's unversioned.
inline std::vector<VersionCase> versionCases(const ResultVersion& producer) {
  const int current = producer.current;
  return {
      {"this version", current, nullptr},
      {"an older version", current - 1, "made by an older version"},
      {"a newer version", int64_t{current} + 1, "made by a newer version"},
      {"a version that is not a number", "1", "made by an unknown version"},
      {"no version", json::value(), producer.unversioned < current ? "made by an older version" : nullptr},
  };
}

}  // namespace kelvo::test
