#pragma once
// The one headless GPU context of a benchmark binary.
#include <memory>

#include "benchLog.h"
#include "gpu/gpuContext.h"

namespace kelvo::bench {

// Made on first use. Benchmarks keep their shaders and images in function-local
// statics made after it, so those are destroyed before it at exit.
inline GpuContext& context() {
  static const std::unique_ptr<GpuContext> instance = [] {
    logErrorsOnly();
    auto made = std::make_unique<GpuContext>();
    made->initHeadless();
    return made;
  }();
  return *instance;
}

}  // namespace kelvo::bench
