#pragma once
// StarNetJob: one run of the StarNet node's background job: restore a cached split,
// or read the input back, scale it into [0, 1], write "in.fit", run the tool and
// load its two outputs scaled back. In the project's cache it works only in a real
// folder it has claimed (starnetFolder.h). Filled on the UI thread, run once on the
// "background" queue; its GPU steps block on the GpuService thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "astrometry/frameAstrometry.h"
#include "gpu/imageRef.h"
#include "nodes/starnet/nodeStarNet.h"

namespace kelvo {

class GpuContext;
class GpuService;

struct StarNetJob {
  uint64_t hash = 0;
  int width = 0;  // 0 for a restore job without a resident image
  int height = 0;
  int domain = 3;
  // The persistent work folder, or the name prefix of a private temporary one.
  std::filesystem::path folder;
  std::string temporaryPrefix;
  bool persistent = false;
  std::filesystem::path executable;
  ImageRef image;  // only for a compute job
  FrameAstrometry astrometry;
  bool withImage = false;
  double startSeconds = 0;
  // Called by run once it wrote the split into the persistent folder, while its claim
  // on the folder still keeps other runs out.
  std::function<void()> stored;

  // Fills `result`; never throws. A temporary work folder is gone when it returns.
  void run(GpuContext& context, GpuService& gpu, const std::atomic<bool>& cancel,
           NodeStarNet::SplitResult& result);

private:
  // Loads a usable cached split, its folder claimed for reading; false (logged, result
  // cleared) when there is none. Throws error_t "cancelled" when cancelled while
  // waiting for a run of another instance there.
  bool restore(GpuContext& context, GpuService& gpu, const std::atomic<bool>& cancel, double& peak,
               NodeStarNet::SplitResult& result);
  // The persistent folder, made a real one, or a new private temporary one.
  std::filesystem::path makeWorkFolder() const;
  // Writes "in.fit", runs the tool in `work` and loads its outputs; returns the peak.
  double split(GpuContext& context, GpuService& gpu, const std::filesystem::path& work,
               const std::atomic<bool>& cancel, NodeStarNet::SplitResult& result);
};

// Seconds of the steady clock.
double steadyNow();

}  // namespace kelvo
