/*
 * Serialises a RawRecord to a flat byte stream and reads it back. The order is the magic, the
 * error text, thirteen 32-bit words (the three flags last), the colours, make and model texts, a
 * 64-bit sample count, then the samples. Reader consumes that same order from a RawRecordSource
 * and turns any inconsistency into one error. encodeRawRecordHead lets the samples follow
 * separately. decodeRawRecord adapts a memory buffer into a source. Words are copied as they sit
 * in memory, so writer and reader must share a byte order.
 */
#include "fileIO/rawRecord.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/imageLimits.h"

namespace kelvo {
namespace {

constexpr char kMagic[8] = {'K', 'R', 'A', 'W', 'R', 'E', 'C', '1'};
// Longer texts than LibRaw's own fields hold are cut when written.
constexpr size_t kLongestText = 1024;

class Writer {
public:
  void word(uint32_t value) { bytes(&value, sizeof value); }
  void text(const std::string& value) {
    // Text is cut at kLongestText, the same limit Reader::text enforces, so anything written can
    // be read back.
    const size_t n = std::min(value.size(), kLongestText);
    word(uint32_t(n));
    bytes(value.data(), n);
  }
  void bytes(const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), at, at + size);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

private:
  std::vector<uint8_t> out_;
};

class Reader {
public:
  explicit Reader(const RawRecordSource& source) : source_(source) {}
  uint32_t word() {
    uint32_t value = 0;
    bytes(&value, sizeof value);
    return value;
  }
  bool flag() {
    const uint32_t value = word();
    // Only 0 or 1 is accepted; any other word means the stream is not a record.
    if (value > 1) malformed();
    return value == 1;
  }
  std::string text() {
    const uint32_t n = word();
    // The length is checked before the string is allocated, so a corrupt length cannot request a
    // huge buffer.
    if (n > kLongestText) malformed();
    std::string value(n, '\0');
    bytes(value.data(), n);
    return value;
  }
  void bytes(void* out, size_t size) {
    for (size_t done = 0; done < size;) {
      // A source may return fewer bytes than asked, so this loops until the request is filled. A 0
      // before then means the stream was cut short.
      const size_t n = source_(static_cast<uint8_t*>(out) + done, size - done);
      if (n == 0) malformed();
      done += n;
    }
  }
  bool atEnd() {
    uint8_t more = 0;
    // One byte is read as a probe; any byte found means data follows the record.
    return source_(&more, 1) == 0;
  }
  [[noreturn]] static void malformed() { throw error_t("RAW decoder output is malformed"); }

private:
  const RawRecordSource& source_;
};

}  // namespace

std::vector<uint8_t> encodeRawRecord(const RawRecord& record) {
  // The head carries the true sample count. The samples' bytes follow in memory order, as
  // readRawRecord expects.
  std::vector<uint8_t> bytes = encodeRawRecordHead(record, record.samples.size());
  const auto* samples = reinterpret_cast<const uint8_t*>(record.samples.data());
  bytes.insert(bytes.end(), samples, samples + record.samples.size() * sizeof(uint16_t));
  return bytes;
}

std::vector<uint8_t> encodeRawRecordHead(const RawRecord& record, uint64_t sampleCount) {
  Writer out;
  out.bytes(kMagic, sizeof kMagic);
  out.text(record.error);
  for (const uint32_t value : {record.rawWidth, record.rawHeight, record.stride, record.top, record.left, record.width,
                               record.height, record.black, record.bits, record.filters, uint32_t(record.foveon),
                               uint32_t(record.xtrans), uint32_t(record.floatingPoint)})
    out.word(value);
  out.text(record.colors);
  out.text(record.make);
  out.text(record.model);
  out.bytes(&sampleCount, sizeof sampleCount);
  return out.take();
}

RawRecord readRawRecord(const RawRecordSource& source) {
  Reader in(source);
  char magic[sizeof kMagic];
  in.bytes(magic, sizeof magic);
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) Reader::malformed();
  RawRecord record;
  record.error = in.text();
  // The order must match encodeRawRecordHead. The three flags are read separately so flag() can
  // reject values other than 0 and 1.
  for (uint32_t* value : {&record.rawWidth, &record.rawHeight, &record.stride, &record.top, &record.left,
                          &record.width, &record.height, &record.black, &record.bits, &record.filters})
    *value = in.word();
  record.foveon = in.flag();
  record.xtrans = in.flag();
  record.floatingPoint = in.flag();
  record.colors = in.text();
  record.make = in.text();
  record.model = in.text();
  uint64_t count = 0;
  in.bytes(&count, sizeof count);
  if (count != 0) {
    // The count is validated before resize, so a forged count cannot force a large allocation. It
    // must equal rawHeight * stride in 64 bits (for example 4000 * 6048 = 24,192,000) and stay
    // within kMaxImagePixels.
    if (count != uint64_t(record.rawHeight) * record.stride || count > kMaxImagePixels) Reader::malformed();
    record.samples.resize(size_t(count));
    in.bytes(record.samples.data(), size_t(count) * sizeof(uint16_t));
  }
  if (!in.atEnd()) Reader::malformed();
  return record;
}

RawRecord decodeRawRecord(const uint8_t* data, size_t size) {
  size_t at = 0;
  return readRawRecord([&](void* into, size_t wanted) {
    // at grows only by n, which is at most size - at, so the subtraction never wraps. At the end
    // the source returns 0.
    const size_t n = std::min(wanted, size - at);
    if (n) std::memcpy(into, data + at, n);
    at += n;
    return n;
  });
}

}  // namespace kelvo
