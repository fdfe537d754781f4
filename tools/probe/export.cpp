// kelvo-probe export FILE OUT FORMAT BITS: the frame the Image node makes of FILE,
// written by the export path (the GPU converter and the file writers) as FORMAT
// ("png", "jpeg", "tiff" or "fits") at BITS (8, 16 or 32; clamped to what the format
// writes, as the export panel does). Prints the frame's size, the value scale it was
// read with, the format and bits written, the file's size in bytes and the seconds
// the export took. OUT naming FILE
// itself is refused, as the program refuses it.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "export/exportConverter.h"
#include "export/exportFormat.h"
#include "export/exportJob.h"
#include "export/exportTarget.h"
#include "fileIO/valueScale.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/sources/nodeImage.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

bool parseFormat(const std::string& name, ExportFormat& format) {
  const std::pair<const char*, ExportFormat> names[] = {
      {"png", ExportFormat::png}, {"jpeg", ExportFormat::jpeg}, {"tiff", ExportFormat::tiff}, {"fits", ExportFormat::fits}};
  for (const auto& [text, value] : names) {
    if (name == text) {
      format = value;
      return true;
    }
  }
  return false;
}

bool parseBits(const std::string& text, Bitness& bitness) {
  if (text == "8") bitness = Bitness::int8;
  else if (text == "16") bitness = Bitness::int16;
  else if (text == "32") bitness = Bitness::float32;
  else return false;
  return true;
}

int bitsOf(Bitness bitness) { return bitness == Bitness::int8 ? 8 : bitness == Bitness::int16 ? 16 : 32; }

int run(const std::vector<std::string>& args) {
  ExportFormat format{};
  Bitness bitness{};
  if (args.size() != 4 || !parseFormat(args[2], format) || !parseBits(args[3], bitness)) return 2;
  bitness = clampBitness(format, bitness);

  try {
    checkExportTarget(args[1], {args[0]});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvo-probe export: %s\n", e.what());
    return 1;
  }

  GpuContext gpu;
  gpu.initHeadless();
  Graph graph;
  auto& image = static_cast<NodeImage&>(*graph.addNode(std::make_unique<NodeImage>(gpu)));
  graph.setPreview(image.output(0));
  image.open(args[0]);
  graph.evaluatePreview();
  graph.materializePreview();
  const Frame* shown = graph.displayFrame();
  if (!shown || !shown->image) {
    std::fprintf(stderr, "kelvo-probe export: %s\n", image.statusLabel().c_str());
    return 1;
  }

  ExportJob job;
  job.image = shown->image;
  job.astrometry = shown->astrometry;
  job.format = format;
  job.bitness = bitness;
  job.linear = shown->domain == ImageDomain::linear;
  job.scale = shown->scale;
  job.path = args[1];
  GpuService service(nullptr);
  service.start("gpu");
  ExportConverter converter(gpu);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = writeFrame(job, converter, service);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  service.stop(false);
  if (!error.empty()) {
    std::fprintf(stderr, "kelvo-probe export: %s\n", error.c_str());
    return 1;
  }

  std::error_code sizeError;
  const auto bytes = std::filesystem::file_size(args[1], sizeError);
  std::printf("{");
  printJsonNumbers({{"width", shown->image->width()}, {"height", shown->image->height()}});
  std::printf(", \"valueScale\": ");
  printJsonString(valueScaleText(shown->scale));
  std::printf(", \"format\": ");
  printJsonString(args[2]);
  std::printf(", ");
  printJsonNumbers({{"bits", bitsOf(bitness)},
                    {"bytes", sizeError ? -1.0 : static_cast<double>(bytes)},
                    {"seconds", seconds}});
  std::printf("}\n");
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"export", "FILE OUT FORMAT BITS", &run});

}  // namespace
}  // namespace kelvo::probe
