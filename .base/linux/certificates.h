#pragma once
// Root certificates from a PEM bundle file (the system's is one of these).
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kelvo {

// Each "CERTIFICATE" block of the file as DER, in file order. A block that does not
// decode to one whole X.509 certificate is skipped; an unreadable file gives none.
std::vector<std::vector<uint8_t>> readCertificateBundle(const std::filesystem::path& file);

}  // namespace kelvo
