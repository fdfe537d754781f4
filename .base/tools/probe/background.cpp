// kelvo-probe bg FILE: the background of a FITS frame (level, noise, spread and the
// channel backgrounds), measured as the frame preview measures it: a Bayer mosaic
// through the mosaic path with its phase, anything else as color.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analyzers/backgroundMeasure.h"
#include "gpuFrame.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  GpuFrame frame(args[0]);
  BackgroundMeasure measure(frame.context);
  const auto start = std::chrono::steady_clock::now();
  const BackgroundStats stats = frame.file.cfa
                                    ? measure.measureCfa(*frame.image, frame.file.phaseX, frame.file.phaseY)
                                    : measure.measure(*frame.image);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("{\"width\": %d, \"height\": %d, \"cfa\": %s, \"phaseX\": %d, \"phaseY\": %d, \"cell\": %d",
              frame.file.width, frame.file.height, frame.file.cfa ? "true" : "false", frame.file.phaseX,
              frame.file.phaseY, BackgroundMeasure::cellSize(frame.file.width, frame.file.height));
  std::printf(", \"ok\": %s, ", stats.ok ? "true" : "false");
  printJsonNumbers({{"level", stats.level}, {"noise", stats.noise}, {"spread", stats.spread},
                    {"red", stats.red}, {"green", stats.green}, {"blue", stats.blue}});
  std::printf(", \"seconds\": %.3f}\n", seconds);
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"bg", "FILE", &run});

}  // namespace
}  // namespace kelvo::probe
