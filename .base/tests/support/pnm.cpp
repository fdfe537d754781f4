/*
 * Parses binary PGM and PPM bytes into a Pnm. It also gets dcraw's raw output as a Pnm by running
 * dcraw and parsing what it writes.
 */
#include "pnm.h"

#include <atomic>
#include <cctype>
#include <limits>

#include "common/error.h"
#include "process.h"

namespace kelvo::test {
namespace {

// The next header number, skipping white space and comments.
int headerNumber(const std::string& bytes, size_t& at) {
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
      ++at;
    } else {
      break;
    }
  }
  int value = 0, digits = 0;
  // At most nine digits are read, so the value cannot overflow int (999999999 fits).
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && digits < 9) {
    value = value * 10 + (bytes[at++] - '0');
    ++digits;
  }
  // Also thrown at the end of the bytes, where no digit follows.
  if (digits == 0) throw error_t("pnm header is malformed");
  return value;
}

}  // namespace

uint16_t Pnm::value(size_t i) const {
  if (maxval <= 255) return samples[i];
  // Two bytes per sample, high byte first: the bytes 0x01 0x02 give 258.
  return static_cast<uint16_t>(samples[2 * i] << 8 | samples[2 * i + 1]);
}

Pnm parsePnm(const std::string& bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
    throw error_t("not a binary pnm");
  }
  Pnm pnm;
  pnm.channels = bytes[1] == '6' ? 3 : 1;
  size_t at = 2;
  pnm.width = headerNumber(bytes, at);
  pnm.height = headerNumber(bytes, at);
  pnm.maxval = headerNumber(bytes, at);
  ++at;  // the one white-space byte before the samples
  if (pnm.width < 1 || pnm.height < 1 || pnm.maxval < 1 || pnm.maxval > 65535) {
    throw error_t("pnm header is malformed");
  }
  // For example, a 2 x 2 P6 with maxval 65535 needs 2 x 2 x 3 x 2 = 24 bytes; any bytes after them
  // are ignored.
  const size_t count = static_cast<size_t>(pnm.width) * pnm.height * pnm.channels * (pnm.maxval > 255 ? 2 : 1);
  if (bytes.size() < at + count) throw error_t("pnm is truncated");
  pnm.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  return pnm;
}

Pnm dcrawDocumentMode(const std::filesystem::path& raw) {
  const std::atomic<bool> never{false};
  // The cancel flag is never set, so the call waits for dcraw to finish.
  const ProcessResult result = runCaptured("/usr/bin/dcraw", {"-D", "-4", "-c", raw.string()}, {}, never,
                                           {std::numeric_limits<size_t>::max(), false});
  if (result.exitCode != 0) throw error_t("dcraw failed on %s", raw.c_str());
  return parsePnm(result.output);
}

}  // namespace kelvo::test
