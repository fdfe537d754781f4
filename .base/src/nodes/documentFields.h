#pragma once
// The reading and writing conventions the graph, flow and project documents share:
// a document is recognised by its "format" text and "version" number, and a point
// (a position, a pan) is an array of exactly two numbers. Forgiving as json::value
// is: a text member of another kind reads as "", a number of another kind as 0.
// Free functions without state; any thread.
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "common/vecmath.h"

namespace kelvo::document {

// Whether `document` is an object whose "format" is exactly `format` and whose
// "version" reads as `version` (an int32 or int64 taken as 32 bits, a double
// truncated toward zero).
bool hasFormat(const json::value& document, std::string_view format, int32_t version);

// An array of exactly two elements, each read as a float (0 when not a number);
// false, leaving `point` alone, for anything else.
bool readPoint(const json::value& value, vec2& point);

// Whether both coordinates are finite: a NaN or infinite position or pan counts as
// missing (one would put every view that fits it out of reach).
bool finitePoint(vec2 point);

// The point as an array of two doubles.
json::value pointValue(vec2 point);

// Whether the value is the boolean true (a missing or other member is not).
bool isTrue(const json::value& value);

}  // namespace kelvo::document
