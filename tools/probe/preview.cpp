// kelvo-probe preview FILE -o OUT.png [--json]: what the display's Auto shows of FILE:
// the frame the Image node makes of it, toned on screen as the application tones a
// linear frame, written as a 16-bit RGB PNG of the toned values before the display's
// sRGB encoding (a frame that is not linear as it is). With --json, prints the value
// scale the frame was read with ("valueScale", as valueScaleText words it), the range
// the frame was brought into [0, 1] by, the background measurement and the tone taken
// from it, and the median grey of the result ("greyMedian") with the share of pixels
// whose grey reaches 0.95 ("saturated"). OUT naming FILE itself is refused.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "export/exportTarget.h"
#include "fileIO/valueScale.h"
#include "fileIO/pngFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/preview/framePreview.h"
#include "nodes/sources/nodeImage.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

constexpr float kSaturated = 0.95f;

struct Options {
  std::string file;
  std::string out;
  bool json = false;
};

bool parse(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "-o" && i + 1 < args.size()) {
      o.out = args[++i];
    } else if (!a.empty() && a[0] != '-' && o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  return !o.file.empty() && !o.out.empty();
}

uint16_t code16(float v) { return static_cast<uint16_t>(v > 0 ? (v < 1 ? v * 65535.0f + 0.5f : 65535.0f) : 0.0f); }

// The median of the per-pixel mean of red, green and blue, and the share of pixels
// whose mean reaches kSaturated.
void greyStatistics(const std::vector<float>& rgba, double& median, double& saturated) {
  std::vector<float> grey;
  grey.reserve(rgba.size() / 4);
  size_t bright = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const float v = (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3;
    grey.push_back(v);
    if (v >= kSaturated) ++bright;
  }
  if (grey.empty()) return;
  std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
  median = grey[grey.size() / 2];
  saturated = static_cast<double>(bright) / grey.size();
}

void printTone(const FramePreview::Toning& t) {
  std::printf("\"range\": {");
  printJsonNumbers({{"low", t.range.low}, {"scale", t.range.scale}});
  const BackgroundStats& b = t.background;
  std::printf("}, \"background\": {\"ok\": %s, ", b.ok ? "true" : "false");
  printJsonNumbers({{"level", b.level}, {"noise", b.noise}, {"spread", b.spread}, {"median", b.median},
                    {"variation", b.variation},
                    {"toneSpread", toneSpread(b)}, {"red", b.red}, {"green", b.green}, {"blue", b.blue}});
  std::printf("}, \"tone\": {");
  const FramePreview::Tone& tone = t.tone;
  printJsonNumbers({{"blackPoint", tone.blackPoint}, {"blackR", tone.blackR}, {"blackG", tone.blackG},
                    {"blackB", tone.blackB}, {"midtone", tone.midtone}, {"gainR", tone.gainR},
                    {"gainG", tone.gainG}, {"gainB", tone.gainB}});
  std::printf("}");
}

int run(const std::vector<std::string>& args) {
  Options options;
  if (!parse(args, options)) return 2;
  checkExportTarget(options.out, {options.file});
  GpuContext gpu;
  gpu.initHeadless();
  Graph graph;
  auto& source = static_cast<NodeImage&>(*graph.addNode(std::make_unique<NodeImage>(gpu)));
  graph.setPreview(source.output(0));
  source.open(options.file);
  graph.evaluatePreview();
  graph.materializePreview();
  const Frame* shown = graph.displayFrame();
  if (!shown || !shown->image) throw error_t("%s", source.statusLabel().c_str());

  FramePreview preview(gpu);
  const bool toned = shown->domain == ImageDomain::linear;
  Image& result = toned ? preview.screen(*shown->image, 1, shown->scale) : *shown->image;
  const int width = result.width();
  const int height = result.height();
  std::vector<float> rgba(size_t(width) * height * 4);
  result.readback(rgba.data());

  std::vector<uint16_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0, o = 0; i < rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) rgb[o++] = code16(rgba[i + c]);
  }
  writePNG(options.out, width, height, 3, 16, reinterpret_cast<const uint8_t*>(rgb.data()), nullptr, 0, nullptr,
           nullptr);
  if (!options.json) return 0;

  double median = 0;
  double saturated = 0;
  greyStatistics(rgba, median, saturated);
  std::printf("{\"file\": ");
  printJsonString(options.file);
  std::printf(", ");
  printJsonNumbers({{"width", width}, {"height", height}});
  std::printf(", \"toned\": %s, \"valueScale\": ", toned ? "true" : "false");
  printJsonString(valueScaleText(shown->scale));
  std::printf(", ");
  if (toned) {
    printTone(preview.lastToning());
    std::printf(", ");
  }
  printJsonNumbers({{"greyMedian", median}, {"saturated", saturated}});
  std::printf("}\n");
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"preview", "FILE -o OUT.png [--json]", &run});

}  // namespace
}  // namespace kelvo::probe
