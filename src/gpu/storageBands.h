#pragma once
// Bands of work-group rows over a storage buffer of image rows, for a pass whose buffer
// may be longer than the device lets one binding see. Each band is bound on its own
// (ComputeDispatch::readBands): band b covers work-group rows [b x groups, (b + 1) x
// groups) and bytes [b x bytes, (b + 1) x bytes) of the buffer, so every band starts at
// an offset the device can bind and no binding passes its storage-buffer range. The
// shader finds its row within the band as (row mod 16 x groups).
#include <cstdint>

namespace kelvo {

struct StorageBands {
  uint32_t groups = 0;  // rows of work groups per band
  uint64_t bytes = 0;   // bytes per band
};

// groupRowBytes: the buffer's bytes for one row of work groups (16 image rows);
// totalGroups: rows of work groups of the pass; limit: the storage-buffer range;
// alignment: the offset alignment (a power of two). One band over all rows when they
// fit limit. Throws error_t "rows of %llu bytes pass the storage-buffer range of %llu
// bytes" when not even one aligned band of whole work-group rows fits.
StorageBands storageBands(uint64_t groupRowBytes, uint32_t totalGroups, uint64_t limit, uint64_t alignment);

}  // namespace kelvo
