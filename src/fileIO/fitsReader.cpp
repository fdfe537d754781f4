#include "fileIO/fitsReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo {

namespace {

// Big-endian sample of type T at p, as float.
template <typename T>
float rawSample(const uint8_t* p);

template <>
float rawSample<uint8_t>(const uint8_t* p) {
  return p[0];
}

template <>
float rawSample<int16_t>(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

template <>
float rawSample<int32_t>(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  return static_cast<float>(static_cast<int32_t>(__builtin_bswap32(bits)));
}

template <>
float rawSample<float>(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  bits = __builtin_bswap32(bits);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// How one sample becomes a pixel value.
struct Scaling {
  float scale;     // BSCALE as float
  float zero;      // BZERO as float
  float maximum;   // 255 or 65535 for normalised data
};

enum class Mode { Unsigned16, Wide, Normalised };

template <typename T, Mode mode>
float pixelValue(const uint8_t* p, const Scaling& s) {
  if constexpr (mode == Mode::Unsigned16) {
    return (rawSample<int16_t>(p) + 32768.0f) / 65535.0f;
  } else {
    // The product of two floats is exact in double, so this is the single
    // fused multiply-add of raw x scale + zero without a libm call per sample.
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
  return {static_cast<float>(info.bscale), static_cast<float>(info.bzero), info.bitpix == 8 ? 255.0f : 65535.0f};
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
  switch (info.bitpix) {
    case 8: decodeAll<uint8_t, Mode::Normalised>(info, data, s, file); break;
    case 16:
      if (info.unsigned16) decodeAll<int16_t, Mode::Unsigned16>(info, data, s, file);
      else decodeAll<int16_t, Mode::Normalised>(info, data, s, file);
      break;
    case 32: decodeAll<int32_t, Mode::Wide>(info, data, s, file); break;
    default: decodeAll<float, Mode::Wide>(info, data, s, file); break;  // -32
  }
}

float fitsSampleValue(const FitsInfo& info, const uint8_t* p) {
  const Scaling s = scalingOf(info);
  switch (info.bitpix) {
    case 8: return pixelValue<uint8_t, Mode::Normalised>(p, s);
    case 16:
      return info.unsigned16 ? pixelValue<int16_t, Mode::Unsigned16>(p, s) : pixelValue<int16_t, Mode::Normalised>(p, s);
    case 32: return pixelValue<int32_t, Mode::Wide>(p, s);
    default: return pixelValue<float, Mode::Wide>(p, s);  // -32
  }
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
  switch (info.bitpix) {
    case 8: decodeLuminance<uint8_t, Mode::Normalised>(info, data, s, luminance); break;
    case 16:
      if (info.unsigned16) decodeLuminance<int16_t, Mode::Unsigned16>(info, data, s, luminance);
      else decodeLuminance<int16_t, Mode::Normalised>(info, data, s, luminance);
      break;
    case 32: decodeLuminance<int32_t, Mode::Wide>(info, data, s, luminance); break;
    default: decodeLuminance<float, Mode::Wide>(info, data, s, luminance); break;  // -32
  }
}

}  // namespace kelvo
