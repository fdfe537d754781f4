/*
 * Writes 32-bit float FITS files: buildHeader formats the 80-byte cards padded to whole 2880-byte
 * blocks, and the core writeFits turns rows from a FitsRows source into big-endian planes. Every
 * overload ends in that core writeFits. The core emits each plane bottom row first, swapping a
 * piece of rows at a time into one reused buffer, and writes through a ReplacingFile that is
 * committed only after the data and its zero padding are all written. imageRows adapts a GPU Image
 * into a FitsRows source, and isGreyImage lets writeFitsCompact choose one plane instead of three.
 */
#include "fileIO/fitsWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/replacingFile.h"
#include "gpu/image.h"

namespace kelvo {

namespace {

// The FITS block: 36 cards of 80 bytes; the header and the data are each padded to a multiple of
// it.
constexpr size_t kBlockBytes = 2880;
// Target size of the swap buffer, 4 MiB; for a 6000-pixel row (24000 bytes) that is 174 rows per
// piece.
constexpr size_t kPieceBytes = 4u << 20;

// "KEYWORD = " and the value right-aligned in 20 characters, padded to 80.
void addCard(std::string& header, const char* keyword, const std::string& value) {
  char card[81];
  // The keyword is padded or cut to 8 characters and the value ends at column 30; a value longer
  // than 20 characters widens the card, and the resize below pads it to 80 bytes.
  std::snprintf(card, sizeof card, "%-8.8s= %20s", keyword, value.c_str());
  std::string text(card);
  text.resize(80, ' ');
  header += text;
}

void addCard(std::string& header, const char* keyword, double value) {
  // Fifteen significant digits; the standard wants the exponent letter in upper case.
  char number[40];
  // Small numbers switch to exponent form: 1e-7 prints as "1E-07", 0.000123 as "0.000123".
  std::snprintf(number, sizeof number, "%.15G", value);
  addCard(header, keyword, std::string(number));
}

// A string card: the text quoted from byte 11 on (quotes doubled, blanks for anything
// that is not printable ASCII), cut to fit the card.
void addStringCard(std::string& header, const char* keyword, const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // The cap keeps the card at 80 bytes or fewer: 10 bytes of "KEYWORD= ", at most 68 quoted
    // characters and the closing quote make 79.
    if (quoted.size() >= 68) break;
    // A UTF-8 byte fails this test whether char is signed or unsigned, so each byte of a multibyte
    // character becomes one blank.
    const bool printable = c >= 0x20 && c <= 0x7e;
    quoted += printable ? c : ' ';
    if (c == '\'') quoted += '\'';
  }
  if (quoted.size() > 68) quoted.resize(67);  // a doubled quote is dropped whole, not halved
  quoted += "'";
  char card[81];
  std::snprintf(card, sizeof card, "%-8.8s= %s", keyword, quoted.c_str());
  std::string line(card);
  line.resize(80, ' ');
  header += line;
}

std::string buildHeader(int width, int height, int planes, const FrameAstrometry& astrometry) {
  std::string header;
  // SIMPLE, BITPIX, NAXIS and the NAXISn cards come first and in this order; BITPIX -32 marks IEEE
  // single-precision floats.
  addCard(header, "SIMPLE", "T");
  addCard(header, "BITPIX", "-32");
  addCard(header, "NAXIS", planes == 1 ? "2" : "3");
  addCard(header, "NAXIS1", std::to_string(width));
  addCard(header, "NAXIS2", std::to_string(height));
  if (planes != 1) addCard(header, "NAXIS3", std::to_string(planes));
  if (!astrometry.object.empty()) addStringCard(header, "OBJECT", astrometry.object);
  if (!astrometry.dateObs.empty()) addStringCard(header, "DATE-OBS", astrometry.dateObs);
  if (astrometry.hasExposure) addCard(header, "EXPTIME", astrometry.exposureSec);
  if (astrometry.frameCount > 0) addCard(header, "NCOMBINE", astrometry.frameCount);
  if (astrometry.hasSubExposure && astrometry.subExposureSec > 0) {
    addCard(header, "SUBEXP", astrometry.subExposureSec);
  }
  const SkyFieldHint& hint = astrometry.hint;
  if (hint.hasRaDec) {
    // The hint's RA is in hours and the card takes degrees: 5.5 h is written as 82.5.
    addCard(header, "RA", hint.raHours * 15.0);
    addCard(header, "DEC", hint.decDeg);
  }
  if (hint.hasOptics) {
    addCard(header, "FOCALLEN", hint.focalLengthMm);
    addCard(header, "XPIXSZ", hint.pixelSizeUm);
  }
  // The rows go out bottom-up, so the WCS goes with them.
  WCSModel wcs = astrometry.wcs;
  wcs.flipVertical(height);
  // Only when the model's ok flag is set are the CTYPE, CRVAL, CRPIX and CD cards written;
  // otherwise the file carries no WCS.
  if (wcs.ok) {
    addCard(header, "CTYPE1", "'RA---TAN'");
    addCard(header, "CTYPE2", "'DEC--TAN'");
    addCard(header, "CRVAL1", wcs.crval1);
    addCard(header, "CRVAL2", wcs.crval2);
    addCard(header, "CRPIX1", wcs.crpix1);
    addCard(header, "CRPIX2", wcs.crpix2);
    addCard(header, "CD1_1", wcs.cd11);
    addCard(header, "CD1_2", wcs.cd12);
    addCard(header, "CD2_1", wcs.cd21);
    addCard(header, "CD2_2", wcs.cd22);
  }
  std::string end = "END";
  end.resize(80, ' ');
  header += end;
  // Rounds up to whole blocks: 14 cards (1120 bytes) become 2880 bytes, 37 cards (2960 bytes)
  // become 5760.
  header.resize((header.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, ' ');
  return header;
}

// The message naming the file, followed by the cause when the errno is known.
error_t failure(const char* format, const std::string& path, int cause) {
  error_t error(format, path.c_str());
  // With a cause such as ENOSPC, strerror's text is appended: "failed to finish FITS x: No space
  // left on device".
  if (cause == 0) return error;
  return error_t("%s: %s", error.what(), std::strerror(cause));
}

uint32_t bigEndianBits(float value) {
  uint32_t bits;
  // memcpy takes the float's bit pattern without type punning; the swap turns a little-endian
  // host's bytes into FITS's big-endian order.
  std::memcpy(&bits, &value, 4);
  return __builtin_bswap32(bits);
}

}  // namespace

void writeFits(const std::string& path, int width, int height, const std::vector<float>& pixels,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    throw error_t("invalid FITS pixels");
  }
  writeFits(path, width, height, 4, pixels.data(), astrometry, progress, user);
}

void writeFits(const std::string& path, int width, int height, int channels, const float* pixels,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user) {
  if (!pixels) throw error_t("invalid FITS pixels");
  // Negative sizes are clamped to 0 so the product cannot wrap; the overload called below rejects
  // them.
  const size_t rowFloats = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(channels, 0));
  // The whole frame is already in memory, so count is ignored and the pointer is simply the start
  // of row first.
  const FitsRows rows = [&](size_t first, size_t) { return pixels + first * rowFloats; };
  // One channel gives one plane; 3 or 4 give three, with alpha never read. Other counts are
  // rejected by the callee.
  writeFits(path, width, height, channels, channels == 1 ? 1 : 3, rows, astrometry, progress, user);
}

void writeFits(const std::string& path, int width, int height, int channels, int planeCount, const FitsRows& source,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3 && channels != 4) ||
      (planeCount != 1 && planeCount != 3) || planeCount > channels) {
    throw error_t("invalid FITS pixels");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // std::filesystem throws filesystem_error when a folder cannot be created, before any file is
  // opened.
  if (!parent.empty()) std::filesystem::create_directories(parent);

  const size_t planes = static_cast<size_t>(planeCount);
  const std::string header = buildHeader(width, height, static_cast<int>(planes), astrometry);

  // Planes red, green, blue (or the one grey plane), each from the last image row to
  // the first.
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  // Swapped a piece at a time into one reused buffer: no second copy of the frame.
  const size_t stride = static_cast<size_t>(channels);
  // At least one row, so a row wider than 4 MiB still goes out one row per piece.
  const size_t rowsPerPiece = std::max<size_t>(1, kPieceBytes / (w * sizeof(uint32_t)));
  std::vector<uint32_t> piece(rowsPerPiece * w);
  // Rows counted across planes: three planes of 4000 rows make 12000.
  const size_t rows = planes * h;
  const size_t total = rows * w * sizeof(uint32_t);
  ReplacingFile replacing(path);
  std::FILE* file = replacing.stream();
  if (!file) throw failure("failed to write FITS %s", path, replacing.error());
  // good records the first failed write; the loop and the padding are skipped from then on.
  bool good = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // Progress: each row counts 0.7 when swapped and 0.3 when written.
  const auto report = [&](size_t swapped, size_t written) {
    // After 100 of 1000 rows swapped and none written, the fraction is 0.07.
    reportProgress(progress, user, static_cast<float>((0.7 * swapped + 0.3 * written) / static_cast<double>(rows)));
  };
  // Each plane from its last image row up; a piece may span the end of one plane and
  // the start of the next, each part swapped from a band of rows of its own.
  for (size_t row = 0; good && row < rows;) {
    const size_t count = std::min(rowsPerPiece, rows - row);
    for (size_t k = 0; k < count;) {
      // c is the plane and done the rows of it already emitted. Tracing h = 1000, 174 rows per
      // piece, row 870: the first part is plane 0's image rows 0 to 129, emitted 129 down to 0;
      // the second is plane 1's rows 956 to 999, emitted 999 down to 956.
      const size_t c = (row + k) / h;
      const size_t done = (row + k) % h;
      const size_t part = std::min(count - k, h - done);
      const size_t top = h - done - part;
      // One source call per part, since the band's pointer is valid only until the next call.
      const float* band = source(top, part);
      for (size_t j = 0; j < part; ++j, ++k) {
        // Row part-1-j of the band is the bottom-most not yet emitted; adding c selects the
        // plane's channel inside each pixel of stride floats.
        const float* src = band + (part - 1 - j) * w * stride + c;
        uint32_t* dst = piece.data() + k * w;
        for (size_t x = 0; x < w; ++x) dst[x] = bigEndianBits(src[x * stride]);
        report(row + k + 1, row);
      }
    }
    good = std::fwrite(piece.data(), sizeof(uint32_t), count * w, file) == count * w;
    row += count;
    report(row, row);
  }
  // Zero padding to the next block: 12,000,000 data bytes leave 1920 over a multiple of 2880, so
  // 960 zeros; the outer modulo gives 0, not 2880, for an exact multiple.
  const size_t fill = (kBlockBytes - total % kBlockBytes) % kBlockBytes;
  const std::vector<uint8_t> zeros(fill, 0);
  if (good && fill > 0) good = std::fwrite(zeros.data(), 1, fill, file) == fill;
  // Dropped uncommitted, the temporary goes and the file at path stays as it was.
  if (!good) throw failure("failed to finish FITS %s", path, errno);
  switch (replacing.commit()) {
    case ReplacingFile::kReplaced: break;
    case ReplacingFile::kWriteFailed: throw failure("failed to finish FITS %s", path, replacing.error());
    case ReplacingFile::kRenameFailed: throw failure("failed to replace FITS %s", path, replacing.error());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log_file_written(path.c_str(), seconds);
}

FitsRows imageRows(Image& image) {
  // One float per pixel for R32_SFLOAT, four for any other format.
  const size_t rowFloats = static_cast<size_t>(image.width()) * (image.format() == VK_FORMAT_R32_SFLOAT ? 1 : 4);
  // Shared so every copy of the returned function uses one buffer; the image is captured by
  // reference and must outlive the function.
  auto band = std::make_shared<std::vector<float>>();
  return [&image, rowFloats, band](size_t first, size_t count) {
    // The buffer only grows; a growth may move it, which is why an earlier pointer goes stale.
    if (band->size() < count * rowFloats) band->resize(count * rowFloats);
    image.readbackRows(static_cast<int>(first), static_cast<int>(count), band->data());
    return static_cast<const float*>(band->data());
  };
}

void writeFits(const std::string& path, Image& image, const FrameAstrometry& astrometry) {
  if (image.format() != VK_FORMAT_R32G32B32A32_SFLOAT) throw error_t("invalid FITS pixels");
  writeFits(path, image.width(), image.height(), 4, 3, imageRows(image), astrometry, nullptr, nullptr);
}

void writeFitsCompact(const std::string& path, Image& image, const FrameAstrometry& astrometry) {
  if (image.format() != VK_FORMAT_R32G32B32A32_SFLOAT) throw error_t("invalid FITS pixels");
  const FitsRows rows = imageRows(image);
  // isGreyImage reads every row back once, then writeFits reads them again.
  const int planes = isGreyImage(image.width(), image.height(), 4, rows) ? 1 : 3;
  writeFits(path, image.width(), image.height(), 4, planes, rows, astrometry, nullptr, nullptr);
}

bool isGreyImage(int width, int height, int channels, const FitsRows& rows) {
  if (channels < 3) return true;
  // Bands of 16 MiB: a 6000-pixel RGBA row is 96000 bytes, so 174 rows per read.
  constexpr size_t kBandBytes = 16u << 20;
  const size_t rowFloats = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t bandRows = std::max<size_t>(1, kBandBytes / (rowFloats * sizeof(float)));
  for (size_t first = 0; first < static_cast<size_t>(height); first += bandRows) {
    const size_t count = std::min(bandRows, static_cast<size_t>(height) - first);
    const float* pixels = rows(first, count);
    for (size_t i = 0; i < count * rowFloats; i += static_cast<size_t>(channels)) {
      // Bitwise, not ==: 0.0 and -0.0 count as different and two NaNs with the same bits as equal,
      // so the one-plane file reads back with the same bits. Alpha is never compared.
      if (std::memcmp(&pixels[i], &pixels[i + 1], sizeof(float)) != 0 ||
          std::memcmp(&pixels[i], &pixels[i + 2], sizeof(float)) != 0) {
        // The first colored pixel ends the scan; later bands are not read.
        return false;
      }
    }
  }
  return true;
}

}  // namespace kelvo
