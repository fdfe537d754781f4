/*
 * Turns camera RAW files into one-channel colour-filter-array frames. decodeRawFile runs LibRaw
 * inside the decoder program and passes a RawRecord plus the raw samples to a sink. In this
 * process, readRaw and readRawSize run that decoder through runHelper and parse its output with
 * readRawRecord. readRaw then passes the record to rawRecordToFrame, which refuses unsupported
 * sensors and inconsistent sizes. rawBayerPattern and rawMosaicToFrame then build the frame.
 * Failures travel as error_t, taken from the record's error text or from the way the decoder
 * ended.
 */
#include "fileIO/rawFile.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/imageLimits.h"
#include "common/platform.h"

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
  // The code must be its low byte repeated four times. For example, 0x94949494 passes with cell
  // 0x94, while 0x94949416 returns null.
  if (filters != cell * 0x01010101u) return nullptr;
  int colors[4];
  for (int i = 0; i < 4; ++i) {
    const int code = static_cast<int>(cell >> (2 * i)) & 3;
    // Code 3 is the second green; it is folded into 1 so both greens match the layouts below. Cell
    // 0x94 gives codes 0, 1, 1, 2, which is rggb.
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
  // A cell that matches none of the four layouts, such as one with two reds, gives null.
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
  // Depths outside 1 to 8, including 0, are scaled as 16-bit data.
  const bool eightBit = mosaic.bits >= 1 && mosaic.bits <= 8;
  const float scale = eightBit ? 1.0f / 255.0f : 1.0f / 65535.0f;
  const uint32_t ceiling = eightBit ? 255 : 65535;
  const uint32_t black = mosaic.black;
  for (int y = 0; y < mosaic.height; ++y) {
    // The row offset is computed in 64 bits, so (top + y) * stride cannot wrap on a large mosaic.
    const uint16_t* row = mosaic.samples + (mosaic.top + static_cast<uint64_t>(y)) * mosaic.stride +
                          mosaic.left;
    float* dst = framePixel(out, 0, y);
    // Each output pixel spans four floats, hence the step of 4.
    for (int x = 0; x < mosaic.width; ++x, dst += 4) {
      const uint32_t u = row[x];
      // Samples at or below black become 0, and the rest are clamped to the ceiling. A 12-bit
      // sample 4095 with black 256 gives 3839 / 65535, about 0.0586. An 8-bit sample of 300 would
      // clamp to 255.
      const uint32_t v = u > black ? std::min(u - black, ceiling) : 0;
      storeGray(dst, static_cast<float>(v) * scale);
    }
  }
}

void decodeRawFile(const std::string& path, bool unpack, const RawRecordSink& sink) {
  const auto raw = std::make_unique<LibRaw>(0);
  raw->set_dataerror_handler(ignoreDataError, nullptr);
  checkRaw(raw->open_file(path.c_str()), "open_file");
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  RawRecord record;
  if (unpack) {
    std::error_code error;
    // The error_code overload does not throw. When the size cannot be read, 0 is passed as the
    // bound.
    const uint64_t fileBytes = std::filesystem::file_size(path, error);
    checkImageSize("RAW", sizes.raw_width, sizes.raw_height,
                   error ? 0 : saturatedProduct(fileBytes, kPhotositesPerByte));
    checkRaw(raw->unpack(), "unpack");
  }
  record.rawWidth = sizes.raw_width;
  record.rawHeight = sizes.raw_height;
  // raw_pitch is halved into 16-bit samples per row, so 12096 gives 6048. A pitch of 0 falls back
  // to raw_width.
  record.stride = sizes.raw_pitch ? sizes.raw_pitch / 2 : sizes.raw_width;
  record.top = sizes.top_margin;
  record.left = sizes.left_margin;
  record.width = sizes.width;
  record.height = sizes.height;
  const libraw_iparams_t& camera = raw->imgdata.idata;
  record.foveon = camera.is_foveon != 0;
  // Any nonzero entry in the X-Trans table marks the sensor as X-Trans.
  for (const auto& row : camera.xtrans) {
    for (const char entry : row) record.xtrans = record.xtrans || entry != 0;
  }
  record.floatingPoint = raw->is_floating_point();
  record.filters = camera.filters;
  // strnlen bounds each copy by the fixed array size, so an unterminated field stops at its end.
  record.colors.assign(camera.cdesc, strnlen(camera.cdesc, sizeof camera.cdesc));
  record.make.assign(camera.make, strnlen(camera.make, sizeof camera.make));
  record.model.assign(camera.model, strnlen(camera.model, sizeof camera.model));
  record.black = raw->imgdata.color.black;
  record.bits = raw->imgdata.color.raw_bps;
  // Only an unpacked file has a mosaic; a size-only record sends null and a count of 0.
  const uint16_t* samples = unpack ? raw->imgdata.rawdata.raw_image : nullptr;
  // The sink runs while raw is still alive, so samples stays valid. LibRaw is freed only when this
  // function returns.
  sink(record, samples, samples ? uint64_t(record.rawHeight) * record.stride : 0);
}

void rawRecordToFrame(const RawRecord& record, const std::string& path, FrameFile& out) {
  if (!record.error.empty()) throw error_t("%s", record.error.c_str());
  if (record.foveon) throw error_t("Foveon RAW is not supported");
  if (record.xtrans) throw error_t("X-Trans RAW is not supported");
  if (record.floatingPoint) throw error_t("floating-point RAW is not supported");
  // Color codes name red, green and blue only in an RGB sensor (not CYGM).
  const BayerPattern* bayer = record.colors.rfind("RGB", 0) == 0 ? rawBayerPattern(record.filters) : nullptr;
  if (!bayer) throw error_t("unsupported or missing Bayer pattern");
  if (record.width == 0 || record.height == 0) throw error_t("invalid RAW size");
  if (record.samples.empty()) throw error_t("LibRaw returned no raw image");
  // These 64-bit checks keep every read in rawMosaicToFrame inside samples. For example, top 10
  // plus height 4000 must not exceed rawHeight, stride must be at least rawWidth, and the sample
  // count must equal rawHeight * stride exactly.
  if (uint64_t(record.top) + record.height > record.rawHeight ||
      uint64_t(record.left) + record.width > record.rawWidth || record.rawWidth > record.stride ||
      record.samples.size() != uint64_t(record.rawHeight) * record.stride) {
    throw error_t("invalid RAW size");
  }

  RawMosaic mosaic;
  mosaic.samples = record.samples.data();
  mosaic.stride = record.stride;
  mosaic.top = int(record.top);
  mosaic.left = int(record.left);
  mosaic.width = int(record.width);
  mosaic.height = int(record.height);
  mosaic.black = record.black;
  mosaic.bits = int(record.bits);
  rawMosaicToFrame(mosaic, *bayer, out);
  log_file::global().message("raw '%s': %dx%d bayer %s (%s %s)", path.c_str(), out.width, out.height, bayer->name,
                             record.make.c_str(), record.model.c_str());
}

namespace {

RawRecord runRawDecoder(const std::string& path, bool unpack, const std::atomic<bool>* cancel) {
  RawRecord record;
  const HelperEnd end =
      runHelper(executableDir() / kRawDecoder, {unpack ? "mosaic" : "size", path},
                [&record](const HelperOutput& output) { record = readRawRecord(output); }, cancel);
  // The signal is tested first: a decoder that LibRaw crashed has no meaningful exit code.
  if (end.signal != 0) {
    const char* description = sigdescr_np(end.signal);  // strsignal is not for threads
    throw error_t("the RAW decoder stopped on '%s' (signal %d: %s)", path.c_str(), end.signal,
                  description ? description : "unknown");
  }
  if (end.exitCode != 0) throw error_t("the RAW decoder failed on '%s' (exit %d)", path.c_str(), end.exitCode);
  return record;
}

}  // namespace

void readRaw(const std::string& path, FrameFile& out, const std::atomic<bool>* cancel) {
  // true selects the decoder's "mosaic" mode, which unpacks the samples.
  rawRecordToFrame(runRawDecoder(path, true, cancel), path, out);
}

void readRawSize(const std::string& path, int& width, int& height, const std::atomic<bool>* cancel) {
  const RawRecord record = runRawDecoder(path, false, cancel);
  // The size path bypasses rawRecordToFrame, so the decoder's refusal is thrown here.
  if (!record.error.empty()) throw error_t("%s", record.error.c_str());
  // The INT32_MAX bound keeps the int conversions below exact.
  if (record.width == 0 || record.height == 0 || record.width > INT32_MAX || record.height > INT32_MAX)
    throw error_t("invalid RAW size");
  width = int(record.width);
  height = int(record.height);
}

}  // namespace kelvo
