// kelvo-raw: the RAW decoder. Opens a camera RAW file with LibRaw in a process of its
// own and writes what the program reads of it to standard output as one record
// (fileIO/rawRecord.h); LibRaw's and the size check's refusals travel in the record.
// A file that makes LibRaw fail in memory ends only this process.
//
//   kelvo-raw size PATH     the sizes and the camera's description
//   kelvo-raw mosaic PATH   the same and the unpacked mosaic
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "fileIO/rawFile.h"
#include "fileIO/rawRecord.h"

namespace {

bool writeAll(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool size = argc == 3 && std::strcmp(argv[1], "size") == 0;
  const bool mosaic = argc == 3 && std::strcmp(argv[1], "mosaic") == 0;
  if (!size && !mosaic) {
    std::fprintf(stderr, "usage: kelvo-raw size|mosaic PATH\n");
    return 2;
  }
  bool written = false;
  try {
    kelvo::decodeRawFile(argv[2], mosaic, [&](const kelvo::RawRecord& record, const uint16_t* samples, uint64_t count) {
      const std::vector<uint8_t> head = kelvo::encodeRawRecordHead(record, count);
      written = writeAll(head.data(), head.size()) && writeAll(samples, count * sizeof(uint16_t));
    });
  } catch (const kelvo::error_t& e) {
    kelvo::RawRecord refused;
    refused.error = e.what();
    const std::vector<uint8_t> bytes = kelvo::encodeRawRecord(refused);
    written = writeAll(bytes.data(), bytes.size());
  }
  return written ? 0 : 1;
}
