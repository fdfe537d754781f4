#pragma once
// ui::CanvasPipeline: a graphics pipeline of the canvas, built on the
// context's render pass (subpass 0) from the resources "<shader>.vert" and
// "<shader>.frag", with one vertex-buffer binding (none without attributes), a push-constant range and
// optionally the atlases' descriptor set layout. Straight-alpha blending, dynamic
// viewport and scissor, no depth, no culling. The shader modules are checked (SPIR-V
// validity, entry points, push block no larger than the range) and freed once the
// pipeline exists.
//
// Owns its pipeline layout and pipeline; move-only; the destructor releases them
// (the caller waits for frames in flight first). Built on the user-interface thread.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gpu/vkOwner.h"

namespace kelvo {
class GpuContext;
}

namespace kelvo::ui {

struct CanvasVertexLayout {
  uint32_t stride = 0;
  VkVertexInputRate rate = VK_VERTEX_INPUT_RATE_VERTEX;
  std::vector<VkVertexInputAttributeDescription> attributes;
};

class CanvasPipeline {
public:
  CanvasPipeline() = default;
  // Throws the resource loader's and shader checks' failures, "shader %s: push
  // constants of %u bytes exceed the canvas's %u" and "%s failed (%s)" for Vulkan calls.
  CanvasPipeline(GpuContext& context, const std::string& shader, VkPrimitiveTopology topology,
                 const CanvasVertexLayout& vertices, uint32_t pushBytes, VkShaderStageFlags pushStages,
                 VkDescriptorSetLayout setLayout);
  ~CanvasPipeline() { release(); }
  CanvasPipeline(CanvasPipeline&& other) noexcept { *this = std::move(other); }
  CanvasPipeline& operator=(CanvasPipeline&& other) noexcept;
  CanvasPipeline(const CanvasPipeline&) = delete;
  CanvasPipeline& operator=(const CanvasPipeline&) = delete;

  void release();

  VkPipeline pipeline() const { return pipeline_.get(); }
  VkPipelineLayout layout() const { return layout_.get(); }
  VkShaderStageFlags pushStages() const { return pushStages_; }
  uint32_t pushBytes() const { return pushBytes_; }

private:
  VkDevice device_ = VK_NULL_HANDLE;
  OwnedPipelineLayout layout_;
  OwnedPipeline pipeline_;
  VkShaderStageFlags pushStages_ = 0;
  uint32_t pushBytes_ = 0;
};

}  // namespace kelvo::ui
