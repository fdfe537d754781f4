/*
 * Shares one compute program per resource name, building it only when the name is new or its words
 * differ from the stored ones. The mutex covers lookup, build and store, so concurrent requests
 * for one name build once, and counts_ tallies builds and reuses.
 */
#include "gpu/pipelineRegistry.h"

#include "gpu/shaderProgram.h"

namespace kelvo {

PipelineRegistry::PipelineRegistry(GpuContext& context) : context_(context) {}

PipelineRegistry::~PipelineRegistry() = default;

std::shared_ptr<const ShaderProgram> PipelineRegistry::compute(const std::string& name,
                                                               const std::vector<uint32_t>& words) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = programs_.find(name);
  if (found != programs_.end() && found->second.words == words) {
    ++counts_.reused;
    return found->second.program;
  }
  auto program = std::make_shared<const ShaderProgram>(buildComputeProgram(context_, name, words));
  // Shaders still holding a replaced program keep it alive until they go.
  programs_[name] = Entry{words, program};
  ++counts_.built;
  return program;
}

PipelineRegistry::Counts PipelineRegistry::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace kelvo
