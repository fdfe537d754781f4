// kelvo-probe picture FILE: the road from start to the first picture, headless, as the
// program takes it with a file on its command line: the Vulkan device, the
// application with its default flow, the file opened inside the first frame and that
// frame drawn off screen at the default window's size (1400 x 1000 points, 2800 x 2000
// pixels). Prints the seconds to each step from the probe's start and the shown image's
// size; the whole process is what a start-up benchmark times. Settings and caches go
// where the environment's XDG folders say.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "application/application.h"
#include "common/error.h"
#include "common/json.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/offscreenTarget.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPointsWide = 1400;
constexpr int kPointsHigh = 1000;

int picture(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const Clock::time_point start = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  GpuContext gpu;
  gpu.initHeadless();
  const double device = seconds();
  Application app(gpu, kPointsWide, kPointsHigh);
  OffscreenTarget target(gpu, 2 * kPointsWide, 2 * kPointsHigh);
  const double ready = seconds();
  app.openFiles({args[0]});
  app.frame(target);
  const double first = seconds();
  const Image* shown = app.shownImage();
  if (!shown) throw error_t("no picture of '%s'", args[0].c_str());

  json::value out;
  out("path") = args[0];
  out("width") = shown->width();
  out("height") = shown->height();
  json::value& at = out("seconds");
  at("device") = device;
  at("application") = ready;
  at("picture") = first;
  json::serialize_options options;
  options.escape = false;
  options.inline_containers = true;
  std::printf("%s\n", out.to_string(options));
  return 0;
}

const bool registered = registerCommand({"picture", "FILE", picture});

}  // namespace
}  // namespace kelvo::probe
