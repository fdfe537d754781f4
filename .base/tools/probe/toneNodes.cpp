// kelvo-probe tone NODE SETTINGS FILE [OVERLAY]: runs one tone or color node
// (adjustments, sharpen, blend or curves) with its settings as JSON text on a FITS
// frame (blend lays OVERLAY, or the frame itself, over it) and prints what the node
// published: whether it passed its input through, the output's domain and hash, and
// each channel's minimum, maximum and mean. kelvo-probe rgbhist FILE [encode]: the
// 256-bin red, green and blue counts of the frame.
#include <array>
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuFrame.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/curves/nodeCurves.h"
#include "nodes/tone/nodeSharpen.h"
#include "probe.h"
#include "ui/rgbHistogram.h"

namespace kelvo::probe {
namespace {

std::unique_ptr<Node> makeNode(GpuContext& context, const std::string& type) {
  if (type == "adjustments") return std::make_unique<NodeAdjustments>(context);
  if (type == "sharpen") return std::make_unique<NodeSharpen>(context);
  if (type == "blend") return std::make_unique<NodeBlend>(context);
  if (type == "curves") return std::make_unique<NodeCurves>(context);
  return nullptr;
}

// The frame's pixels in a pool image of the frame's context, as nodes receive them.
Frame poolFrame(GpuFrame& frame, uint64_t hash) {
  Frame out;
  out.image = frame.context.images().acquireRef("probe.input", frame.file.width, frame.file.height,
                                                VK_FORMAT_R32G32B32A32_SFLOAT);
  out.image->upload(frame.file.pixels.data());
  out.hash = hash;
  out.domain = ImageDomain::linear;
  return out;
}

void printChannels(Image& image) {
  std::vector<float> pixels(image.bytes() / sizeof(float));
  image.readback(pixels.data());
  std::printf("\"channels\": [");
  for (size_t c = 0; c < 4; ++c) {
    double lo = 0, hi = 0, sum = 0;
    size_t finite = 0;
    for (size_t i = c; i < pixels.size(); i += 4) {
      const double v = pixels[i];
      if (!std::isfinite(v)) continue;
      lo = finite ? std::min(lo, v) : v;
      hi = finite ? std::max(hi, v) : v;
      sum += v;
      ++finite;
    }
    std::printf("%s{", c ? ", " : "");
    printJsonNumbers({{"min", lo}, {"max", hi}, {"mean", finite ? sum / static_cast<double>(finite) : 0.0},
                      {"nonFinite", static_cast<double>(pixels.size() / 4 - finite)}});
    std::printf("}");
  }
  std::printf("]");
}

int runTone(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return 2;
  json::value settings;
  std::string error;
  if (!settings.from_string(args[1].c_str(), &error)) throw std::runtime_error("settings: " + error);
  GpuFrame frame(args[2]);
  GpuContext& context = frame.context;
  std::unique_ptr<Node> node = makeNode(context, args[0]);
  if (!node) throw std::runtime_error("unknown node " + args[0]);
  std::unique_ptr<GpuFrame> overlay;
  if (args.size() == 4) overlay = std::make_unique<GpuFrame>(args[3]);
  if (overlay && node->inputs().size() < 2) return 2;

  node->readSettings(settings);
  node->input(0).frame = poolFrame(frame, 1);
  if (node->inputs().size() > 1) {
    node->input(1).frame = poolFrame(frame, 2);
    if (overlay) {
      // The overlay's pixels in this context's pool.
      Frame& second = node->input(1).frame;
      second.image = context.images().acquireRef("probe.overlay", overlay->file.width, overlay->file.height,
                                                 VK_FORMAT_R32G32B32A32_SFLOAT);
      second.image->upload(overlay->file.pixels.data());
    }
  }
  node->evaluate();

  const Frame& out = node->output(0).frame;
  std::printf("{\"node\": ");
  printJsonString(node->typeId());
  std::printf(", \"width\": %d, \"height\": %d, \"passedThrough\": %s, \"domain\": %d, \"hash\": \"%016" PRIx64 "\"",
              frame.file.width, frame.file.height,
              out.image.image() == node->input(0).frame.image.image() ? "true" : "false",
              static_cast<int>(out.domain), out.hash);
  std::printf(", \"status\": ");
  printJsonString(node->viewportStatus());
  if (out.image) {
    std::printf(", ");
    printChannels(*out.image);
  }
  std::printf("}\n");
  return 0;
}

int runRgbHistogram(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "encode")) return 2;
  GpuFrame frame(args[0]);
  ui::RgbHistogram histogram(frame.context);
  std::array<std::vector<unsigned>, 3> counts;
  histogram.process(*frame.image, counts, args.size() == 2);
  const char* names[3] = {"red", "green", "blue"};
  std::printf("{\"width\": %d, \"height\": %d", frame.file.width, frame.file.height);
  for (size_t c = 0; c < 3; ++c) {
    std::printf(", \"%s\": [", names[c]);
    for (size_t i = 0; i < counts[c].size(); ++i) std::printf("%s%u", i ? ", " : "", counts[c][i]);
    std::printf("]");
  }
  std::printf("}\n");
  return 0;
}

[[maybe_unused]] const bool registeredTone =
    registerCommand({"tone", "adjustments|sharpen|blend|curves SETTINGS_JSON FILE [OVERLAY]", &runTone});
[[maybe_unused]] const bool registeredRgbHistogram = registerCommand({"rgbhist", "FILE [encode]", &runRgbHistogram});

}  // namespace
}  // namespace kelvo::probe
