#pragma once
// Digests that tie the stacker's cache files to the bytes the node wrote: the digest
// of a FITS file's bytes, recorded in the BSON document that describes it, and BSON
// documents sealed by a digest of their own bytes. Any change to a file then shows as
// a mismatch, which the caller logs as its "cache ignored" reason. They find damage
// (a disk, a copy, a hand edit), not deliberate forgery. Plain functions and a digest
// object of one owner at a time; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fileBytes.h"
#include "common/json.h"

namespace kelvo {

// The member a sealed document ends with.
inline constexpr const char* kDigestKey = "digest";

// A 64-bit digest of bytes taken piece by piece, fast enough to read a large stack
// once per restore: four lanes, each taking every fourth 8-byte word of 32-byte blocks.
class BytesDigest {
public:
  BytesDigest();
  // The next bytes, in order; the pieces may have any sizes.
  void add(const void* data, size_t size);
  // The digest of all bytes taken.
  uint64_t value() const;

private:
  void absorbBlock(const uint8_t* block);

  uint64_t lanes_[4];
  uint64_t size_ = 0;
  uint8_t pending_[32];  // the start of an incomplete block
  size_t pendingSize_ = 0;
};

// The digest of the bytes in one piece.
uint64_t bytesDigest(const void* data, size_t size);
// The file's digest as 16 lower-case hexadecimal digits. Throws IFile's errors.
std::string fileDigest(const std::string& path);
// Throws error_t "<name> has no digest" when `expected` is empty and "<name> does not
// match its digest" when the bytes' digest is another.
void checkDigest(const void* data, size_t size, const std::string& expected, const char* name);
// The same for a digest already taken.
void checkDigest(uint64_t digest, const std::string& expected, const char* name);

// Appends kDigestKey: the digest of the document's BSON bytes as they are before it.
// The document must be an object without that member.
void sealDocument(json::value& document);
// A sealed document from its BSON bytes: the digest must be the last member and match
// the rest, and the document must give back exactly these bytes. Throws error_t with
// the BSON reader's message, "<name> has no digest" (an older cache) or "<name> does
// not match its digest".
json::value openSealedDocument(const void* data, size_t size, const char* name);
// The same for a file read within limits (the refusal's or "failed to load file"
// message).
json::value readSealedDocument(const std::string& path, const FileLimits& limits, const char* name);

}  // namespace kelvo
