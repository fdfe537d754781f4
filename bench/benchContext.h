#pragma once
// The one headless GPU context of a benchmark binary.
#include <memory>

#include "common/log.h"
#include "gpu/gpuContext.h"

namespace kelvo::bench {

// Made on first use. Benchmarks keep their shaders and images in function-local
// statics made after it, so those are destroyed before it at exit. The log keeps to
// errors, so that information lines do not break up the benchmark table.
inline GpuContext& context() {
  static const std::unique_ptr<GpuContext> instance = [] {
    log_file::global().open(nullptr, 1, true, false);
    auto made = std::make_unique<GpuContext>();
    made->initHeadless();
    return made;
  }();
  return *instance;
}

}  // namespace kelvo::bench
