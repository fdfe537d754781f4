// kelvo-probe flow FILE OUT.png [X0 Y0 X1 Y1]: the road of one frame through a graph
// of processing nodes — Image, Background, Stretch (fitted automatically) and
// Transform cropping to the normalised rectangle (default 0.1 0.1 0.9 0.9) — written
// as an 8-bit RGB PNG. Prints the input's and the output's sizes; the sky's median level
// after Background (linear) and where the fitted curve takes it; the output's median
// and the spread of its 8 x 8 block medians (how flat the stretched sky came out); and
// the seconds the evaluation took.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fileIO/pngFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/background/nodeBackground.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/stretch/nodeStretch.h"
#include "nodes/transform/nodeTransform.h"
#include "probe.h"
#include "stretch/stretchTone.h"

namespace kelvo::probe {
namespace {

constexpr int kBlocks = 8;

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The channel average of every pixel in [x0, x1) x [y0, y1).
std::vector<double> levels(const std::vector<float>& rgba, int width, int x0, int y0, int x1, int y1) {
  std::vector<double> values;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const float* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      values.push_back((p[0] + p[1] + p[2]) / 3.0);
    }
  }
  return values;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 6) return 2;
  vec4 crop{0.1f, 0.1f, 0.9f, 0.9f};
  if (args.size() == 6) crop = {std::stof(args[2]), std::stof(args[3]), std::stof(args[4]), std::stof(args[5])};

  GpuContext gpu;
  gpu.initHeadless();
  int inputWidth = 0, inputHeight = 0, width = 0, height = 0;
  std::vector<float> pixels;
  double seconds = 0, skyLinear = 0, skyStretched = 0;
  {
    Graph graph;
    auto& image = static_cast<NodeImage&>(*graph.addNode(std::make_unique<NodeImage>(gpu)));
    Node& background = *graph.addNode(std::make_unique<NodeBackground>(gpu));
    auto& stretch = static_cast<NodeStretch&>(*graph.addNode(std::make_unique<NodeStretch>(gpu)));
    auto& transform = static_cast<NodeTransform&>(*graph.addNode(std::make_unique<NodeTransform>(gpu)));
    graph.connect(image.output(0), background.input(0));
    graph.connect(background.output(0), stretch.input(0));
    graph.connect(stretch.output(0), transform.input(0));
    graph.setPreview(transform.output(0));
    image.open(args[0]);
    stretch.autoStretch();
    transform.setCropRect(crop);

    const auto start = std::chrono::steady_clock::now();
    graph.evaluatePreview();
    graph.materializePreview();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Frame* shown = graph.displayFrame();
    if (!shown) {
      std::fprintf(stderr, "kelvo-probe flow: %s\n", image.statusLabel().c_str());
      return 1;
    }
    inputWidth = image.output(0).frame.image->width();
    inputHeight = image.output(0).frame.image->height();
    Image& flattened = *background.output(0).frame.image;
    std::vector<float> linear(static_cast<size_t>(inputWidth) * inputHeight * 4);
    flattened.readback(linear.data());
    skyLinear = medianOf(levels(linear, inputWidth, 0, 0, inputWidth, inputHeight));
    skyStretched = stretch::map(static_cast<float>(skyLinear), stretch::toneOf(stretch.settings()));
    width = shown->image->width();
    height = shown->image->height();
    pixels.resize(static_cast<size_t>(width) * height * 4);
    shown->image->readback(pixels.data());
  }

  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0, j = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const float v = std::isfinite(pixels[i + c]) ? std::clamp(pixels[i + c], 0.0f, 1.0f) : 0.0f;
      rgb[j++] = static_cast<uint8_t>(std::lround(v * 255));
    }
  }
  writePNG(args[1], width, height, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);

  double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
  for (int by = 0; by < kBlocks; ++by) {
    for (int bx = 0; bx < kBlocks; ++bx) {
      const double m = medianOf(levels(pixels, width, width * bx / kBlocks, height * by / kBlocks,
                                       width * (bx + 1) / kBlocks, height * (by + 1) / kBlocks));
      lowest = std::min(lowest, m);
      highest = std::max(highest, m);
    }
  }
  std::printf("{\"input\": {\"width\": %d, \"height\": %d}, \"width\": %d, \"height\": %d, ", inputWidth,
              inputHeight, width, height);
  printJsonNumbers({{"skyLinear", skyLinear},
                    {"skyStretched", skyStretched},
                    {"median", medianOf(levels(pixels, width, 0, 0, width, height))},
                    {"blockSpread", highest - lowest}});
  std::printf(", \"seconds\": %.3f}\n", seconds);
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"flow", "FILE OUT.png [X0 Y0 X1 Y1]", &run});

}  // namespace
}  // namespace kelvo::probe
