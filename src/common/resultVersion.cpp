/*
 * Ranks a record's version member against the producer's current version, gives the reason text
 * for each rank, and writes the current version into a record. A record without the member is
 * ranked as if it held `unversioned`.
 */
#include "common/resultVersion.h"

#include <cstdint>

namespace kelvo {

ResultAge resultAge(const json::value& record, const ResultVersion& producer) {
  int64_t version = producer.unversioned;
  if (record.has_key(kResultVersionKey)) {
    const json::value& member = record(std::string_view(kResultVersionKey));
    // Only an integer member is compared; a float, string or any other type gives unknown and is
    // never converted.
    if (member.get_type() != json::type::int32 && member.get_type() != json::type::int64) return ResultAge::unknown;
    version = member.as_int64();
  }
  if (version < producer.current) return ResultAge::older;
  if (version > producer.current) return ResultAge::newer;
  return ResultAge::current;
}

const char* resultAgeText(ResultAge age) {
  switch (age) {
    case ResultAge::current: return "";
    case ResultAge::older: return "made by an older version";
    case ResultAge::newer: return "made by a newer version";
    case ResultAge::unknown: return "made by an unknown version";
  }
  return "";
}

void writeResultVersion(json::value& record, const ResultVersion& producer) {
  record(kResultVersionKey) = static_cast<int32_t>(producer.current);
}

}  // namespace kelvo
