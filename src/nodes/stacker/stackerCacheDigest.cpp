/*
 * Computes a 64-bit digest of bytes fed in pieces, and uses it to seal and check cache documents
 * and files. BytesDigest keeps whole 32-byte blocks going into four lanes and buffers the rest.
 * value() folds the buffered tail, the total length and the lanes through a mixing finish without
 * changing the state, so add() may go on afterwards. sealDocument stores the digest of a document
 * under kDigestKey. openSealedDocument wants that key last, rejects any other byte encoding, and
 * digests the other members exactly as sealDocument did.
 */
#include "nodes/stacker/stackerCacheDigest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/ifile.h"
#include "common/jsonFile.h"
#include "nodes/stacker/stackerJson.h"

namespace kelvo {

namespace {

// Odd constants with well-spread bits: multiplying by one is a bijection of 64-bit
// words, so a lane never forgets a changed word.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kMixA = 0xbf58476d1ce4e5b9ull;
constexpr uint64_t kMixB = 0x94d049bb133111ebull;

constexpr uint64_t rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// A fixed lane with a changed word always gives a changed result, since both the multiply by odd
// kMixA and the rotate and multiply by odd kGolden are bijections.
constexpr uint64_t absorb(uint64_t lane, uint64_t word) { return rotate(lane + word * kMixA, 29) * kGolden; }

// A bijective finish that spreads every input bit over the whole word.
constexpr uint64_t spread(uint64_t x) {
  x ^= x >> 30;
  x *= kMixA;
  x ^= x >> 27;
  x *= kMixB;
  return x ^ (x >> 31);
}

// memcpy reads unaligned bytes without undefined behaviour; the word is in host byte order.
uint64_t word(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

}  // namespace

BytesDigest::BytesDigest() : lanes_{kGolden, kMixA, kMixB, ~kGolden}, pending_{} {}

void BytesDigest::absorbBlock(const uint8_t* block) {
  // Four independent lanes keep the multipliers busy.
  for (size_t k = 0; k < 4; ++k) lanes_[k] = absorb(lanes_[k], word(block + 8 * k));
}

// Whole blocks go straight to the lanes and only a tail is copied. For example, with 20 bytes
// pending, adding 50 tops the buffer up, absorbs it, absorbs one more 32-byte block from the input
// and keeps the last 6 bytes pending.
void BytesDigest::add(const void* data, size_t size) {
  // An empty range may come without storage (an empty vector's data() is null).
  if (size == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_ += size;
  if (pendingSize_ > 0) {
    const size_t take = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, bytes, take);
    pendingSize_ += take;
    bytes += take;
    size -= take;
    // The buffer is still not full, so nothing is absorbed and the input is used up.
    if (pendingSize_ < sizeof pending_) return;
    absorbBlock(pending_);
    pendingSize_ = 0;
  }
  for (; size >= 32; bytes += 32, size -= 32) absorbBlock(bytes);
  if (size > 0) std::memcpy(pending_, bytes, size);
  pendingSize_ = size;
}

// Works on a copy of the lanes, so the state stays as it was and more bytes may follow. With 13
// bytes pending, the first 8 go into lane 0 and the other 5, zero-padded, become `last`.
uint64_t BytesDigest::value() const {
  uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  size_t at = 0;
  for (size_t k = 0; at + 8 <= pendingSize_; at += 8, ++k) lanes[k] = absorb(lanes[k], word(pending_ + at));
  uint64_t last = 0;
  if (pendingSize_ > at) std::memcpy(&last, pending_ + at, pendingSize_ - at);
  // Mixing in the length first keeps ranges that differ only by trailing zero bytes apart, which
  // zero padding of `last` alone would not.
  uint64_t digest = spread(size_ ^ kMixB);
  for (const uint64_t lane : lanes) digest = spread(digest ^ lane);
  return spread(digest ^ absorb(kGolden, last));
}

uint64_t bytesDigest(const void* data, size_t size) {
  BytesDigest digest;
  digest.add(data, size);
  return digest.value();
}

std::string fileDigest(const std::string& path) {
  const IFile file(path);
  return hashText(bytesDigest(file.data(), file.size()));
}

// A record without a digest is refused outright, not compared.
void checkDigest(uint64_t digest, const std::string& expected, const char* name) {
  if (expected.empty()) throw error_t("%s has no digest", name);
  if (hashText(digest) != expected) throw error_t("%s does not match its digest", name);
}

void checkDigest(const void* data, size_t size, const std::string& expected, const char* name) {
  checkDigest(bytesDigest(data, size), expected, name);
}

void sealDocument(json::value& document) {
  const std::vector<uint8_t> bytes = document.to_bytes();
  document(kDigestKey) = hashText(bytesDigest(bytes.data(), bytes.size()));
}

// Three tests in order: the digest must be the last member and a string; the bytes must be exactly
// what the parsed document encodes to; and the other members must digest to that string.
json::value openSealedDocument(const void* data, size_t size, const char* name) {
  json::value document;
  std::string error;
  if (!json::value::bson_reader::parse_data(data, size, document, &error)) throw error_t("%s", error.c_str());
  const json::value::members_t& members = document.object();
  if (members.empty() || members.back().first != kDigestKey || members.back().second.get_type() != json::type::string)
    throw error_t("%s has no digest", name);
  // Bytes that read the same but differ (another encoding, trailing bytes) are a change too.
  const std::vector<uint8_t> whole = document.to_bytes();
  if (whole.size() != size || std::memcmp(whole.data(), data, size) != 0)
    throw error_t("%s does not match its digest", name);
  json::value sealed(json::type::object);
  // Members are copied in stored order, because the encoded bytes, and so the digest, depend on
  // it.
  for (size_t i = 0; i + 1 < members.size(); ++i) sealed(members[i].first) = members[i].second;
  const std::vector<uint8_t> bytes = sealed.to_bytes();
  checkDigest(bytes.data(), bytes.size(), members.back().second.as_string(), name);
  return document;
}

json::value readSealedDocument(const std::string& path, const FileLimits& limits, const char* name) {
  std::vector<char> bytes;
  std::string error;
  if (!readDocumentBytes(path, limits, bytes, &error)) throw error_t("%s", error.c_str());
  return openSealedDocument(bytes.data(), bytes.size(), name);
}

}  // namespace kelvo
