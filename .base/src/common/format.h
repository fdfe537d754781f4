#pragma once
// printf-style formatting into per-thread buffers: a result stays valid until
// the next call of the same function on the same thread; never hand it to another thread.
#include <cstdint>

namespace kelvo {

// Output cut at 4095 characters.
const char* format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A byte count in binary units: "1023 B", "1.00 KB", "1.50 MB", "2.00 GB", "1.00 TB".
const char* format_memsize(uint64_t bytes);

}  // namespace kelvo
