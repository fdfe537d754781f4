#pragma once
// UTF-8 one code point at a time: walking text to measure and draw it, writing code
// points, and repairing text from outside (a damaged file's bytes) before it goes
// where only valid UTF-8 is taken. Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// False when index is at or past the end. Otherwise decodes the code point at index
// and moves index past it. A byte that does not start a well-formed sequence (a stray
// continuation byte, a truncated, overlong or surrogate sequence, a value above
// U+10FFFF) gives U+FFFD and advances exactly one byte, so decoding resumes at the
// next byte.
bool utf8Next(std::string_view text, size_t& index, uint32_t& codePoint);

// Appends the code point's UTF-8 sequence (1 to 4 bytes; the caller passes a valid
// code point).
void appendUtf8(std::string& out, uint32_t codePoint);

// The text with every byte that does not start a well-formed sequence replaced by
// U+FFFD, as utf8Next reads it; valid text comes back unchanged.
std::string validUtf8(std::string_view text);

}  // namespace kelvo
