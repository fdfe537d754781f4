#include "fileIO/valueScale.h"

#include <cmath>
#include <cstring>

#include "analyzers/unitRange.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fileIO/frameFile.h"

namespace kelvo {

namespace {

constexpr uint64_t kRowsRead = 64;

// Counts the finite values and those beyond the unit rule's bounds.
struct Tally {
  uint64_t finite = 0;
  uint64_t beyond = 0;

  void add(float v) {
    if (!std::isfinite(v)) return;
    ++finite;
    beyond += v < UnitRange::kLowest || v > UnitRange::kHighest ? 1 : 0;
  }
  ValueScale scale() const {
    if (finite == 0) return ValueScale::Unknown;
    return beyond * 10 > finite ? ValueScale::Camera : ValueScale::Unit;
  }
};

// Calls read(row) for up to kRowsRead of `rows` rows, spread evenly from the first.
template <typename Read>
void forSpreadRows(uint64_t rows, Read&& read) {
  const uint64_t picked = rows < kRowsRead ? rows : kRowsRead;
  for (uint64_t i = 0; i < picked; ++i) read(i * rows / picked);
}

}  // namespace

ValueScale fitsValueScale(const FitsInfo& info, const uint8_t* data) {
  // What the header declares needs no look at the data; scaled integers are judged as float.
  if (info.values == FitsValues::Unit) return ValueScale::Unit;
  if (info.values == FitsValues::Camera) return ValueScale::Camera;
  const uint64_t width = static_cast<uint64_t>(info.width);
  Tally tally;
  forSpreadRows(static_cast<uint64_t>(info.height) * static_cast<uint64_t>(info.channels), [&](uint64_t row) {
    const uint64_t step = static_cast<uint64_t>(info.bytesPerSample);
    const uint8_t* p = data + row * width * step;
    for (uint64_t x = 0; x < width; ++x, p += step) tally.add(fitsSampleValue(info, p));
  });
  return tally.scale();
}

ValueScale frameValueScale(const FrameFile& file) {
  if (file.bitDepth == 8 || file.bitDepth == 16) return ValueScale::Unit;
  // Float samples as stored, or RGBA pixels; alpha is no value of the frame.
  const bool pixels = file.bitDepth == 0;
  const uint64_t channels = pixels ? 4 : static_cast<uint64_t>(file.channels);
  const bool alpha = channels == 2 || channels == 4;
  const uint64_t rowLength = static_cast<uint64_t>(file.width) * channels;
  const uint64_t values = rowLength * static_cast<uint64_t>(file.height);
  if (pixels ? file.pixels.size() < values : file.samples.size() < values * 4) return ValueScale::Unknown;
  Tally tally;
  forSpreadRows(static_cast<uint64_t>(file.height), [&](uint64_t row) {
    for (uint64_t i = 0; i < rowLength; ++i) {
      if (alpha && i % channels == channels - 1) continue;
      const uint64_t at = row * rowLength + i;
      float v;
      if (pixels) {
        v = file.pixels[at];
      } else {
        std::memcpy(&v, file.samples.data() + at * 4, 4);
      }
      tally.add(v);
    }
  });
  return tally.scale();
}

std::string valueScaleText(ValueScale scale) {
  switch (scale) {
    case ValueScale::Unit: return "values in 0-1";
    case ValueScale::Camera: return "values in camera units";
    case ValueScale::Unknown: break;
  }
  return "values of no scale";
}

}  // namespace kelvo
