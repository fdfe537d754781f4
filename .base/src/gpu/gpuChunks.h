#pragma once
// Chunked submission: the learned chunk size a caller keeps between calls, and the
// rule that adapts it after each chunk.
#include <cstdint>

namespace kelvo {

// Chunk size in work-group rows (0 and 1 both mean 1) and the target seconds per
// chunk. Callers start at 8 rows and 0.25 s and pass the same record to every call.
struct GpuChunkState {
  uint32_t rows = 8;
  double targetSeconds = 0.25;
};

// The next chunk size after a chunk of `rows` rows took `seconds`, when the chunk size
// was `size` and `remaining` rows were left before it. A chunk cut short by the end
// (size above the rows that remained) keeps the size; a chunk of 1 ms or less doubles
// it; otherwise it follows the target, by a factor held between 0.5 and 2.
uint32_t adaptChunkRows(uint32_t size, uint32_t rows, uint32_t remaining, double seconds,
                        double targetSeconds);

}  // namespace kelvo
