#include "export/exportJob.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/exportConverter.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/jpegFile.h"
#include "fileIO/packedRows.h"
#include "fileIO/pngFile.h"
#include "fileIO/tiffFile.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"

namespace kelvo {

namespace {

constexpr int kJpegQuality = 95;

// Rows of the image read back in bands on the GPU thread.
FitsRows serviceRows(Image& image, GpuService& gpu) {
  const FitsRows rows = imageRows(image);
  return [rows, &gpu](size_t first, size_t count) {
    const float* band = nullptr;
    gpu.runSync([&] { band = rows(first, count); });
    return band;
  };
}

// The converter's packed rows, made a band at a time on the GPU thread into one reused
// host band; the range integer samples take is measured once, first.
PackedRows convertedRows(Image& image, int bitDepth, std::optional<ValueScale> linearScale,
                         ExportConverter& converter, GpuService& gpu) {
  UnitRange range;
  gpu.runSync([&] { range = converter.sampleRange(image, bitDepth, linearScale); });
  const size_t rowBytes = size_t(ExportConverter::packedBytes(image.width(), 1, bitDepth));
  auto band = std::make_shared<std::vector<uint8_t>>();
  return [&image, &converter, &gpu, bitDepth, range, rowBytes, band](size_t first, size_t count) {
    if (band->size() < count * rowBytes) resizeLarge(*band, count * rowBytes);
    gpu.runSync([&] { converter.convertRows(image, bitDepth, range, int(first), int(count), band->data()); });
    return static_cast<const uint8_t*>(band->data());
  };
}

void write(const ExportJob& job, ExportConverter& converter, GpuService& gpu) {
  if (!job.image) throw error_t("no image to export");
  Image& image = *job.image;
  const int width = image.width();
  const int height = image.height();
  const char* path = job.path.c_str();
  if (job.format == ExportFormat::fits) {
    // Straight from the image's rows, a band at a time: no whole packed copy. A mono
    // frame is one plane, not a grey three-plane cube.
    const FitsRows rows = serviceRows(image, gpu);
    const int channels = image.format() == VK_FORMAT_R32_SFLOAT ? 1 : 4;
    const int planes = isGreyImage(width, height, channels, rows) ? 1 : 3;
    writeFits(job.path, width, height, channels, planes, rows, job.astrometry, nullptr, nullptr);
    log_file::global().message("[export] export FITS '%s' %dx%d Float32 %s", path, width, height,
                               planes == 1 ? "mono" : "RGB");
    return;
  }
  if (job.bitness == Bitness::float32) {
    // Float samples, red, green and blue, straight from the GPU.
    writeTiff(job.path, width, height, 3, 32, convertedRows(image, 32, std::nullopt, converter, gpu), nullptr, nullptr);
    log_file::global().message("[export] export TIFF '%s' %dx%d Float32", path, width, height);
    return;
  }
  const int bits = job.bitness == Bitness::int16 ? 16 : 8;
  const PackedRows rows =
      convertedRows(image, bits, job.linear ? std::optional(job.scale) : std::nullopt, converter, gpu);
  if (job.format == ExportFormat::jpeg) {
    writeJpeg(job.path, width, height, rows, kJpegQuality, nullptr, nullptr);
  } else if (job.format == ExportFormat::png) {
    const std::vector<uint8_t>& profile = systemSrgbProfile();
    writePNG(job.path, width, height, 3, bits, rows, profile.empty() ? nullptr : profile.data(), profile.size(),
             nullptr, nullptr);
  } else {
    writeTiff(job.path, width, height, 3, 16, rows, nullptr, nullptr);
  }
  log_file::global().message("[export] export '%s' %dx%d Int%d", path, width, height, bits);
}

}  // namespace

std::string writeFrame(const ExportJob& job, ExportConverter& converter, GpuService& gpu) {
  std::string error;
  try {
    write(job, converter, gpu);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "export failed";
  }
  if (!error.empty()) log_file::global().error("[export] %s", error.c_str());
  return error;
}

}  // namespace kelvo
