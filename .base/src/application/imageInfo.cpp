/*
 * Builds the toolbar's information line. Each part is formatted by its own helper, and the
 * non-empty parts are joined after the source name. imageInformation reads the graph's preview
 * port and the displayed frame. The helpers take plain numbers and bound every value before
 * printf-style formatting, so the fixed buffers are never exceeded.
 */
#include "application/imageInfo.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "nodes/graph.h"
#include "nodes/node.h"
#include "ui/pixelScale.h"

namespace kelvo {
namespace {

constexpr char kSeparator[] = " \u00b7 ";
constexpr char kTimes[] = "\u00d7";
// Larger values are held here before they become integers: the sub-exposure, and the
// integration time, which then reads "99999h 59m 59s" and fits its 15 characters.
constexpr double kLongestExposure = 1e15;
constexpr double kLongestIntegration = 99999.0 * 3600 + 3599;

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

std::string imageSourceText(const Port* port) {
  const Node* owner = port ? port->owner : nullptr;
  if (!owner) return "-";
  std::string text = owner->typeName();
  if (text.empty()) return "-";
  if (owner->outputs().size() > 1) text += std::string(".") + port->name;
  return text;
}

std::string frameCountText(int frames, bool hasSubExposure, double subExposureSeconds) {
  if (frames <= 0) return {};
  std::string text = std::to_string(frames);
  if (hasSubExposure && finiteNonNegative(subExposureSeconds) && subExposureSeconds > 0) {
    char buffer[48];
    // The cap keeps %.0f within the buffer: 24 frames of 300 seconds print "24 x 300s", while a
    // zero, negative or NaN sub-exposure falls back to the frame wording.
    std::snprintf(buffer, sizeof buffer, " x %.0fs", std::fmin(subExposureSeconds, kLongestExposure));
    return text + buffer;
  }
  return text + (frames == 1 ? " frame" : " frames");
}

std::string formatExposure(double seconds) {
  if (!finiteNonNegative(seconds)) return {};
  // Whole seconds, capped: 3725.9 floors to 3725 and prints "1h 2m 5s", since 3725 / 3600 = 1,
  // 3725 / 60 % 60 = 2 and 3725 % 60 = 5. Anything longer prints "99999h 59m 59s".
  const uint64_t t = static_cast<uint64_t>(std::fmin(std::floor(seconds), kLongestIntegration));
  const uint64_t hours = t / 3600;
  const uint64_t minutes = t / 60 % 60;
  const uint64_t rest = t % 60;
  char buffer[32];  // the bound above keeps the text within 15 characters
  if (t >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 "h %" PRIu64 "m %" PRIu64 "s", hours, minutes, rest);
  } else if (minutes > 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 "m %" PRIu64 "s", minutes, rest);
  } else {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 "s", rest);
  }
  return buffer;
}

std::string zoomText(float drawWidth, int imageWidth) {
  double zoom = 0;
  // A missing image width or a non-finite draw width gives 0. The result is held to 0..1e9, so a
  // negative draw width also prints "Zoom 0%".
  if (imageWidth >= 1 && std::isfinite(drawWidth)) zoom = 100.0 * ui::kDevicePixelsPerPoint * drawWidth / imageWidth;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "Zoom %.0f%%", std::fmin(std::fmax(zoom, 0.0), 1e9));
  return buffer;
}

std::string imageInformation(const ImageInfoInput& input) {
  const Port* preview = input.graph ? input.graph->preview() : nullptr;
  std::string line = imageSourceText(input.stripFrames ? input.stripFrames : preview);
  const auto append = [&line](const std::string& part) {
    if (!part.empty()) line += kSeparator + part;
  };

  // The value 3, which a missing frame also gives, defers to the preview port's domains. Only 2
  // reads "sRGB"; every other value reads "Linear".
  int domain = input.frame ? static_cast<int>(input.frame->domain) : 3;
  if (domain == 3 && preview) domain = static_cast<int>(preview->domains);
  append(domain == 2 ? "sRGB" : "Linear");

  if (const Frame* frame = input.frame) {
    const FrameAstrometry& a = frame->astrometry;
    // The frame count shows only for stacks, and the integration time only for stacks and
    // composites that carry an exposure.
    if (frame->provenance == FrameProvenance::stack)
      append(frameCountText(a.frameCount, a.hasSubExposure, a.subExposureSec));
    if (a.hasExposure &&
        (frame->provenance == FrameProvenance::stack || frame->provenance == FrameProvenance::composite))
      append(formatExposure(a.exposureSec));
  }
  append(std::to_string(input.width) + kTimes + std::to_string(input.height));
  append(zoomText(input.drawWidth, input.viewportImageWidth));
  return line;
}

}  // namespace kelvo
