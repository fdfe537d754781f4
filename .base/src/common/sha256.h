#pragma once
// SHA-256 of a whole file (verification of downloads) or of bytes in memory.
#include <atomic>
#include <cstddef>
#include <string>

namespace kelvo {

// 64 lower-case hex digits, or "" with errorText set ("cannot open downloaded file",
// "cannot read downloaded file", "cancelled", "SHA-256 ... failed"). Never throws for file or digest failures.
std::string sha256HexFile(const std::string& path, std::string& errorText,
                          const std::atomic<bool>* cancel = nullptr);

// 64 lower-case hex digits; throws error_t "SHA-256 failed" when the digest cannot be made.
std::string sha256Hex(const void* data, size_t size);

}  // namespace kelvo
