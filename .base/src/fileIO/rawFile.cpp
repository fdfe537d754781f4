/*
 * Turns camera raw files into single-channel CFA frames through LibRaw. readRaw opens the file,
 * refuses a mosaic too large for the file's byte count before unpack allocates it, and rejects
 * Foveon, X-Trans, floating-point and non-RGB sensors. It then maps the filter word to a named
 * Bayer pattern with rawBayerPattern, checks the margins against the raw buffer, and passes a
 * RawMosaic to rawMosaicToFrame for black subtraction and scaling. readRawSize only opens the file
 * and reports the visible size.
 */
#include "fileIO/rawFile.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/imageLimits.h"

namespace kelvo {
namespace {

// Even lossy raw coding spends more than one bit per 8x8 block; a mosaic claiming
// more photosites than that for the file's size is refused before LibRaw allocates it.
constexpr uint64_t kPhotositesPerByte = 512;

// LibRaw reports a short or corrupt file through the unpack result; its default
// handler would also print to the standard error stream.
void ignoreDataError(void*, const char*, const int) {}

}  // namespace

void checkRaw(int code, const char* step) {
  if (code != 0) throw error_t("LibRaw %s failed: %s", step, LibRaw::strerror(code));
}

const BayerPattern* rawBayerPattern(uint32_t filters) {
  const uint32_t cell = filters & 0xff;
  // Multiplying the low byte by 0x01010101 copies it into all four bytes, so only a filter word
  // whose four bytes are equal (a 2x2 repeat) goes on; any other yields null.
  if (filters != cell * 0x01010101u) return nullptr;
  int colors[4];
  for (int i = 0; i < 4; ++i) {
    // Each two-bit field is one cell's color, and code 3, the second green, counts as 1. For cell
    // 0x94 (binary 10 01 01 00) the fields from the low end give 0, 1, 1, 2, which matches rggb.
    const int code = static_cast<int>(cell >> (2 * i)) & 3;
    colors[i] = code == 3 ? 1 : code;
  }
  struct Layout {
    int colors[4];
    const char* name;
  };
  static constexpr Layout kLayouts[] = {{{0, 1, 1, 2}, "rggb"},
                                        {{2, 1, 1, 0}, "bggr"},
                                        {{1, 0, 2, 1}, "grbg"},
                                        {{1, 2, 0, 1}, "gbrg"}};
  for (const Layout& layout : kLayouts) {
    if (std::equal(colors, colors + 4, layout.colors)) return findBayerPattern(layout.name);
  }
  return nullptr;
}

void rawMosaicToFrame(const RawMosaic& mosaic, const BayerPattern& bayer, FrameFile& out) {
  frameAlloc(out, mosaic.width, mosaic.height);
  out.channels = 1;
  out.cfa = true;
  out.phaseX = bayer.phaseX;
  out.phaseY = bayer.phaseY;
  out.pattern = bayer.name;
  // Depths of 1 to 8 bits scale by 255 and clamp at 255. Any other depth, 12 or 14 bits included,
  // scales by 65535, so 14-bit data tops out near 0.25.
  const bool eightBit = mosaic.bits >= 1 && mosaic.bits <= 8;
  const float scale = eightBit ? 1.0f / 255.0f : 1.0f / 65535.0f;
  const uint32_t ceiling = eightBit ? 255 : 65535;
  const uint32_t black = mosaic.black;
  for (int y = 0; y < mosaic.height; ++y) {
    const uint16_t* row = mosaic.samples + (mosaic.top + static_cast<uint64_t>(y)) * mosaic.stride +
                          mosaic.left;
    float* dst = framePixel(out, 0, y);
    for (int x = 0; x < mosaic.width; ++x, dst += 4) {
      const uint32_t u = row[x];
      // Samples at or below black become 0. With black 512, a sample of 600 stores 88 / 65535.
      const uint32_t v = u > black ? std::min(u - black, ceiling) : 0;
      storeGray(dst, static_cast<float>(v) * scale);
    }
  }
}

void readRawSize(const std::string& path, int& width, int& height) {
  const auto raw = std::make_unique<LibRaw>(0);
  checkRaw(raw->open_file(path.c_str()), "open_file");
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (sizes.width == 0 || sizes.height == 0) throw error_t("invalid RAW size");
  width = sizes.width;
  height = sizes.height;
}

void readRaw(const std::string& path, FrameFile& out) {
  const auto raw = std::make_unique<LibRaw>(0);
  raw->set_dataerror_handler(ignoreDataError, nullptr);
  checkRaw(raw->open_file(path.c_str()), "open_file");
  std::error_code error;
  const uint64_t fileBytes = std::filesystem::file_size(path, error);
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  // The limit is file bytes times 512 photosites, checked before unpack: a 10,000,000-byte file
  // allows 5,120,000,000. When the size can't be read, 0 is passed instead.
  checkImageSize("RAW", sizes.raw_width, sizes.raw_height,
                 error ? 0 : saturatedProduct(fileBytes, kPhotositesPerByte));
  checkRaw(raw->unpack(), "unpack");

  const libraw_iparams_t& camera = raw->imgdata.idata;
  if (camera.is_foveon) throw error_t("Foveon RAW is not supported");
  for (const auto& row : camera.xtrans) {
    for (const char entry : row) {
      if (entry != 0) throw error_t("X-Trans RAW is not supported");
    }
  }
  if (raw->is_floating_point()) throw error_t("floating-point RAW is not supported");
  // Color codes name red, green and blue only in an RGB sensor (not CYGM).
  const BayerPattern* bayer =
      std::strncmp(camera.cdesc, "RGB", 3) == 0 ? rawBayerPattern(camera.filters) : nullptr;
  if (!bayer) throw error_t("unsupported or missing Bayer pattern");
  if (sizes.width == 0 || sizes.height == 0) throw error_t("invalid RAW size");
  const uint16_t* samples = raw->imgdata.rawdata.raw_image;
  if (!samples) throw error_t("LibRaw returned no raw image");
  // raw_pitch counts bytes and is halved to count 16-bit samples. A zero pitch means rows are
  // raw_width samples apart.
  const uint64_t stride = sizes.raw_pitch ? sizes.raw_pitch / 2 : sizes.raw_width;
  // Keeping the visible area inside the raw buffer, and the raw width within the stride, keeps
  // every read in rawMosaicToFrame inside LibRaw's buffer.
  if (static_cast<uint64_t>(sizes.top_margin) + sizes.height > sizes.raw_height ||
      static_cast<uint64_t>(sizes.left_margin) + sizes.width > sizes.raw_width ||
      sizes.raw_width > stride) {
    throw error_t("invalid RAW size");
  }

  RawMosaic mosaic;
  mosaic.samples = samples;
  mosaic.stride = stride;
  mosaic.top = sizes.top_margin;
  mosaic.left = sizes.left_margin;
  mosaic.width = sizes.width;
  mosaic.height = sizes.height;
  mosaic.black = raw->imgdata.color.black;
  mosaic.bits = static_cast<int>(raw->imgdata.color.raw_bps);
  rawMosaicToFrame(mosaic, *bayer, out);
  log_file::global().message("raw '%s': %dx%d bayer %s (%s %s)", path.c_str(), out.width,
                             out.height, bayer->name, camera.make, camera.model);
}

}  // namespace kelvo
