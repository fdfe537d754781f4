#include "fileIO/fitsFile.h"

#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/fitsNumbers.h"
#include "fileIO/frameFile.h"

namespace kelvo {

namespace {

constexpr uint64_t kBlockBytes = 2880;
constexpr uint64_t kCardBytes = 80;

std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view cardKeyword(const char* card) {
  std::string_view keyword(card, 8);
  const size_t first = keyword.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  keyword.remove_prefix(first);
  const size_t last = keyword.find_last_not_of(std::string_view(" \0", 2));
  if (last == std::string_view::npos) return {};
  return keyword.substr(0, last + 1);
}

// Bytes 11-80 of a card with "=" in byte 9: a quoted string's content (a doubled
// quote ends it), else the text before the comment.
std::string cardValue(const char* card) {
  if (card[8] != '=') return {};
  std::string_view text = trimBlanks(std::string_view(card + 10, 70));
  if (!text.empty() && text.front() == '\'') {
    const size_t close = text.find('\'', 1);
    if (close != std::string_view::npos) return std::string(trimBlanks(text.substr(1, close - 1)));
  }
  return std::string(trimBlanks(text.substr(0, text.find('/'))));
}

std::string bayerName(const std::string& value) {
  std::string_view text = trimBlanks(value);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    text = trimBlanks(text.substr(1, text.size() - 2));
  }
  return lowerAscii(std::string(text));
}

}  // namespace

uint64_t parseFitsCards(const uint8_t* data, uint64_t size, const std::string& path,
                        FitsKeywords& keywords) {
  keywords.clear();
  for (uint64_t offset = 0;; offset += kBlockBytes) {
    if (size < offset || size - offset < kBlockBytes) {
      throw error_t("invalid FITS header in '%s'", path.c_str());
    }
    const char* block = reinterpret_cast<const char*>(data + offset);
    for (uint64_t c = 0; c < kBlockBytes / kCardBytes; ++c) {
      const char* card = block + c * kCardBytes;
      const std::string_view keyword = cardKeyword(card);
      if (keyword.empty()) continue;
      if (keyword == "END") return offset + kBlockBytes;
      keywords[std::string(keyword)] = cardValue(card);
    }
  }
}

FitsInfo parseFitsHeader(const uint8_t* data, uint64_t size, const std::string& path,
                         FitsKeywords& keywords) {
  FitsInfo info;
  info.dataOffset = parseFitsCards(data, size, path, keywords);
  auto text = [&](const char* keyword) -> const std::string* {
    const auto it = keywords.find(keyword);
    return it == keywords.end() ? nullptr : &it->second;
  };
  auto integer = [&](const char* keyword) {
    const std::string* value = text(keyword);
    return value ? fitsLeadingInt(*value) : 0;
  };
  const int32_t naxis = integer("NAXIS");
  const int32_t naxis3 = integer("NAXIS3");
  info.bitpix = integer("BITPIX");
  info.width = integer("NAXIS1");
  info.height = integer("NAXIS2");
  if (const std::string* value = text("BZERO")) fitsLeadingDouble(*value, info.bzero);
  if (const std::string* value = text("BSCALE")) fitsLeadingDouble(*value, info.bscale);
  const std::string* bayerValue = text("BAYERPAT");
  const std::string bayer = bayerValue ? bayerName(*bayerValue) : std::string();

  if (naxis != 2 && naxis != 3) throw error_t("unsupported FITS NAXIS=%d", naxis);
  if (info.width < 1 || info.height < 1) throw error_t("invalid FITS size");
  fillAstrometry(keywords, info.width, info.height, info.astrometry);
  info.channels = 1;
  if (naxis == 3) {
    if (naxis3 != 3) throw error_t("unsupported FITS NAXIS3=%d", naxis3);
    info.channels = 3;
  }
  switch (info.bitpix) {
    case 8: info.bytesPerSample = 1; break;
    case 16: info.bytesPerSample = 2; break;
    case 32:
    case -32: info.bytesPerSample = 4; break;
    case -64: throw error_t("FITS BITPIX=-64 is not supported on GPU path");
    default: throw error_t("unsupported FITS BITPIX=%d", info.bitpix);
  }
  // At most 2^31 x 2^31 x 3 x 4 bytes: more than 64 bits can hold, and more than any
  // file, so an overflow is a truncated file.
  uint64_t dataBytes = 0;
  const bool overflow =
      __builtin_mul_overflow(static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height),
                             &dataBytes) ||
      __builtin_mul_overflow(dataBytes, static_cast<uint64_t>(info.channels * info.bytesPerSample),
                             &dataBytes);
  if (overflow || size - info.dataOffset < dataBytes) {
    throw error_t("FITS data is truncated in '%s'", path.c_str());
  }
  info.dataBytes = dataBytes;

  info.isWide = info.bitpix != 8 && info.bitpix != 16;
  info.bits = info.bitpix == 8 ? 8 : info.bitpix == 16 ? 16 : 32;
  info.unsigned16 = info.bitpix == 16 && info.bzero == 32768.0 && info.bscale == 1.0;

  if (naxis == 2 && !bayer.empty()) {
    const BayerPattern* match = findBayerPattern(bayer);
    if (!match) {
      log_file::global().error("fits '%s': unsupported BAYERPAT '%s'", path.c_str(), bayer.c_str());
    } else if (info.bitpix == 8 || info.bitpix == 16) {
      // Float and 32-bit integer mosaics are read as plain grey data.
      info.cfa = true;
      info.phaseX = match->phaseX;
      info.phaseY = match->phaseY;
      info.pattern = match->name;
    }
  }
  // ROWORDER, written by some programs, settles what the rows and BAYERPAT mean.
  // Without it the rows are bottom-up and BAYERPAT names the pattern from the first
  // stored row on. 'TOP-DOWN': rows and BAYERPAT are those of the top-down image.
  // 'BOTTOM-UP': rows are bottom-up but BAYERPAT names the top-down image's pattern,
  // so the phase of the stored rows is the other row parity when the height is even.
  info.bottomUp = true;
  if (const std::string* value = text("ROWORDER"); value && !value->empty()) {
    const std::string order = lowerAscii(*value);
    if (order == "top-down") {
      info.bottomUp = false;
    } else if (order == "bottom-up") {
      if (info.cfa && info.height % 2 == 0) info.phaseY = 1 - info.phaseY;
    } else {
      log_file::global().warning("fits '%s': unsupported ROWORDER '%s'", path.c_str(), value->c_str());
    }
  }
  log_file::global().message("fits '%s': %dx%d ch=%d BITPIX=%d BSCALE=%g BZERO=%g%s%s",
                             path.c_str(), info.width, info.height, info.channels, info.bitpix,
                             info.bscale, info.bzero, info.cfa ? " bayer " : "",
                             info.cfa ? info.pattern.c_str() : "");
  return info;
}

FitsSampleLayout fitsSampleLayout(const FitsInfo& info) {
  FitsSampleLayout layout;
  layout.bitpix = info.bitpix;
  layout.width = info.width;
  layout.height = info.height;
  layout.channels = info.channels;
  layout.bytesPerSample = info.bytesPerSample;
  layout.bscale = info.bscale;
  layout.bzero = info.bzero;
  layout.isWide = info.isWide;
  layout.bits = info.bits;
  layout.unsigned16 = info.unsigned16;
  layout.cfa = info.cfa;
  layout.bottomUp = info.bottomUp;
  layout.dataBytes = info.dataBytes;
  return layout;
}

FitsMappedFile openFits(const std::string& path) {
  FitsMappedFile fits;
  fits.file = IFile(path);
  FitsKeywords keywords;
  fits.info = parseFitsHeader(fits.file.data(), fits.file.size(), path, keywords);
  return fits;
}

}  // namespace kelvo
