#include "nodes/stacker/stackerCacheChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/error.h"
#include "fileIO/fitsFile.h"
#include "nodes/stacker/stackerCacheDigest.h"

namespace kelvo {

namespace {

// A real match maps one frame of the set onto another of the same optics: its area
// scale lies far inside these bounds, and the register refuses mirror images.
constexpr double kMinAreaScale = 0.25;
constexpr double kMaxAreaScale = 4.0;

void checkTransform(int index, const mat3& t, int width, int height) {
  const float* m = t.m;
  if (m[2] != 0 || m[5] != 0 || m[8] != 1) throw error_t("frame %d transform is not affine", index);
  const double det = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[3]) * m[1];
  if (!(det >= kMinAreaScale && det <= kMaxAreaScale)) throw error_t("frame %d transform is degenerate", index);
  if (width <= 0 || height <= 0) return;
  // The frame's corners on the reference grid (FITS 1-based pixel edges) must cover
  // some of the canvas.
  const double right = width + 0.5, top = height + 0.5;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const double x : {0.5, right}) {
    for (const double y : {0.5, top}) {
      const double u = m[0] * x + m[3] * y + m[6], v = m[1] * x + m[4] * y + m[7];
      minX = std::min(minX, u);
      maxX = std::max(maxX, u);
      minY = std::min(minY, v);
      maxY = std::max(maxY, v);
    }
  }
  if (!(maxX > 0.5 && minX < right && maxY > 0.5 && minY < top))
    throw error_t("frame %d transform moves it off the canvas", index);
}

// Biased exponents of big-endian float samples: 2^40 (about 1.1e12, the most a frame's
// level reaches) and that of infinities and NaN.
constexpr uint32_t kLevelExponent = 127 + 40;
constexpr uint32_t kNonFinite = 0xff;
static_assert(kMaxFrameLevel < 1.1e12f);

// Whether any big-endian float sample has a biased exponent of `limit` or more. Reads
// two samples as one little-endian word: the low bytes of each half hold its sign,
// exponent and mantissa top, and adding 256 - limit to each exponent carries into
// bit 8 of its half exactly when it reaches the limit.
bool anyExponentFrom(const uint8_t* data, uint64_t bytes, uint32_t limit) {
  constexpr uint64_t kHalves = 0x0000000100000001ull;
  const uint64_t bias = (256 - limit) * kHalves;
  uint64_t found = 0;
  uint64_t at = 0;
  for (; at + 8 <= bytes; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    const uint64_t exponents = ((word & (0x7f * kHalves)) << 1) | ((word >> 15) & kHalves);
    found |= (exponents + bias) & (0x100 * kHalves);
  }
  if (at + 4 <= bytes) {
    const uint32_t exponent = ((data[at] & 0x7fu) << 1) | (data[at + 1] >> 7);
    if (exponent >= limit) found = 1;
  }
  return found != 0;
}

// Whether the reference record is what registration leaves: a measured frame that
// maps onto itself.
void checkReference(const RegistrationFile& file) {
  if (file.reference < 0 || static_cast<size_t>(file.reference) >= file.records.size()) return;
  const FrameRecord& r = file.records[static_cast<size_t>(file.reference)];
  if (r.loadFailed || !r.detect) throw error_t("reference frame %d was not measured", file.reference);
  const FrameStackingState& s = r.state;
  if (s.rawComputed && (!s.rawOk || !std::equal(std::begin(s.rawTransform.m), std::end(s.rawTransform.m),
                                                std::begin(mat3::identity().m))))
    throw error_t("reference frame %d is not matched onto itself", file.reference);
}

}  // namespace

void registeredFrameSize(const std::vector<FrameAstrometry>& astrometry, int reference, int& width, int& height) {
  width = height = 0;
  if (reference < 0 || static_cast<size_t>(reference) >= astrometry.size()) return;
  const WCSModel& wcs = astrometry[static_cast<size_t>(reference)].wcs;
  if (wcs.width > 0 && wcs.height > 0) {
    width = wcs.width;
    height = wcs.height;
  }
}

void checkRegistration(const RegistrationFile& file, int width, int height) {
  const size_t records = file.records.size();
  const bool serFile = file.files.size() == 1;
  const bool counted = file.frameCount >= 0 && records == static_cast<size_t>(file.frameCount);
  if (!counted || (!serFile && file.files.size() != records))
    throw error_t("%zu records for %d frames in %zu files", records, file.frameCount, file.files.size());
  for (const FrameRecord& record : file.records) {
    const FrameStackingState& s = record.state;
    if (!s.rawComputed) continue;
    if (s.rawRef != file.reference) throw error_t("frame %d was matched against another reference", record.index);
    if (s.rawOk) checkTransform(record.index, s.rawTransform, width, height);
  }
  checkReference(file);
}

void checkCachedFitsLayout(const FitsInfo& info, int width, int height, bool greyAllowed, const char* what) {
  if (info.bitpix != -32 || info.bscale != 1.0 || info.bzero != 0.0)
    throw error_t("cached %s sample format does not match", what);
  if (!(info.channels == 3 || (greyAllowed && info.channels == 1)))
    throw error_t("cached %s plane count does not match", what);
  if ((width > 0 && info.width != width) || (height > 0 && info.height != height))
    throw error_t("cached %s size does not match", what);
}

void checkStackFile(const std::string& path, int width, int height, bool greyAllowed, const std::string& digest) {
  const FitsMappedFile fits = openFits(path);
  checkCachedFitsLayout(fits.info, width, height, greyAllowed, "stack");
  // One pass over the file, in pieces that stay in the cache between the two reads.
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  const uint8_t* file = fits.file.data();
  const uint64_t start = fits.info.dataOffset, end = start + fits.info.dataBytes;
  BytesDigest bytes;
  bytes.add(file, start);
  for (uint64_t at = start; at < end; at += kPiece) {
    const uint64_t size = std::min(kPiece, end - at);
    if (anyExponentFrom(file + at, size, kLevelExponent)) {
      if (anyExponentFrom(file + at, size, kNonFinite)) throw error_t("cached stack is not finite");
      throw error_t("cached stack holds values no frame gives");
    }
    bytes.add(file + at, size);
  }
  bytes.add(file + end, fits.file.size() - end);
  checkDigest(bytes.value(), digest, "stack.fit");
}

void checkMasterPixels(const std::vector<float>& pixels) {
  // One pass for a sound master; NaN, a pixel no frame gave a value, fails the level
  // test too and is let through here.
  const auto sound = [](float v) { return std::abs(v) <= kMaxFrameLevel || std::isnan(v); };
  if (std::all_of(pixels.begin(), pixels.end(), sound)) return;
  if (std::any_of(pixels.begin(), pixels.end(), [](float v) { return std::isinf(v); }))
    throw error_t("cached calibration master is not finite");
  throw error_t("cached calibration master holds values no frame gives");
}

}  // namespace kelvo
