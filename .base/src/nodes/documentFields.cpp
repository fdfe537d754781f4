/*
 * Reads and writes the few pieces shared by the documents: the format and version check,
 * two-number points, a finiteness test and a strict boolean test. Each is a single expression over
 * json::value.
 */
#include "nodes/documentFields.h"

#include <cmath>

namespace kelvo::document {

// && stops at the first failed test, so "format" and "version" are only read once the value is
// known to be an object.
bool hasFormat(const json::value& document, std::string_view format, int32_t version) {
  return document.get_type() == json::type::object && document("format").get_type() == json::type::string &&
         document("format").as_string() == format && document("version").as_int() == version;
}

bool readPoint(const json::value& value, vec2& point) {
  if (value.get_type() != json::type::array || value.array().size() != 2) return false;
  point = {value[0].as_float(), value[1].as_float()};
  return true;
}

bool finitePoint(vec2 point) { return std::isfinite(point.x) && std::isfinite(point.y); }

json::value pointValue(vec2 point) {
  return json::value{static_cast<double>(point.x), static_cast<double>(point.y)};
}

bool isTrue(const json::value& value) { return value.get_type() == json::type::boolean && value.as_bool(); }

}  // namespace kelvo::document
