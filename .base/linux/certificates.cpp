/*
 * Reads a system PEM bundle of trusted roots into a list of DER-encoded certificates.
 * systemRootCertificates tries a fixed list of bundle paths in order, reads only the first that is
 * a regular file, and logs how many certificates it held or warns when none exists.
 * readCertificateBundle scans the text for BEGIN/END marker pairs, decodes each body from base64
 * with OpenSSL and keeps it only if it parses as exactly one X.509 certificate. Blocks that fail
 * to decode or parse are skipped without being reported.
 */
#include "certificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/platform.h"

namespace kelvo {
namespace {

// Where distributions keep the bundle of trusted roots; the first that exists is read.
constexpr std::array<const char*, 4> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",              // openSUSE
    "/etc/ssl/cert.pem",                   // Alpine
};

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

struct EncodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Base64 with line breaks; empty on any fault.
std::vector<uint8_t> decodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, EncodeContextFree> context(EVP_ENCODE_CTX_new());
  // The OpenSSL decoder takes an int length, so text longer than INT_MAX is refused outright.
  if (!context || text.size() > size_t(std::numeric_limits<int>::max())) return {};
  EVP_DecodeInit(context.get());
  // Every 4 base64 characters give at most 3 bytes, and the extra 3 cover a partial final group,
  // e.g. 10 characters reserve 9 bytes; line breaks only make this larger than needed.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  int written = 0;
  int tail = 0;
  // Both steps must succeed; the final call writes any remaining bytes after those the update
  // wrote, and both counts size the result.
  if (EVP_DecodeUpdate(context.get(), bytes.data(), &written,
                       reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) < 0 ||
      EVP_DecodeFinal(context.get(), bytes.data() + written, &tail) < 0)
    return {};
  bytes.resize(size_t(written + tail));
  return bytes;
}

// True when the bytes are exactly one DER certificate.
bool isCertificate(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means trailing
  // bytes and the block is rejected.
  const std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, long(der.size())));
  return certificate && cursor == der.data() + der.size();
}

}  // namespace

std::vector<std::vector<uint8_t>> readCertificateBundle(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as empty text and yields no certificates.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> certificates;
  size_t at = 0;
  for (;;) {
    const size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) break;
    const size_t body = begin + kBegin.size();
    const size_t end = text.find(kEnd, body);
    // With no END marker left, the rest of the file is ignored, even later BEGIN markers.
    if (end == std::string::npos) break;
    // A block without its end marker is dropped; the next block still counts.
    const size_t next = text.find(kBegin, body);
    if (next < end) {
      at = next;
      continue;
    }
    at = end + kEnd.size();
    const std::string_view encoded(text.data() + body, end - body);
    std::vector<uint8_t> der = decodeBase64(encoded);
    // An empty result stands for both a decoding fault and an empty body.
    if (!der.empty() && isCertificate(der)) certificates.push_back(std::move(der));
  }
  return certificates;
}

std::vector<std::vector<uint8_t>> systemRootCertificates() {
  for (const char* bundle : kSystemBundles) {
    std::error_code ec;
    // The error_code overload keeps a lookup failure from throwing; such a path is simply skipped.
    if (!std::filesystem::is_regular_file(bundle, ec)) continue;
    std::vector<std::vector<uint8_t>> certificates = readCertificateBundle(bundle);
    log_file::global().message("[platform] %zu root certificates from %s", certificates.size(), bundle);
    return certificates;
  }
  log_file::global().warning("[platform] no system certificate bundle found");
  return {};
}

}  // namespace kelvo
