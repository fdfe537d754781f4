#include "fileIO/fitsReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo {

namespace {

// Big-endian sample of type T at p, exact: integers as int32, floats as float.
template <typename T>
auto rawSample(const uint8_t* p);

template <>
auto rawSample<uint8_t>(const uint8_t* p) {
  return static_cast<int32_t>(p[0]);
}

template <>
auto rawSample<int16_t>(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])));
}

template <>
auto rawSample<int32_t>(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  return static_cast<int32_t>(__builtin_bswap32(bits));
}

template <>
auto rawSample<float>(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  bits = __builtin_bswap32(bits);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// How one sample becomes a pixel value.
struct Scaling {
  double scale;    // BSCALE
  double zero;     // BZERO
  float maximum;   // 255 or 65535 for normalised data
};

// Unsigned16 and Normalised: declared 0-1. Stored: the physical values as they come.
enum class Mode { Unsigned16, Stored, Normalised };

template <typename T, Mode mode>
float pixelValue(const uint8_t* p, const Scaling& s) {
  if constexpr (mode == Mode::Unsigned16) {
    return (static_cast<float>(rawSample<int16_t>(p)) + 32768.0f) / 65535.0f;
  } else {
    // In double and rounded once: a 32-bit sample or its sum with BZERO needs more
    // digits than a float holds (unsigned 32-bit data sit 2^31 above their samples).
    float value = static_cast<float>(static_cast<double>(rawSample<T>(p)) * s.scale + s.zero);
    if constexpr (mode == Mode::Normalised) {
      value = std::floor(value + 0.5f);
      value = std::min(std::max(value, 0.0f), s.maximum);
      value /= s.maximum;
    }
    return value;
  }
}

// One plane into channel c of the RGBA pixels (all of them for grey), rows reversed
// when the file stores them bottom-up.
template <typename T, Mode mode>
void decodePlane(const uint8_t* plane, const Scaling& s, int channel, bool grey, FrameFile& file) {
  const size_t width = static_cast<size_t>(file.width);
  const size_t rowBytes = width * sizeof(T);
  for (int32_t row = 0; row < file.height; ++row) {
    const uint8_t* src = plane + static_cast<size_t>(row) * rowBytes;
    float* dst = framePixel(file, 0, file.bottomUp ? file.height - 1 - row : row);
    if (grey) {
      for (size_t x = 0; x < width; ++x) storeGray(dst + x * 4, pixelValue<T, mode>(src + x * sizeof(T), s));
    } else {
      for (size_t x = 0; x < width; ++x) dst[x * 4 + channel] = pixelValue<T, mode>(src + x * sizeof(T), s);
    }
  }
}

template <typename T, Mode mode>
void decodeAll(const FitsInfo& info, const uint8_t* data, const Scaling& s, FrameFile& file) {
  const size_t planeBytes =
      static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * sizeof(T);
  if (info.channels == 1) {
    decodePlane<T, mode>(data, s, 0, true, file);
    return;
  }
  for (int c = 0; c < 3; ++c) decodePlane<T, mode>(data + c * planeBytes, s, c, false, file);
  const size_t count = static_cast<size_t>(info.width) * static_cast<size_t>(info.height);
  for (size_t i = 0; i < count; ++i) file.pixels[i * 4 + 3] = 1.0f;
}

// The luminance readFits's pixels give, (r + g + b) / 3 in single precision, plane by
// plane: the first plane stores, the next ones add, and the last one divides.
template <typename T, Mode mode>
void addLuminancePlane(const FitsInfo& info, const uint8_t* plane, const Scaling& s, bool first, bool last,
                       std::vector<float>& luminance) {
  const size_t width = static_cast<size_t>(info.width);
  for (int32_t row = 0; row < info.height; ++row) {
    const uint8_t* src = plane + static_cast<size_t>(row) * width * sizeof(T);
    float* dst = luminance.data() + static_cast<size_t>(info.bottomUp ? info.height - 1 - row : row) * width;
    for (size_t x = 0; x < width; ++x) {
      const float v = pixelValue<T, mode>(src + x * sizeof(T), s);
      if (info.channels == 1) {
        dst[x] = (v + v + v) / 3;
      } else {
        float sum = first ? v : dst[x] + v;
        dst[x] = last ? sum / 3 : sum;
      }
    }
  }
}

template <typename T, Mode mode>
void decodeLuminance(const FitsInfo& info, const uint8_t* data, const Scaling& s, std::vector<float>& luminance) {
  const size_t planeBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * sizeof(T);
  const int planes = info.channels == 1 ? 1 : 3;
  for (int c = 0; c < planes; ++c) {
    addLuminancePlane<T, mode>(info, data + c * planeBytes, s, c == 0, c == planes - 1, luminance);
  }
}

Scaling scalingOf(const FitsInfo& info) {
  return {info.bscale, info.bzero, info.bitpix == 8 ? 255.0f : 65535.0f};
}

// Calls run.template operator()<T, mode>() for the file's sample type and decoding.
template <typename Run>
decltype(auto) withDecoding(const FitsInfo& info, Run&& run) {
  const bool unit = info.values == FitsValues::Unit;
  switch (info.bitpix) {
    case 8:
      if (unit) return run.template operator()<uint8_t, Mode::Normalised>();
      return run.template operator()<uint8_t, Mode::Stored>();
    case 16:
      if (info.unsigned16) return run.template operator()<int16_t, Mode::Unsigned16>();
      if (unit) return run.template operator()<int16_t, Mode::Normalised>();
      return run.template operator()<int16_t, Mode::Stored>();
    case 32: return run.template operator()<int32_t, Mode::Stored>();
    default: return run.template operator()<float, Mode::Stored>();  // -32
  }
}

}  // namespace

void decodeFits(const FitsInfo& info, const uint8_t* data, FrameFile& file) {
  frameAlloc(file, info.width, info.height);
  file.astrometry = info.astrometry;
  file.channels = info.channels;
  file.bottomUp = info.bottomUp;
  if (info.cfa) {
    file.cfa = true;
    file.phaseX = info.phaseX;
    file.phaseY = info.phaseY;
    file.pattern = info.pattern;
  }
  const Scaling s = scalingOf(info);
  withDecoding(info, [&]<typename T, Mode mode>() { decodeAll<T, mode>(info, data, s, file); });
}

float fitsSampleValue(const FitsInfo& info, const uint8_t* p) {
  const Scaling s = scalingOf(info);
  return withDecoding(info, [&]<typename T, Mode mode>() { return pixelValue<T, mode>(p, s); });
}

void readFits(const std::string& path, FrameFile& file) {
  const FitsMappedFile fits = openFits(path);
  decodeFits(fits.info, fits.pixelData(), file);
}

void readFitsLuminance(const std::string& path, int32_t& width, int32_t& height, std::vector<float>& luminance) {
  const FitsMappedFile fits = openFits(path);
  const FitsInfo& info = fits.info;
  const uint8_t* data = fits.pixelData();
  width = info.width;
  height = info.height;
  luminance.resize(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
  const Scaling s = scalingOf(info);
  withDecoding(info, [&]<typename T, Mode mode>() { decodeLuminance<T, mode>(info, data, s, luminance); });
}

}  // namespace kelvo
