// kelvo-probe stretch FILE [--mode mtf|asinh|ghs] [--auto] -o OUT.png: the node path
// the application takes: an Image node loads FILE into a graph, a Stretch node in the
// given mode (MTF by default) stretches it, fitted first with --auto, and the result
// is written as an 8-bit RGB PNG. Prints the value scale the frame was read with, the
// parameters used and the seconds of each step (load, auto, stretch, save). OUT naming FILE itself is refused.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "export/exportTarget.h"
#include "fileIO/valueScale.h"
#include "fileIO/pngFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/stretch/nodeStretch.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
  std::string file;
  std::string out;
  int mode = stretch::kModeMtf;
  bool fit = false;
};

bool parse(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--auto") {
      o.fit = true;
    } else if (a == "--mode" && i + 1 < args.size()) {
      const std::string& m = args[++i];
      if (m == "mtf") {
        o.mode = stretch::kModeMtf;
      } else if (m == "asinh") {
        o.mode = stretch::kModeAsinh;
      } else if (m == "ghs") {
        o.mode = stretch::kModeGhs;
      } else {
        return false;
      }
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

// The image's rows as 8-bit RGB, rounded from their values in [0, 1], read back and
// packed a band at a time as the PNG writer asks for them: no whole copy of the image,
// float or 8-bit, is held on the host.
class Rgb8Rows {
public:
  explicit Rgb8Rows(Image& image) : image_(image), width_(static_cast<size_t>(image.width())) {}

  const uint8_t* rows(size_t first, size_t count) {
    floats_.resize(width_ * count * 4);
    bytes_.resize(width_ * count * 3);
    image_.readbackRows(static_cast<int>(first), static_cast<int>(count), floats_.data());
    uint8_t* out = bytes_.data();
    for (size_t i = 0; i < floats_.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        const float v = floats_[i + c];
        *out++ = static_cast<uint8_t>(v > 0 ? (v < 1 ? v * 255.0f + 0.5f : 255.0f) : 0.0f);
      }
    }
    return bytes_.data();
  }

private:
  Image& image_;
  size_t width_;
  std::vector<float> floats_;
  std::vector<uint8_t> bytes_;
};

int run(const std::vector<std::string>& args) {
  Options options;
  if (!parse(args, options)) return 2;
  checkExportTarget(options.out, {options.file});
  GpuContext context;
  context.initHeadless();

  Graph graph;
  auto* image = static_cast<NodeImage*>(graph.addNode(std::make_unique<NodeImage>(context)));
  auto* node = static_cast<NodeStretch*>(graph.addNode(std::make_unique<NodeStretch>(context)));
  graph.connect(image->output(0), node->input(0));
  node->setMode(options.mode);

  // Loaded with the stretch switched off, which passes the image through: the input is
  // then wired for the fit, and the one pass below uses the fitted parameters.
  Clock::time_point start = Clock::now();
  image->open(options.file);
  node->enabled = false;
  graph.evaluate(*node);
  node->enabled = true;
  const double loadSeconds = secondsSince(start);
  if (!image->output(0).frame.image) throw error_t("%s", image->statusLabel().c_str());

  double autoSeconds = 0;
  bool fitted = false;
  if (options.fit) {
    start = Clock::now();
    fitted = node->fitAuto();
    autoSeconds = secondsSince(start);
  }

  start = Clock::now();
  graph.evaluate(*node);
  const double stretchSeconds = secondsSince(start);
  const Frame& out = node->output(0).frame;
  if (!out.image) throw error_t("stretch gave no image");

  start = Clock::now();
  Image& result = *out.image;
  Rgb8Rows rgb(result);
  writePNG(options.out, result.width(), result.height(), 3, 8,
           [&rgb](size_t first, size_t count) { return rgb.rows(first, count); }, nullptr, 0, nullptr, nullptr);
  const double saveSeconds = secondsSince(start);

  json::value report;
  report("file") = options.file;
  report("out") = options.out;
  report("width") = result.width();
  report("height") = result.height();
  report("valueScale") = valueScaleText(image->output(0).frame.scale);
  report("fitted") = fitted;
  report("settings") = node->writeSettings();
  json::value& seconds = report("seconds");
  seconds("load") = loadSeconds;
  seconds("auto") = autoSeconds;
  seconds("stretch") = stretchSeconds;
  seconds("save") = saveSeconds;
  json::serialize_options layout;
  layout.escape = false;
  layout.inline_containers = true;
  std::printf("%s\n", report.to_string(layout));
  return 0;
}

[[maybe_unused]] const bool registered =
    registerCommand({"stretch", "FILE [--mode mtf|asinh|ghs] [--auto] -o OUT.png", &run});

}  // namespace
}  // namespace kelvo::probe
