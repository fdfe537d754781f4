/*
 * Passes madvise hints over raw address ranges: huge-page advice for the aligned 2 MiB pages
 * inside a range, and populate-for-write for every page it touches.
 */
#include "common/largeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kelvo {

void adviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  // The start rounds up and the end rounds down to 2 MiB, so a 3 MiB range at 1 MiB advises only
  // [2 MiB, 4 MiB).
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void populatePages(void* data, size_t bytes) {
  if (!data || bytes == 0) return;
  // madvise takes whole pages: from the page holding the first byte.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = first & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(begin), first + bytes - begin, MADV_POPULATE_WRITE);
}

}  // namespace kelvo
