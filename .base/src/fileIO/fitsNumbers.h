#pragma once
// Number parsing of FITS card values: leading-number reads that never throw.
// Any thread.
#include <cstdint>
#include <string>

namespace kelvo {

// Leading integer of text; 0 when it starts with no number. Values beyond the
// 32-bit range saturate, so an absurd size stays absurd instead of wrapping.
int32_t fitsLeadingInt(const std::string& text);

// Leading floating-point number of text, Fortran "D" exponent included (1.5D-03).
// value receives the conversion's result (0 when no number); returns true when at
// least one character was consumed.
bool fitsLeadingDouble(const std::string& text, double& value);

}  // namespace kelvo
