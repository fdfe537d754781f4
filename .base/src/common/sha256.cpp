/*
 * Computes SHA-256 digests through OpenSSL's EVP interface as lower-case hex. The file variant
 * reads in one-mebibyte blocks, checks the cancel flag before each block, and reports failures as
 * an empty result with errorText set; the memory variant hashes in one call and throws.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/uniqueFile.h"

namespace kelvo {

namespace {
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Two digits per byte, so a 32-byte SHA-256 digest gives 64 characters; pair's third byte holds
// the terminator snprintf writes.
std::string hexDigits(const unsigned char* digest, unsigned int length) {
  std::string hex;
  hex.reserve(length * 2);
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}
}  // namespace

std::string sha256HexFile(const std::string& path, std::string& errorText,
                          const std::atomic<bool>* cancel) {
  // The "e" mode flag asks glibc to open the file close-on-exec.
  UniqueFile file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    errorText = "cannot open downloaded file";
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    errorText = "SHA-256 init failed";
    return {};
  }
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    if (cancel && cancel->load()) {
      errorText = "cancelled";
      return {};
    }
    const size_t count = std::fread(block.data(), 1, block.size(), file.get());
    if (std::ferror(file.get())) {
      errorText = "cannot read downloaded file";
      return {};
    }
    if (count > 0 && EVP_DigestUpdate(context.get(), block.data(), count) != 1) {
      errorText = "SHA-256 update failed";
      return {};
    }
    // A short read means end of file, since read errors returned above; a file whose size is an
    // exact multiple of the block size ends with one extra empty read.
    if (count < block.size()) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
    errorText = "SHA-256 final failed";
    return {};
  }
  return hexDigits(digest, digestLength);
}

std::string sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, size, digest, &digestLength, EVP_sha256(), nullptr) != 1) throw error_t("SHA-256 failed");
  return hexDigits(digest, digestLength);
}

}  // namespace kelvo
