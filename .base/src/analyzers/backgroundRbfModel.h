#pragma once
// BackgroundRBFModel: a smooth background surface per color channel through the
// accepted background samples — a regularised thin-plate spline with a constant term,
// fitted on the host in double precision by an LU factorisation (threaded for large
// grids) — rendered on the GPU: the spline is summed on a lattice, and the full-size
// surface is interpolated from the lattice bicubically. The lattice is as coarse as
// the largest node weight allows for an interpolation error of about kLatticeError,
// so the surface keeps well within 1e-4 of the spline summed at every pixel at a
// small fraction of the cost.
//
// Owns its GPU part (node buffers, shaders, chunk states and the pooled surface
// images it keeps between renderings) and, once a large system was solved, the
// threads that share the factorisation out. Empty after construction and after a
// failed fit. One thread at a time (the Background node's evaluation); rendering
// blocks the caller chunk by chunk.
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "analyzers/backgroundSamples.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuContext;
class ThreadPool;

struct BackgroundRBFParams {
  float smoothing = 0.5f;  // [0, 1]: the regularisation, from 10^-1.5 to 10^1.5 times the base
};

class BackgroundRBFModel {
public:
  class Gpu;

  // Node coordinates are in grid units of 4 pixels.
  static constexpr int kGridScale = 4;
  // The lattice step is at most this many grid units.
  static constexpr int kMaxLatticeStep = 16;
  // The interpolation error the lattice step is chosen for.
  static constexpr double kLatticeError = 1e-5;

  explicit BackgroundRBFModel(GpuContext& context);
  ~BackgroundRBFModel();
  BackgroundRBFModel(const BackgroundRBFModel&) = delete;
  BackgroundRBFModel& operator=(const BackgroundRBFModel&) = delete;

  // Fits the three surfaces and uploads the node tables; false, with the model left
  // empty, when there is no sample or the system is singular.
  bool fit(const std::vector<BackgroundSample>& samples, const BackgroundRBFParams& params);
  // The surface at width x height (RGBA 32-bit float); empty when the size is not
  // positive or no fit is held.
  ImageRef rasterize(int width, int height);

  // Solves A x = b for three right-hand sides at once, in place (LU with partial
  // pivoting, on the pool when one is given): A is n x n, row-major, and is consumed;
  // each right-hand side of length n becomes its solution. False when the system is
  // singular.
  static bool solveLinearSystems(std::span<double> matrix, std::array<std::span<double>, 3> rhs, int n,
                                 ThreadPool* pool = nullptr);

  // The lattice step in grid units for a fit whose largest node weight (any channel)
  // has this magnitude: [1, kMaxLatticeStep].
  static int latticeStep(double largestWeight);

  // The kernel of the distance squared between two nodes in grid units.
  static double kernel(double r2);

  // The fitted surface of channel c at a point in grid units, from the held fit.
  double evaluate(int channel, double gx, double gy) const;
  // The three channels at once.
  void evaluate(double gx, double gy, double rgb[3]) const;

  float offsetRed() const { return offset_[0]; }
  float offsetGreen() const { return offset_[1]; }
  float offsetBlue() const { return offset_[2]; }
  // Root-mean-square difference between the fitted and the measured channel mean at the samples.
  float residual() const { return residual_; }
  int nodeCount() const { return nodeCount_; }
  // The lattice step of the held fit, in grid units.
  int latticeStep() const { return latticeStep_; }

private:
  void clear();

  std::unique_ptr<Gpu> gpu_;
  std::unique_ptr<ThreadPool> pool_;
  float offset_[3] = {0, 0, 0};
  float residual_ = 0;
  int nodeCount_ = 0;
  int latticeStep_ = 1;
};

}  // namespace kelvo
