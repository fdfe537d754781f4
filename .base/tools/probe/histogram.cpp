// kelvo-probe hist FILE: the histogram figures of a FITS frame's channel average —
// its range, percentiles, the refined median and the GPU quartile chain.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyzers/gpuHistogram.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/shader.h"
#include "gpuFrame.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

// Any argument count but one gives exit code 2.
int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  GpuFrame frame(args[0]);
  GpuContext& context = frame.context;
  const int width = frame.file.width;
  const int height = frame.file.height;
  // This one-channel float image receives the per-pixel channel average that the histogram is
  // built from.
  Image average(context, width, height, VK_FORMAT_R32_SFLOAT);
  const auto shader = Shader::create(context, "rgbAvg");
  ComputeDispatch pass(context, *shader);
  pass.read("u_image", *frame.image).write("u_out", average);
  // The group counts are the size divided by 16 and rounded up, so a width of 1000 gives 63.
  pass.submit(static_cast<uint32_t>((width + 15) / 16), static_cast<uint32_t>((height + 15) / 16));

  GpuHistogram histogram(context);
  // The histogram must be processed before min, max or percentiles are read.
  histogram.process(average);
  std::printf("{\"width\": %d, \"height\": %d, ", width, height);
  printJsonNumbers({{"min", histogram.min()}, {"max", histogram.max()}});
  std::printf(", \"percentiles\": {");
  const float fractions[] = {0.001f, 0.01f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.99f, 0.999f};
  for (size_t i = 0; i < std::size(fractions); ++i) {
    // Each key is the fraction printed with %g, so 0.001 appears as "0.001". Every entry but the
    // first is preceded by a comma.
    std::printf("%s\"%g\": ", i ? ", " : "", fractions[i]);
    printJsonNumber(histogram.percentileAbs(fractions[i]));
  }
  std::printf("}, \"refinedMedian\": ");
  printJsonNumber(histogram.percentileAbsRefined(average, 0.5f, 1));

  // The quartile chain is only recorded into the batch, so readQuartiles is valid only after this
  // submit.
  GpuBatch batch = context.beginBatch();
  histogram.recordQuartiles(batch, average);
  context.submit(batch);
  const std::array<float, 4> quartiles = histogram.readQuartiles();
  std::printf(", \"quartiles\": {");
  // Only the first two of the four values are printed.
  printJsonNumbers({{"lower", quartiles[0]}, {"median", quartiles[1]}});
  std::printf("}}\n");
  return 0;
}

// The command registers itself at static initialisation under the name "hist".
[[maybe_unused]] const bool registered = registerCommand({"hist", "FILE", &run});

}  // namespace
}  // namespace kelvo::probe
