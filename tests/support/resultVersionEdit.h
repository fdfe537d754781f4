#pragma once
// Cache records as programs of other versions left them, for tests of what a node
// restores.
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

}  // namespace kelvo::test
