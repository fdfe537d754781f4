#pragma once
// Walking UTF-8 text one code point at a time, for measuring and drawing text.
// Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo::ui {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// False when index is at or past the end. Otherwise decodes the code point at index
// and moves index past it. A byte that does not start a well-formed sequence (a stray
// continuation byte, a truncated, overlong or surrogate sequence, a value above
// U+10FFFF) gives U+FFFD and advances exactly one byte, so decoding resumes at the
// next byte.
bool utf8Next(std::string_view text, size_t& index, uint32_t& codePoint);

}  // namespace kelvo::ui
