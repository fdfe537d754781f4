#include "export/exportJob.h"

#include <vulkan/vulkan.h>

#include <cstddef>
#include <exception>
#include <vector>

#include "common/error.h"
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

// The image as width x height RGBA floats; a single-channel image as grey.
std::vector<float> readRgba(Image& image, GpuService& gpu) {
  const size_t pixels = size_t(image.width()) * size_t(image.height());
  std::vector<float> rgba(pixels * 4, 0.0f);
  if (image.format() == VK_FORMAT_R32_SFLOAT) {
    // Read into the first quarter, then spread from the end so nothing is overwritten
    // before it is read.
    gpu.runSync([&] { image.readback(rgba.data()); });
    for (size_t i = pixels; i-- > 0;) {
      const float v = rgba[i];
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
      rgba[4 * i + 3] = 1.0f;
    }
  } else if (image.format() == VK_FORMAT_R32G32B32A32_SFLOAT) {
    gpu.runSync([&] { image.readback(rgba.data()); });
  } else {
    throw error_t("unsupported export image format %d", int(image.format()));
  }
  return rgba;
}

// Drops alpha in place: 4 floats per pixel become 3.
void packRgb(std::vector<float>& rgba) {
  const size_t pixels = rgba.size() / 4;
  for (size_t i = 0; i < pixels; ++i) {
    rgba[3 * i] = rgba[4 * i];
    rgba[3 * i + 1] = rgba[4 * i + 1];
    rgba[3 * i + 2] = rgba[4 * i + 2];
  }
  rgba.resize(pixels * 3);
}

void write(const ExportJob& job, ExportConverter& converter, GpuService& gpu) {
  if (!job.image) throw error_t("no image to export");
  Image& image = *job.image;
  const char* path = job.path.c_str();
  if (job.format == ExportFormat::fits) {
    std::vector<float> pixels = readRgba(image, gpu);
    writeFits(job.path, job.width, job.height, pixels, job.astrometry, nullptr, nullptr);
    log_file::global().message("[export] export FITS '%s' %dx%d Float32", path, job.width, job.height);
    return;
  }
  if (job.format == ExportFormat::tiff && job.bitness == Bitness::float32) {
    std::vector<float> pixels = readRgba(image, gpu);
    packRgb(pixels);
    writeTiff(job.path, job.width, job.height, 3, 32, pixels.data(), nullptr, nullptr);
    log_file::global().message("[export] export TIFF '%s' %dx%d Float32", path, job.width, job.height);
    return;
  }
  const int bits = job.bitness == Bitness::int16 ? 16 : 8;
  std::vector<uint8_t> bytes;
  gpu.runSync([&] { bytes = converter.convert(image, bits); });
  if (job.format == ExportFormat::jpeg) {
    writeJpeg(job.path, job.width, job.height, bytes.data(), kJpegQuality, nullptr, nullptr);
  } else if (job.format == ExportFormat::png) {
    const std::vector<uint8_t>& profile = systemSrgbProfile();
    writePNG(job.path, job.width, job.height, 3, bits, bytes.data(), profile.empty() ? nullptr : profile.data(),
             profile.size(), nullptr, nullptr);
  } else {
    writeTiff(job.path, job.width, job.height, 3, 16, bytes.data(), nullptr, nullptr);
  }
  log_file::global().message("[export] export '%s' %dx%d Int%d", path, job.width, job.height, bits);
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
