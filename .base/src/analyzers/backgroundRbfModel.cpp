/*
 * Fits a regularised thin-plate spline with a constant term to the background samples and renders
 * it on the GPU. fit snaps the samples to a grid of kGridScale pixels, builds the kernel matrix
 * bordered by ones, and solves it for red, green and blue at once. It then stores the weights in
 * host tables and mapped buffers, picks a lattice step from the largest weight, and measures the
 * residual with evaluate. rasterize runs two shaders over that state: one sums the spline on a
 * coarse lattice image, and the other interpolates the lattice up to full size. Until a fit
 * succeeds, nodeCount_ stays 0 and rasterize returns no image.
 */
#include "analyzers/backgroundRbfModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "analyzers/luFactor.h"
#include "common/threadPool.h"
#include "common/vecmath.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuChunks.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

// Systems this large are factorised on threads of the model's own.
constexpr size_t kThreadedNodes = 400;

// The regularisation factor: 10^-1.5 at smoothing 0, 1 at 0.5, 10^1.5 at 1.
double smoothingFactor(float smoothing) {
  double s = smoothing;
  // The negated test also sends NaN to 0, so a NaN smoothing gets the weakest regularisation,
  // 10^-1.5.
  if (!(s > 0)) s = 0;
  if (s > 1) s = 1;
  return std::pow(10.0, (s - 0.5) * 3.0);
}

// Rounds up to whole groups of 16: 16 pixels need 1 group, and 17 need 2.
uint32_t groupsOf(int pixels) { return static_cast<uint32_t>((pixels + 15) / 16); }

}  // namespace

// The node tables (host copies and mapped buffers), the two shaders with their chunk
// states, and the surface images kept between renderings. The destructor lets the
// device finish before anything it may still use goes.
class BackgroundRBFModel::Gpu {
public:
  explicit Gpu(GpuContext& context)
      : context(context),
        rbf(Shader::create(context, "backgroundRbf")),
        blit(Shader::create(context, "backgroundRbfBlit")) {}

  ~Gpu() {
    // Images held here may still be in use by submitted work, so the device must finish first;
    // without a held image there is nothing to wait for.
    if (lowRes || fullSize) context.waitIdle();
    lowRes.reset();
    fullSize.reset();
    rbf.reset();
    blit.reset();
  }

  GpuContext& context;
  ImageRef lowRes;
  ImageRef fullSize;
  GpuBuffer nodesRg;
  GpuBuffer nodesB;
  std::vector<vec4> tableRg;
  std::vector<vec4> tableB;
  std::shared_ptr<Shader> rbf;
  std::shared_ptr<Shader> blit;
  GpuChunkState rbfChunks;
  GpuChunkState blitChunks;
};

BackgroundRBFModel::BackgroundRBFModel(GpuContext& context) : gpu_(std::make_unique<Gpu>(context)) {}

BackgroundRBFModel::~BackgroundRBFModel() = default;

// The thin-plate kernel r^2 ln r, written as 0.5 r^2 ln r^2. Tiny distances give 0, which is the
// kernel's limit and keeps log away from 0; for example, r2 = 4 gives 0.5 * 4 * ln 4, about 2.77.
double BackgroundRBFModel::kernel(double r2) { return r2 <= 1e-5 ? 0.0 : 0.5 * r2 * std::log(r2); }

// Leaves the model empty: rasterize returns nothing while nodeCount_ is 0, and evaluate returns
// the zero offset because the tables are empty.
void BackgroundRBFModel::clear() {
  gpu_->tableRg.clear();
  gpu_->tableB.clear();
  offset_[0] = offset_[1] = offset_[2] = 0;
  residual_ = 0;
  nodeCount_ = 0;
  latticeStep_ = 1;
}

bool BackgroundRBFModel::solveLinearSystems(std::span<double> matrix, std::array<std::span<double>, 3> rhs, int n,
                                            ThreadPool* pool) {
  std::vector<int32_t> pivots;
  // One factorisation and one pivot list serve all three right-hand sides.
  if (!luFactorise(matrix, std::max(n, 0), pivots, pool)) return false;
  for (std::span<double>& b : rhs) luSolve(matrix, n, pivots, b);
  return true;
}

int BackgroundRBFModel::latticeStep(double largestWeight) {
  // Bicubic interpolation over a lattice h grid units apart misses the surface by
  // about 0.25 w h^2 next to a node of weight w, where the kernel's curvature peaks.
  const double squared = kLatticeError / (0.25 * std::fabs(largestWeight));
  // The negated test also catches the infinity that a zero largest weight gives, and NaN; both
  // take the coarsest step. For example, weight 1e-6 gives 1e-5 / 2.5e-7 = 40, so step 6; weight
  // 1e-3 gives 0.04, which truncates to 0 and becomes 1; weight 1e-7 gives 400 >= 256, so step 16.
  if (!(squared < kMaxLatticeStep * kMaxLatticeStep)) return kMaxLatticeStep;
  return std::max(static_cast<int>(std::sqrt(squared)), 1);
}

bool BackgroundRBFModel::fit(const std::vector<BackgroundSample>& samples, const BackgroundRBFParams& params) {
  clear();
  const size_t n = samples.size();
  if (n == 0) return false;

  std::vector<double> nodeX(n), nodeY(n);
  for (size_t j = 0; j < n; ++j) {
    // Pixel coordinates become grid units, rounded half away from zero: x = 10 gives 2.5, which
    // becomes 3.
    nodeX[j] = std::round(static_cast<double>(samples[j].x) / kGridScale);
    nodeY[j] = std::round(static_cast<double>(samples[j].y) / kGridScale);
  }

  // Row and column n border the kernel block with ones. The last row makes each channel's weights
  // sum to 0, and the last column carries the constant term as unknown n; the corner stays 0.
  const size_t size = n + 1;
  std::vector<double> matrix(size * size, 0.0);
  double kernelSum = 0;
  for (size_t j = 0; j < n; ++j) {
    for (size_t k = 0; k < n; ++k) {
      const double dx = nodeX[j] - nodeX[k];
      const double dy = nodeY[j] - nodeY[k];
      const double phi = kernel(dx * dx + dy * dy);
      matrix[j * size + k] = phi;
      kernelSum += phi;
    }
    matrix[j * size + n] = 1;
    matrix[n * size + j] = 1;
  }
  // The kernel diagonal is 0 (r2 = 0), so the regulariser is scaled to the mean kernel row sum.
  // For example, smoothing 0.5 with kernelSum / n = 1000 gives diagonal 0.1. A larger diagonal
  // lets the surface pass further from the samples.
  const double diagonal = 1e-4 * smoothingFactor(params.smoothing) * kernelSum / static_cast<double>(n);
  for (size_t j = 0; j < n; ++j) matrix[j * size + j] = diagonal;

  // Slot n stays 0 as the right-hand side of the sum constraint. After solving, slots 0 to n-1
  // hold the node weights and slot n holds the channel offset.
  std::vector<double> red(size, 0.0), green(size, 0.0), blue(size, 0.0);
  for (size_t j = 0; j < n; ++j) {
    red[j] = samples[j].red;
    green[j] = samples[j].green;
    blue[j] = samples[j].blue;
  }
  // The pool is made on the first large fit and kept for later ones; smaller systems are solved on
  // the caller's thread.
  if (n >= kThreadedNodes && !pool_) pool_ = std::make_unique<ThreadPool>(0, "rbf-fit");
  // On a singular system the model stays as clear() left it.
  if (!solveLinearSystems(matrix, {red, green, blue}, static_cast<int>(size), n >= kThreadedNodes ? pool_.get() : nullptr))
    return false;

  Gpu& g = *gpu_;
  g.tableRg.resize(n);
  g.tableB.resize(n);
  for (size_t j = 0; j < n; ++j) {
    // 16 bytes per node in each table: x, y, red weight and green weight, then blue weight and
    // three zeros. The uploads below copy them in this form.
    g.tableRg[j] = {static_cast<float>(nodeX[j]), static_cast<float>(nodeY[j]), static_cast<float>(red[j]),
                    static_cast<float>(green[j])};
    g.tableB[j] = {static_cast<float>(blue[j]), 0, 0, 0};
  }
  offset_[0] = static_cast<float>(red[n]);
  offset_[1] = static_cast<float>(green[n]);
  offset_[2] = static_cast<float>(blue[n]);
  nodeCount_ = static_cast<int>(n);
  double largestWeight = 0;
  for (size_t j = 0; j < n; ++j) {
    // The largest magnitude over all channels sets one lattice step that suits the roughest
    // surface.
    largestWeight = std::max({largestWeight, std::fabs(red[j]), std::fabs(green[j]), std::fabs(blue[j])});
  }
  latticeStep_ = latticeStep(largestWeight);

  double squares = 0;
  for (size_t k = 0; k < n; ++k) {
    // Evaluated at the rounded node positions with the float weights that were uploaded, so the
    // residual describes the stored fit; the regularisation keeps it above 0.
    const double predicted =
        (evaluate(0, nodeX[k], nodeY[k]) + evaluate(1, nodeX[k], nodeY[k]) + evaluate(2, nodeX[k], nodeY[k])) / 3;
    const double measured =
        (static_cast<double>(samples[k].red) + samples[k].green + static_cast<double>(samples[k].blue)) / 3;
    squares += (predicted - measured) * (predicted - measured);
  }
  residual_ = static_cast<float>(std::sqrt(squares / static_cast<double>(n)));

  const uint64_t bytes = std::max<uint64_t>(16 * n, 16);
  ensureHostBuffer(g.context, g.nodesRg, bytes);
  ensureHostBuffer(g.context, g.nodesB, bytes);
  // The buffers are host-mapped, so the tables are copied straight in; nothing needs submitting.
  std::memcpy(g.nodesRg.mapped(), g.tableRg.data(), 16 * n);
  std::memcpy(g.nodesB.mapped(), g.tableB.data(), 16 * n);
  return true;
}

double BackgroundRBFModel::evaluate(int channel, double gx, double gy) const {
  const Gpu& g = *gpu_;
  // Channel 0 is red and channel 1 is green; any other value reads the blue weights, but it also
  // indexes offset_ directly, so it must be 0, 1 or 2.
  double value = offset_[channel];
  for (size_t j = 0; j < g.tableRg.size(); ++j) {
    const double dx = gx - g.tableRg[j].x;
    const double dy = gy - g.tableRg[j].y;
    const float weight = channel == 0 ? g.tableRg[j].z : channel == 1 ? g.tableRg[j].w : g.tableB[j].x;
    value += weight * kernel(dx * dx + dy * dy);
  }
  return value;
}

// The same sums as three single-channel calls, with one kernel value per node.
void BackgroundRBFModel::evaluate(double gx, double gy, double rgb[3]) const {
  const Gpu& g = *gpu_;
  rgb[0] = offset_[0], rgb[1] = offset_[1], rgb[2] = offset_[2];
  for (size_t j = 0; j < g.tableRg.size(); ++j) {
    const double dx = gx - g.tableRg[j].x;
    const double dy = gy - g.tableRg[j].y;
    const double phi = kernel(dx * dx + dy * dy);
    rgb[0] += g.tableRg[j].z * phi;
    rgb[1] += g.tableRg[j].w * phi;
    rgb[2] += g.tableB[j].x * phi;
  }
}

ImageRef BackgroundRBFModel::rasterize(int width, int height) {
  Gpu& g = *gpu_;
  // Only the lattice is released here; the full-size image of an earlier rendering stays held.
  if (width <= 0 || height <= 0 || nodeCount_ == 0) {
    g.lowRes.reset();
    return {};
  }
  // Lattice point (i, j) sits at pixel step * (i - 1, j - 1): one point before the
  // first pixel and two past the last, so every pixel has the four by four points its
  // bicubic interpolation reads.
  const int step = kGridScale * latticeStep_;
  // For example, width 1000 with step 4 * 6 = 24 gives 999 / 24 = 41, plus 4, so 45 points at
  // pixels -24 to 1032; pixel 999 reads points 41 to 44.
  const int lowW = (width - 1) / step + 4;
  const int lowH = (height - 1) / step + 4;
  ImagePool& pool = g.context.images();
  constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
  if (!g.lowRes || g.lowRes->width() != lowW || g.lowRes->height() != lowH) {
    g.lowRes.reset();
    g.lowRes = pool.acquireRef("background.lattice", lowW, lowH, kFormat);
  }
  // The full-size image is kept between renderings and reacquired only when the size changes.
  if (!g.fullSize || g.fullSize->width() != width || g.fullSize->height() != height) {
    g.fullSize.reset();
    g.fullSize = pool.acquireRef("background.model", width, height, kFormat);
  }

  // Binds the held fit's 16-byte node entries from each buffer; sampleCount gives the shader the
  // same count.
  const uint64_t tableBytes = 16 * static_cast<uint64_t>(nodeCount_);
  ComputeDispatch surface(g.context, *g.rbf);
  surface.read("u_samples_rg", g.nodesRg, 0, tableBytes)
      .read("u_samples_b", g.nodesB, 0, tableBytes)
      .write("u_out", *g.lowRes);
  surface.uniform("offsetRgb", vec3{offset_[0], offset_[1], offset_[2]});
  surface.uniform("sampleCount", nodeCount_);
  surface.uniform("latticeStep", latticeStep_);
  // One thread per lattice point: the groups cover the lattice image, not the full size.
  surface.submitChunks(groupsOf(lowW), groupsOf(lowH), g.rbfChunks, nullptr, nullptr, nullptr, "backgroundRbf");

  ComputeDispatch scale(g.context, *g.blit);
  // pixelStep is the pixel distance between lattice points, the spacing the interpolation maps
  // pixels with.
  scale.read("u_image", *g.lowRes).write("u_out", *g.fullSize).uniform("pixelStep", step);
  scale.submitChunks(groupsOf(width), groupsOf(height), g.blitChunks, nullptr, nullptr, nullptr,
                     "backgroundRbfBlit");

  // Only the full-size surface is kept after a rendering.
  g.lowRes.reset();
  return g.fullSize;
}

}  // namespace kelvo
