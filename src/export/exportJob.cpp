#include "export/exportJob.h"

#include <cstddef>
#include <cstring>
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

// True when every pixel of the packed red, green, blue floats is grey (the three
// samples bit for bit the same): a mono frame, whatever its GPU format.
bool isGrey(const std::vector<float>& rgb) {
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (std::memcmp(&rgb[i], &rgb[i + 1], sizeof(float)) != 0 ||
        std::memcmp(&rgb[i], &rgb[i + 2], sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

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
      // A mono frame is one plane, not a grey three-plane cube.
      int planes = 3;
      if (isGrey(pixels)) {
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i) pixels[i] = pixels[3 * i];
        planes = 1;
      }
      writeFits(job.path, width, height, planes, pixels.data(), job.astrometry, nullptr, nullptr);
      log_file::global().message("[export] export FITS '%s' %dx%d Float32 %s", path, width, height,
                                 planes == 1 ? "mono" : "RGB");
    } else {
      writeTiff(job.path, width, height, 3, 32, pixels.data(), nullptr, nullptr);
      log_file::global().message("[export] export TIFF '%s' %dx%d Float32", path, width, height);
    }
    return;
  }
  const int bits = job.bitness == Bitness::int16 ? 16 : 8;
  std::vector<uint8_t> bytes;
  resizeLarge(bytes, size_t(ExportConverter::packedBytes(width, height, bits)));
  gpu.runSync([&] { converter.convert(image, bits, bytes.data(), job.linear); });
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
