#include "fileIO/fitsFile.h"

#include <cstdlib>
#include <iterator>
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
// Header blocks read before a file is refused: far beyond any real header (28.8 MB of
// cards), so a file without END is not walked to its end.
constexpr uint64_t kMaxHeaderBlocks = 10000;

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

// Header text is printable ASCII; the keyword may be padded with NUL bytes. Anything
// else is binary data, not a header.
bool printableCard(const char* card) {
  for (uint64_t i = 0; i < kCardBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(card[i]);
    if (c >= 0x20 && c <= 0x7e) continue;
    if (c == 0 && i < 8) continue;
    return false;
  }
  return true;
}

// The cards of the header starting at offset into keywords, spending header blocks from
// blocksLeft. Returns the offset after the block holding END.
uint64_t readHeader(const uint8_t* data, uint64_t size, uint64_t offset, const std::string& path,
                    FitsKeywords& keywords, uint64_t& blocksLeft) {
  keywords.clear();
  for (;; offset += kBlockBytes) {
    if (blocksLeft == 0 || size < offset || size - offset < kBlockBytes) {
      throw error_t("invalid FITS header in '%s'", path.c_str());
    }
    --blocksLeft;
    const char* block = reinterpret_cast<const char*>(data + offset);
    for (uint64_t c = 0; c < kBlockBytes / kCardBytes; ++c) {
      const char* card = block + c * kCardBytes;
      if (!printableCard(card)) throw error_t("invalid FITS header in '%s'", path.c_str());
      const std::string_view keyword = cardKeyword(card);
      if (keyword.empty()) continue;
      if (keyword == "END") return offset + kBlockBytes;
      keywords[std::string(keyword)] = cardValue(card);
    }
  }
}

const std::string* keywordText(const FitsKeywords& keywords, const std::string& keyword) {
  const auto it = keywords.find(keyword);
  return it == keywords.end() ? nullptr : &it->second;
}

int32_t keywordInt(const FitsKeywords& keywords, const std::string& keyword) {
  const std::string* value = keywordText(keywords, keyword);
  return value ? fitsLeadingInt(*value) : 0;
}

// Bytes of the data unit the header describes, padded to whole blocks;
// false when they cannot be counted in 64 bits.
bool paddedDataBytes(const FitsKeywords& keywords, uint64_t& bytes) {
  const int32_t naxis = keywordInt(keywords, "NAXIS");
  bytes = 0;
  if (naxis <= 0) return true;
  uint64_t elements = 1;
  for (int32_t axis = 1; axis <= naxis; ++axis) {
    const int32_t length = keywordInt(keywords, "NAXIS" + std::to_string(axis));
    if (length < 0 || __builtin_mul_overflow(elements, static_cast<uint64_t>(length), &elements)) {
      return false;
    }
  }
  const std::string* gcountText = keywordText(keywords, "GCOUNT");
  const int64_t pcount = keywordInt(keywords, "PCOUNT");
  const int64_t gcount = gcountText ? fitsLeadingInt(*gcountText) : 1;
  const uint64_t sampleBytes = static_cast<uint64_t>(std::abs(keywordInt(keywords, "BITPIX"))) / 8;
  if (pcount < 0 || gcount < 0 ||
      __builtin_add_overflow(elements, static_cast<uint64_t>(pcount), &elements) ||
      __builtin_mul_overflow(elements, static_cast<uint64_t>(gcount), &elements) ||
      __builtin_mul_overflow(elements, sampleBytes, &bytes) ||
      __builtin_add_overflow(bytes, kBlockBytes - 1, &bytes)) {
    return false;
  }
  bytes = bytes / kBlockBytes * kBlockBytes;
  return true;
}

bool structuralKeyword(const std::string& keyword) {
  static const char* const names[] = {"SIMPLE", "EXTEND", "BITPIX", "BSCALE", "BZERO",
                                      "BLANK",  "PCOUNT", "GCOUNT", "XTENSION"};
  for (const char* name : names) {
    if (keyword == name) return true;
  }
  return keyword.rfind("NAXIS", 0) == 0;
}

// After a primary header without data (NAXIS = 0): the header of the first IMAGE
// extension with data. keywords (the primary's on entry) become the primary's
// descriptive cards, such as OBJECT and EXPTIME, overridden by the extension's own.
// Returns the extension's data offset.
uint64_t readFirstImageExtension(const uint8_t* data, uint64_t size, uint64_t offset,
                                 const std::string& path, FitsKeywords& keywords,
                                 uint64_t& blocksLeft) {
  std::string otherKind;
  FitsKeywords extension;
  while (offset < size && size - offset >= kBlockBytes) {
    const uint64_t dataOffset = readHeader(data, size, offset, path, extension, blocksLeft);
    const std::string* kindText = keywordText(extension, "XTENSION");
    const std::string kind = kindText ? *kindText : std::string();
    const bool image = lowerAscii(kind) == "image";
    if (image && keywordInt(extension, "NAXIS") != 0) {
      for (auto it = keywords.begin(); it != keywords.end();) {
        it = structuralKeyword(it->first) ? keywords.erase(it) : std::next(it);
      }
      for (auto& [keyword, value] : extension) keywords[keyword] = std::move(value);
      return dataOffset;
    }
    if (!image && otherKind.empty()) otherKind = kind.empty() ? "?" : kind;
    uint64_t bytes = 0;
    if (!paddedDataBytes(extension, bytes) || size - dataOffset < bytes) break;
    offset = dataOffset + bytes;
  }
  if (!otherKind.empty()) {
    throw error_t("unsupported FITS extension '%s' in '%s'", otherKind.c_str(), path.c_str());
  }
  throw error_t("unsupported FITS NAXIS=%d", 0);
}

FitsValues declaredValues(int32_t bitpix, double bscale, double bzero) {
  if (bscale != 1.0) return FitsValues::Stored;
  switch (bitpix) {
    case 8: return bzero == 0.0 || bzero == -128.0 ? FitsValues::Unit : FitsValues::Stored;
    case 16: return bzero == 0.0 || bzero == 32768.0 ? FitsValues::Unit : FitsValues::Stored;
    case 32: return bzero == 0.0 || bzero == 2147483648.0 ? FitsValues::Camera : FitsValues::Stored;
    default: return FitsValues::Stored;
  }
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
  uint64_t blocksLeft = kMaxHeaderBlocks;
  return readHeader(data, size, 0, path, keywords, blocksLeft);
}

FitsInfo parseFitsHeader(const uint8_t* data, uint64_t size, const std::string& path,
                         FitsKeywords& keywords) {
  FitsInfo info;
  uint64_t blocksLeft = kMaxHeaderBlocks;
  info.dataOffset = readHeader(data, size, 0, path, keywords, blocksLeft);
  if (keywordInt(keywords, "NAXIS") == 0) {
    info.dataOffset =
        readFirstImageExtension(data, size, info.dataOffset, path, keywords, blocksLeft);
  }
  auto text = [&](const char* keyword) { return keywordText(keywords, keyword); };
  auto integer = [&](const char* keyword) { return keywordInt(keywords, keyword); };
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
  info.values = declaredValues(info.bitpix, info.bscale, info.bzero);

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

const char* fitsValuesName(FitsValues values) {
  switch (values) {
    case FitsValues::Unit: return "0-1";
    case FitsValues::Camera: return "camera units";
    case FitsValues::Stored: break;
  }
  return "stored";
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
  layout.asStored = info.values != FitsValues::Unit;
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
