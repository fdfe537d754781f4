#include "gpu/storageBands.h"

#include <numeric>

#include "common/error.h"

namespace kelvo {

StorageBands storageBands(uint64_t groupRowBytes, uint32_t totalGroups, uint64_t limit, uint64_t alignment) {
  if (groupRowBytes == 0 || uint64_t(totalGroups) * groupRowBytes <= limit)
    return {totalGroups, uint64_t(totalGroups) * groupRowBytes};
  // Bands of a multiple of `step` rows start on aligned offsets whatever the row length.
  const uint64_t aligned = alignment ? alignment : 1;
  const uint64_t step = aligned / std::gcd(aligned, groupRowBytes);
  const uint64_t groups = limit / groupRowBytes / step * step;
  if (groups == 0) {
    throw error_t("rows of %llu bytes pass the storage-buffer range of %llu bytes",
                  static_cast<unsigned long long>(groupRowBytes * step), static_cast<unsigned long long>(limit));
  }
  return {static_cast<uint32_t>(groups), groups * groupRowBytes};
}

}  // namespace kelvo
