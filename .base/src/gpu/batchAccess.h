#pragma once
// BatchAccess: the barriers of one GpuBatch, derived from what each command declares
// it reads and writes. It remembers, per image and buffer the batch has touched, the
// last write, the reads since and the image's layout, and before a command records
// exactly the barriers its uses need: a read after a write, a write after a write or
// a read, a layout change. Uses within one pass (the same pass id) never wait on each
// other: a pass recorded in several row ranges or windows writes disjoint parts.
//
// Every batch ends with `finish`: images back in the general layout and every write
// visible to the commands of later submissions and to the host. A batch therefore
// starts with nothing to wait for, except an image's first transition out of the
// undefined layout. Host writes need no barrier: a submission makes them visible.
//
// Owned by its batch; used by the thread that records the batch.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace kelvo {

class Image;

class BatchAccess {
public:
  // A new id for a pass whose own uses need no barriers between them.
  static uint64_t newPass();

  // Declares the next command's use of `image` (in `layout`) or `buffer`; the barrier
  // it needs is recorded by `flush`. Pass 0 is a command of its own.
  void use(Image& image, VkPipelineStageFlags stage, VkAccessFlags access, VkImageLayout layout,
           uint64_t pass = 0);
  void use(VkBuffer buffer, VkPipelineStageFlags stage, VkAccessFlags access, uint64_t pass = 0);
  // Records the declared uses' barriers, all in one command, when there are any;
  // returns how many image and buffer barriers that command holds.
  size_t flush(VkCommandBuffer commandBuffer);
  // The end of the batch (see above); nothing when the batch declared no use.
  void finish(VkCommandBuffer commandBuffer);

  size_t tracked() const { return images_.size() + buffers_.size(); }

private:
  struct State {
    VkPipelineStageFlags writeStages = 0;  // the last write, when any
    VkAccessFlags writeAccess = 0;
    VkPipelineStageFlags readStages = 0;   // reads since the last write
    VkPipelineStageFlags visibleStages = 0;  // where the last write is visible
    VkAccessFlags visibleAccess = 0;
    uint64_t pass = 0;
  };
  struct ImageState {
    Image* image;
    VkImageLayout layout;
    State state;
  };
  struct BufferState {
    VkBuffer buffer;
    State state;
  };
  // What a use must wait for: source stages and accesses, none when nothing.
  struct Wait {
    VkPipelineStageFlags stages = 0;
    VkAccessFlags access = 0;
  };

  static Wait hazard(const State& state, VkPipelineStageFlags stage, VkAccessFlags access, uint64_t pass);
  static void record(State& state, VkPipelineStageFlags stage, VkAccessFlags access, uint64_t pass, bool waited);

  std::vector<ImageState> images_;
  std::vector<BufferState> buffers_;
  std::vector<VkImageMemoryBarrier> imageBarriers_;
  std::vector<VkBufferMemoryBarrier> bufferBarriers_;
  VkPipelineStageFlags srcStages_ = 0;
  VkPipelineStageFlags dstStages_ = 0;
};

}  // namespace kelvo
