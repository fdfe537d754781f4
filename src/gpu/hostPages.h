#pragma once
// Fresh mappings of large allocations on the host: where device memory is host memory,
// the first write into a new image or buffer pays a page fault per 4 KiB page, a large
// share of a whole load. Asking for huge pages over the mapping's whole 2 MiB pages
// makes that one fault per 2 MiB. Advice only: any failure leaves the mapping as it
// was. Any thread.
#include <cstdint>

namespace kelvo {

// Advises huge pages for the 2 MiB pages wholly inside [address, address + bytes).
void adviseHugePages(void* address, uint64_t bytes);

}  // namespace kelvo
