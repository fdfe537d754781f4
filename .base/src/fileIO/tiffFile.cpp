/*
 * Reads and writes TIFF files through libtiff's scanline interface. TiffFile owns one TIFF handle,
 * opened with per-file handlers that log errors under a given name and drop warnings. readTiff
 * checks the tags and refuses images larger than the file could decode to. It reads contiguous or
 * planar rows into packed interleaved samples, inverts MINISWHITE grey, and passes the samples to
 * frameTakeSamples, marking 8-bit data, and 16-bit data with an ICC profile, as display-encoded.
 * writeTiff writes LZW strips to a ReplacingFile's temporary path, asking the source for bands of
 * rows, and commits only after libtiff has flushed; tiffFileIsEncoded applies the read side's
 * encoding rule to a file's header.
 */
#include "fileIO/tiffFile.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/imageLimits.h"
#include "common/replacingFile.h"

namespace kelvo {
namespace {

// LZW, the densest of the common TIFF codecs, decodes at most about 2730 bytes per
// compressed byte (deflate 1032, PackBits 64); beyond 4096 the file is refused.
constexpr uint64_t kDecodedBytesPerFileByte = 4096;

// user is the logName given to TiffFile; when it is null, the error is dropped unlogged. Messages
// longer than 511 characters are cut short.
int logTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  if (user) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    log_file::global().message("tiff '%s': %s: %s", static_cast<const char*>(user),
                               module ? module : "", text);
  }
  return 1;  // handled: the process-wide handlers stay silent
}

int dropTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The profile's length in bytes, or 0 when the tag is absent; the data pointer is fetched only
// because the tag returns both.
uint32_t iccProfileLength(TIFF* tiff) {
  uint32_t count = 0;
  void* data = nullptr;
  return TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) ? count : 0;
}

// 8-bit samples always count as display-encoded, 16-bit ones only with an embedded ICC profile,
// and 32-bit floats never. writeTiff embeds the profile for 8 and 16 bits, so its 16-bit output
// reads back as encoded.
bool encodedSamples(TIFF* tiff, int bits) {
  return bits == 8 || (bits == 16 && iccProfileLength(tiff) != 0);
}

// The open file's size from its descriptor, or 0 when fstat fails.
uint64_t fileSize(TIFF* tiff) {
  struct stat status;
  return ::fstat(TIFFFileno(tiff), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Puts the width samples of one plane into every channels-th sample of row.
void scatterPlane(const uint8_t* samples, uint8_t* row, uint32_t width, int channels, int plane,
                  int sampleBytes) {
  // With three 16-bit channels, the stride is 6 bytes, and plane 1 lands at byte 2 of each pixel.
  const size_t stride = static_cast<size_t>(channels) * sampleBytes;
  uint8_t* out = row + static_cast<size_t>(plane) * sampleBytes;
  for (uint32_t x = 0; x < width; ++x) {
    std::memcpy(out + x * stride, samples + static_cast<size_t>(x) * sampleBytes, sampleBytes);
  }
}

}  // namespace

// logName is kept in the options and read by logTiffError whenever an error occurs, so it must
// outlive the handle; readTiff passes path.c_str(), whose string outlives its TiffFile. Without
// options, nothing is opened.
TiffFile::TiffFile(const std::string& path, const char* mode, const char* logName) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return;
  TIFFOpenOptionsSetErrorHandlerExtR(options, logTiffError, const_cast<char*>(logName));
  TIFFOpenOptionsSetWarningHandlerExtR(options, dropTiffWarning, nullptr);
  tiff_ = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
}

TiffFile::~TiffFile() {
  if (tiff_) TIFFClose(tiff_);
}

// Exchanging leaves the source null, so only one object ever closes the handle.
TiffFile::TiffFile(TiffFile&& other) noexcept : tiff_(std::exchange(other.tiff_, nullptr)) {}

TiffFile& TiffFile::operator=(TiffFile&& other) noexcept {
  if (this != &other) {
    if (tiff_) TIFFClose(tiff_);
    tiff_ = std::exchange(other.tiff_, nullptr);
  }
  return *this;
}

void readTiff(const std::string& path, FrameFile& file) {
  const TiffFile tiff(path, "r", path.c_str());
  if (!tiff) throw error_t("failed to open '%s'", path.c_str());
  TIFF* t = tiff.get();
  uint32_t width = 0, height = 0;
  // Width and length have no default: a missing tag leaves 0, which the size check below refuses.
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  // These initial values stand when a field can't be fetched. bits starts at 1, which the depth
  // check refuses.
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, channels = 1, bits = 1;
  uint16_t planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);

  if (width == 0 || height == 0) throw error_t("invalid TIFF size");
  if (bits != 8 && bits != 16 && bits != 32) throw error_t("unsupported TIFF bit depth %d", bits);
  if (channels != 1 && channels != 3 && channels != 4) {
    throw error_t("unsupported TIFF channels %d", channels);
  }
  if (bits == 32 && sampleFormat != SAMPLEFORMAT_IEEEFP) {
    throw error_t("TIFF 32-bit samples must be float");
  }
  // Signed or half-float samples read as unsigned would be garbage.
  if (bits != 32 && sampleFormat != SAMPLEFORMAT_UINT) {
    throw error_t("unsupported TIFF sample format %d", sampleFormat);
  }
  // Tiled images are refused because only the scanline API is used below.
  if (TIFFIsTiled(t)) throw error_t("tiled TIFF is not supported");
  // JPEG-compressed color is stored as YCbCr; the codec hands out RGB on request.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && channels == 3) {
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  // Palette indices, CMYK, Lab and the like are not grey or RGB values.
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  // One channel must be grey; three or four must be RGB.
  if (channels == 1 ? !grey : photometric != PHOTOMETRIC_RGB) {
    throw error_t("unsupported TIFF photometric %d", photometric);
  }
  // MINISWHITE stores 0 as white, so 8- and 16-bit grey is flipped after reading.
  const bool invert = channels == 1 && photometric == PHOTOMETRIC_MINISWHITE;
  if (invert && bits == 32) throw error_t("TIFF MINISWHITE is not supported for float");

  const int sampleBytes = bits / 8;
  const uint64_t pixelBytes = static_cast<uint64_t>(sampleBytes) * channels;
  // The pixel limit is file bytes times 4096, divided by bytes per pixel: a 1,000,000-byte RGB
  // 16-bit file allows 4,096,000,000 / 6, about 682 million pixels. A failed fstat gives a limit
  // of 0.
  checkImageSize("TIFF", width, height,
                 saturatedProduct(fileSize(t), kDecodedBytesPerFileByte) / pixelBytes);
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) {
    throw error_t("unsupported TIFF planar configuration");
  }
  const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
  const uint64_t scanline = TIFFScanlineSize64(t);
  // A contiguous scanline must hold a full interleaved row, a separate-plane scanline only one
  // plane's samples; a scanline of 0 is refused.
  const uint64_t needed = planar == PLANARCONFIG_CONTIG ? rowBytes : uint64_t(width) * sampleBytes;
  if (scanline < 1 || scanline < needed) throw error_t("invalid TIFF scanline");

  std::vector<uint8_t> samples;
  resizeLarge(samples, rowBytes * height);
  if (planar == PLANARCONFIG_CONTIG) {
    std::vector<uint8_t> buffer;
    // Rows whose scanline is exactly the packed row are decoded in place.
    if (scanline != rowBytes) buffer.resize(scanline);
    for (uint32_t row = 0; row < height; ++row) {
      // Rows are packed without padding, whatever libtiff's scanline holds.
      uint8_t* out = samples.data() + row * rowBytes;
      if (TIFFReadScanline(t, buffer.empty() ? out : buffer.data(), row, 0) < 0) {
        throw error_t("TIFFReadScanline failed");
      }
      // Only the first rowBytes of a longer scanline are kept.
      if (!buffer.empty()) std::memcpy(out, buffer.data(), rowBytes);
    }
  } else {
    // One plane after another: compressed strips decode forward only, so
    // alternating planes row by row would restart every strip for every row.
    std::vector<uint8_t> buffer(scanline);
    for (int plane = 0; plane < channels; ++plane) {
      for (uint32_t row = 0; row < height; ++row) {
        if (TIFFReadScanline(t, buffer.data(), row, static_cast<uint16_t>(plane)) < 0) {
          throw error_t("TIFFReadScanline failed");
        }
        scatterPlane(buffer.data(), samples.data() + row * rowBytes, width, channels, plane,
                     sampleBytes);
      }
    }
  }
  // libtiff hands out 16-bit samples in host order, so 65535 - v flips them in place; memcpy
  // avoids assuming the bytes are aligned for uint16_t. An 8-bit 0 becomes 255.
  if (invert) {
    if (bits == 8) {
      for (uint8_t& v : samples) v = static_cast<uint8_t>(255 - v);
    } else {
      for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, &samples[i], 2);
        v = static_cast<uint16_t>(65535 - v);
        std::memcpy(&samples[i], &v, 2);
      }
    }
  }

  const bool encoded = encodedSamples(t, bits);
  frameTakeSamples(file, std::move(samples), static_cast<int>(width), static_cast<int>(height),
                   channels, bits, encoded);
  log_file::global().message("tiff '%s': %dx%d ch=%d depth=%d %s", path.c_str(), file.width,
                             file.height, channels, bits, encoded ? "srgb" : "linear");
}

void writeTiff(const std::string& path, int width, int height, int channels, int bitDepth,
               const void* pixels, WriteProgress progress, void* user) {
  if (!pixels) throw error_t("invalid TIFF image");
  // Sizes are checked before the first row is asked for.
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels) * static_cast<size_t>(bitDepth / 8);
  writeTiff(path, width, height, channels, bitDepth, packedRows(pixels, rowBytes), progress, user);
}

void writeTiff(const std::string& path, int width, int height, int channels, int bitDepth, const PackedRows& rows,
               WriteProgress progress, void* user) {
  const auto start = std::chrono::steady_clock::now();
  if (width < 1 || height < 1 || !rows) throw error_t("invalid TIFF image");
  if (channels != 1 && channels != 3 && channels != 4) {
    throw error_t("unsupported TIFF channels %d", channels);
  }
  if (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) {
    throw error_t("unsupported TIFF bit depth %d", bitDepth);
  }
  // libtiff writes to the temporary path, and the file at path is replaced only by commit.
  ReplacingFile file(path);
  if (!file) throw writeFailure(path, file.error());
  {
    // The inner block closes the TIFF handle before commit, so the temporary file is complete when
    // it replaces path. path.c_str() names the file in logged errors.
    const TiffFile tiff(file.temporaryPath(), "w", path.c_str());
    if (!tiff) throw writeFailure(path, errno);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bitDepth));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                 static_cast<uint16_t>(bitDepth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 static_cast<uint16_t>(channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_LZW));
    // A request of 0 lets libtiff choose the rows per strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const std::vector<uint8_t>& profile = systemSrgbProfile();
    // Float output gets no profile, so it reads back as linear (see encodedSamples).
    if (bitDepth != 32 && !profile.empty()) {
      TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    }

    const size_t rowBytes = static_cast<size_t>(width) * channels * (bitDepth / 8);
    // libtiff may change the row it is given: each goes through a copy of its own.
    std::vector<uint8_t> scanline(rowBytes);
    // For 8-bit RGB 4000 pixels wide, rows are 12,000 bytes, and a band is 349 rows (4 MiB /
    // 12,000, rounded down).
    const size_t bandRows = packedBandRows(rowBytes);
    for (size_t first = 0; first < static_cast<size_t>(height); first += bandRows) {
      const size_t count = std::min(bandRows, static_cast<size_t>(height) - first);
      const uint8_t* band = rows(first, count);
      for (size_t i = 0; i < count; ++i) {
        const size_t row = first + i;
        std::memcpy(scanline.data(), band + i * rowBytes, rowBytes);
        if (TIFFWriteScanline(t, scanline.data(), static_cast<uint32_t>(row), 0) < 0) {
          throw writeFailure(path, errno);
        }
        // Progress is rows written over height, reaching 1 at the last row.
        reportProgress(progress, user, static_cast<float>(row + 1) / height);
      }
    }
    // The directory and the last strip are written here; a failure would
    // otherwise pass unseen inside TIFFClose.
    if (!TIFFFlush(t)) throw writeFailure(path, errno);
  }
  // The replacement happens only here, after the handle is closed; any earlier throw leaves path
  // untouched.
  if (file.commit() != ReplacingFile::kReplaced) throw writeFailure(path, file.error());
  log_file_written(path.c_str(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

bool tiffFileIsEncoded(const std::string& path) {
  // No log name is given, so errors while probing are dropped; a file that fails to open counts as
  // not encoded.
  const TiffFile tiff(path, "r", nullptr);
  if (!tiff) return false;
  uint16_t bits = 0;
  // A missing depth tag reads as libtiff's default of 1, which counts as not encoded.
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  return encodedSamples(tiff.get(), bits);
}

}  // namespace kelvo
