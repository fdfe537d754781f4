#pragma once
// The one 64-bit mixing step behind every content hash (nodes, frames, caches).
// A hash of 0 means "no content"; mixing never yields 0.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvo {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// One step: h starts from the offset basis when 0; (h ^ v) * prime, or 1 when that is 0.
inline constexpr uint64_t hashMix(uint64_t h, uint64_t v) {
  if (h == 0) h = kFnvOffsetBasis;
  const uint64_t mixed = (h ^ v) * kFnvPrime;
  return mixed == 0 ? 1 : mixed;
}

// Values are fed as unsigned 32-bit words.
inline constexpr uint64_t hashMixWord(uint64_t h, uint32_t word) { return hashMix(h, word); }

inline uint64_t hashMixFloat(uint64_t h, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return hashMix(h, bits);
}

// A 64-bit hash: its low word, then its high word.
inline constexpr uint64_t hashMixHash(uint64_t h, uint64_t hash) {
  return hashMix(hashMix(h, hash & 0xffffffffu), hash >> 32);
}

// Byte by byte, each byte as an unsigned value.
inline constexpr uint64_t hashMixBytes(uint64_t h, std::string_view bytes) {
  for (char c : bytes) h = hashMix(h, static_cast<unsigned char>(c));
  return h;
}

}  // namespace kelvo
