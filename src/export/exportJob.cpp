#include "export/exportJob.h"

#include <cstddef>
#include <exception>
#include <vector>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/platform.h"
#include "export/exportConverter.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/tiffFile.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"

namespace kelvo {

namespace {

constexpr int kJpegQuality = 95;

void write(const ExportJob& job, ExportConverter& converter, GpuService& gpu) {
  if (!job.image) throw error_t("no image to export");
  Image& image = *job.image;
  const int width = image.width();
  const int height = image.height();
  const char* path = job.path.c_str();
  if (job.format == ExportFormat::fits || job.bitness == Bitness::float32) {
    // Float samples, red, green and blue, straight from the GPU.
    std::vector<float> pixels;
    resizeLarge(pixels, size_t(width) * size_t(height) * 3);
    gpu.runSync([&] { converter.convert(image, 32, pixels.data()); });
    if (job.format == ExportFormat::fits) {
      writeFits(job.path, width, height, 3, pixels.data(), job.astrometry, nullptr, nullptr);
      log_file::global().message("[export] export FITS '%s' %dx%d Float32", path, width, height);
    } else {
      writeTiff(job.path, width, height, 3, 32, pixels.data(), nullptr, nullptr);
      log_file::global().message("[export] export TIFF '%s' %dx%d Float32", path, width, height);
    }
    return;
  }
  const int bits = job.bitness == Bitness::int16 ? 16 : 8;
  std::vector<uint8_t> bytes;
  resizeLarge(bytes, size_t(ExportConverter::packedBytes(width, height, bits)));
  gpu.runSync([&] { converter.convert(image, bits, bytes.data()); });
  if (job.format == ExportFormat::jpeg) {
    writeJpeg(job.path, width, height, bytes.data(), kJpegQuality, nullptr, nullptr);
  } else if (job.format == ExportFormat::png) {
    const std::vector<uint8_t>& profile = systemSrgbProfile();
    writePNG(job.path, width, height, 3, bits, bytes.data(), profile.empty() ? nullptr : profile.data(),
             profile.size(), nullptr, nullptr);
  } else {
    writeTiff(job.path, width, height, 3, 16, bytes.data(), nullptr, nullptr);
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
