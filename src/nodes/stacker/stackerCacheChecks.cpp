#include "nodes/stacker/stackerCacheChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/error.h"
#include "fileIO/fitsFile.h"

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

bool finiteBigEndianFloat(const uint8_t* sample) {
  const unsigned exponent = ((sample[0] & 0x7fu) << 1) | (sample[1] >> 7);
  return exponent != 0xffu;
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
}

void checkCachedFitsLayout(const FitsInfo& info, int width, int height, bool greyAllowed, const char* what) {
  if (info.bitpix != -32 || info.bscale != 1.0 || info.bzero != 0.0)
    throw error_t("cached %s sample format does not match", what);
  if (!(info.channels == 3 || (greyAllowed && info.channels == 1)))
    throw error_t("cached %s plane count does not match", what);
  if ((width > 0 && info.width != width) || (height > 0 && info.height != height))
    throw error_t("cached %s size does not match", what);
}

void checkStackFile(const std::string& path, int width, int height, bool greyAllowed) {
  const FitsMappedFile fits = openFits(path);
  checkCachedFitsLayout(fits.info, width, height, greyAllowed, "stack");
  const uint8_t* data = fits.pixelData();
  for (uint64_t at = 0; at + 4 <= fits.info.dataBytes; at += 4) {
    if (!finiteBigEndianFloat(data + at)) throw error_t("cached stack is not finite");
  }
}

void checkMasterPixels(const std::vector<float>& pixels) {
  if (!std::all_of(pixels.begin(), pixels.end(), [](float v) { return std::isfinite(v); }))
    throw error_t("cached calibration master is not finite");
}

}  // namespace kelvo
