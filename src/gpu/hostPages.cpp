/*
 * Advises huge pages only over the whole 2 MiB pages inside the range, doing nothing when none
 * fits.
 */
#include "gpu/hostPages.h"

#include <sys/mman.h>

namespace kelvo {

void adviseHugePages(void* address, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uint64_t kHugePage = 2u << 20;
  const auto begin = reinterpret_cast<uintptr_t>(address);
  // For example, a start at 1 MiB with 5 MiB gives first 2 MiB and end 6 MiB.
  const uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t end = (begin + bytes) / kHugePage * kHugePage;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)address;
  (void)bytes;
#endif
}

}  // namespace kelvo
