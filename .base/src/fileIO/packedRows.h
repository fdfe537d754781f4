#pragma once
// Packed sample rows for the PNG, JPEG and TIFF writers: a source the writer asks for
// bands of rows, top to bottom, so a caller that makes the samples a band at a time
// (the export's GPU conversion) never holds the whole image on the host.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo {

// Rows [first, first + count) of packed samples, each rowBytes long, one after the
// other; the pointer stays valid until the next call.
using PackedRows = std::function<const uint8_t*(size_t first, size_t count)>;

// The writers ask for about this many bytes of rows at a time.
constexpr size_t kPackedBandBytes = size_t(4) << 20;

// Rows per band for rows of rowBytes: at least one.
inline size_t packedBandRows(size_t rowBytes) { return std::max<size_t>(1, kPackedBandBytes / std::max<size_t>(rowBytes, 1)); }

// The rows of a whole image already in memory.
inline PackedRows packedRows(const void* pixels, size_t rowBytes) {
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  return [bytes, rowBytes](size_t first, size_t) { return bytes + first * rowBytes; };
}

}  // namespace kelvo
