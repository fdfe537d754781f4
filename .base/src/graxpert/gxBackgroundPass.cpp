/*
 * Runs the background extraction in three rounds on the GPU service with host work between them.
 * The downsample is read back, gxPredictBackground runs the model on the calling thread, then the
 * reduce and the apply run in one round. The corrected image is read back last. Images come from
 * the context's pool by name, and the three shader members serve every run, so runs must not
 * overlap. The cancel flag is checked only between rounds.
 */
#include "graxpert/gxBackgroundPass.h"

#include <chrono>
#include <future>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/imageRef.h"
#include "gpu/shader.h"
#include "graxpert/gxBackgroundMap.h"

namespace kelvo {

namespace {

constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
// Side of the square of image pixels whose sums the reduce shader writes as one texel; a 6000 x
// 4000 image gives 188 x 125 cells.
constexpr int kCell = 32;
constexpr uint32_t kGroup = 16;

// Work groups of 16 covering n items, rounded up: 240 gives 15.
uint32_t groupsFor(int n) { return (static_cast<uint32_t>(n) + kGroup - 1) / kGroup; }

void checkCancel(const std::atomic<bool>& cancel) {
  if (cancel.load()) throw error_t("cancelled");
}

}  // namespace

GxBackgroundPass::GxBackgroundPass(GpuContext& context, GpuService& gpu)
    : context_(context),
      gpu_(gpu),
      downsample_(Shader::create(context, "gxBackgroundDownsample")),
      reduce_(Shader::create(context, "gxBackgroundReduce")),
      apply_(Shader::create(context, "gxBackgroundApply")) {}

GxBackgroundPass::~GxBackgroundPass() = default;

void GxBackgroundPass::run(Image& input, std::vector<float>& output, int correction, float smoothing,
                           const GxModelCall& model, const std::atomic<bool>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  const int width = input.width();
  const int height = input.height();
  if (width <= 0 || height <= 0) throw error_t("GraXpert background produced no image");

  std::vector<float> small(static_cast<size_t>(kGxMapSide) * kGxMapSide * 4);
  gpu_.runSync([&] {
    ImageRef map = context_.images().acquireRef("graxpert.map", kGxMapSide, kGxMapSide, kFormat);
    ComputeDispatch(context_, *downsample_)
        .read("u_image", input)
        .write("u_out", *map)
        .uniform("srcW", width)
        .uniform("srcH", height)
        .uniform("dstW", kGxMapSide)
        .uniform("dstH", kGxMapSide)
        .groups(groupsFor(kGxMapSide), groupsFor(kGxMapSide))
        .submit();
    // small is filled before runSync returns, so the host steps below see the downsampled map.
    map->readback(small.data());
  });
  checkCancel(cancel);

  std::array<GxChannelStats, 3> stats;
  // The model runs here on the calling thread, not on the GPU service.
  const std::vector<float> background = gxPredictBackground(small, smoothing, model, stats);
  checkCancel(cancel);

  const int cellsX = (width + kCell - 1) / kCell;
  const int cellsY = (height + kCell - 1) / kCell;
  std::vector<float> sums(static_cast<size_t>(cellsX) * cellsY * 4);
  // The output is a new frame-sized buffer: its pages are faulted in here while the
  // GPU reduces and applies, so that only the read-back's copy follows the passes.
  std::future<void> sizing = std::async(std::launch::async, [&output, width, height] {
    reserveLarge(output, static_cast<size_t>(width) * height * 4);
  });
  ImageRef result;
  gpu_.runSync([&] {
    ImagePool& pool = context_.images();
    ImageRef map = pool.acquireRef("graxpert.background", kGxMapSide, kGxMapSide, kFormat);
    map->upload(background.data());
    ImageRef cells = pool.acquireRef("graxpert.sums", cellsX, cellsY, kFormat);
    ComputeDispatch(context_, *reduce_)
        .read("u_image", input)
        .read("u_map", *map)
        .write("u_sums", *cells)
        .uniform("srcW", width)
        .uniform("srcH", height)
        .uniform("cell", kCell)
        .uniform("mapW", kGxMapSide)
        .uniform("mapH", kGxMapSide)
        .groups(groupsFor(cellsX), groupsFor(cellsY))
        .submit();
    cells->readback(sums.data());

    // Each channel's cell sums are added in double.
    double total[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < sums.size(); ++i) total[i % 4] += sums[i];
    // The means divide by the pixel count, not the cell count: for 6000 x 4000, n is 24e6, and
    // bgMean is the fourth total divided by 72e6.
    const double n = static_cast<double>(width) * height;
    // result outlives this task so that the last round can read it back after the log.
    result = pool.acquireRef("graxpert.background.out", width, height, kFormat);
    ComputeDispatch(context_, *apply_)
        .read("u_image", input)
        .read("u_map", *map)
        .write("u_out", *result)
        .uniform("srcW", width)
        .uniform("srcH", height)
        .uniform("mapW", kGxMapSide)
        .uniform("mapH", kGxMapSide)
        .uniform("correction", correction > 0 ? 1 : 0)
        .uniform("bgMean", static_cast<float>(total[3] / (3 * n)))
        .uniform("meanR", static_cast<float>(total[0] / n))
        .uniform("meanG", static_cast<float>(total[1] / n))
        .uniform("meanB", static_cast<float>(total[2] / n))
        .groups(groupsFor(width), groupsFor(height))
        .submit();
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log_file::global().message("[graxpert] background %dx%d med %.5f %.5f %.5f mad %.5f %.5f %.5f, %.1fs", width,
                             height, stats[0].median, stats[1].median, stats[2].median, stats[0].mad, stats[1].mad,
                             stats[2].mad, seconds);
  // Waiting here makes sure the reservation has finished before readback writes output, and
  // rethrows whatever reserveLarge threw. If an earlier round throws instead, the std::async
  // future's destructor still waits for the reservation.
  sizing.get();
  gpu_.runSync([&] {
    result->readback(output);
    // The output image's reference is released inside the task, on the service's thread, as the
    // other pool references are at the end of their tasks.
    result.reset();
  });
}

}  // namespace kelvo
