/*
 * Derives the barriers of one batch from declared uses. Each `use` finds or adds the resource's
 * tracked state, asks `hazard` what earlier work it must wait on, queues a barrier and widens the
 * source and destination stages, then folds the new access into the state with `record`. `flush`
 * turns everything queued into one vkCmdPipelineBarrier and clears it, so it goes after a
 * command's uses and before the command itself. `finish` flushes, returns images to the general
 * layout, adds one global memory barrier and forgets every resource. Pass ids come from a
 * process-wide counter that starts at 1, so 0 is never handed out.
 */
#include "gpu/batchAccess.h"

#include <atomic>

#include "gpu/image.h"

namespace kelvo {

namespace {

// The access bits counted as writes; every other bit is a read, so a read-write mask is split into
// both halves by `hazard` and `record`.
constexpr VkAccessFlags kWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT |
                                  VK_ACCESS_MEMORY_WRITE_BIT;

// Each fetch_add returns a distinct value on every thread; relaxed order is enough because nothing
// else is published with the id.
std::atomic<uint64_t> gNextPass{1};

}  // namespace

uint64_t BatchAccess::newPass() { return gNextPass.fetch_add(1, std::memory_order_relaxed); }

BatchAccess::Wait BatchAccess::hazard(const State& state, VkPipelineStageFlags stage, VkAccessFlags access,
                                      uint64_t pass) {
  Wait wait;
  // Pass 0 never matches, so a command outside a pass is always checked.
  if (pass != 0 && state.pass == pass) return wait;
  const VkAccessFlags writes = access & kWrites;
  const VkAccessFlags reads = access & ~kWrites;
  if (state.writeAccess) {
    // A read needs no wait only when the last write was already made visible at this stage for
    // these read bits. Example: a compute write, then a compute shader read: visibleStages is 0,
    // so it waits on the write; `record` then marks compute and shader-read visible, and a second
    // read waits on nothing.
    const bool visible = (state.visibleStages & stage) == stage && (state.visibleAccess & reads) == reads;
    if (writes || !visible) {
      wait.stages |= state.writeStages;
      wait.access |= state.writeAccess;
    }
  }
  // Write after read: the write waits for the reads since the last write; this is an execution
  // dependency only, so no source access bits are added.
  if (writes) wait.stages |= state.readStages;
  return wait;
}

void BatchAccess::record(State& state, VkPipelineStageFlags stage, VkAccessFlags access, uint64_t pass,
                         bool waited) {
  const VkAccessFlags writes = access & kWrites;
  const VkAccessFlags reads = access & ~kWrites;
  // Writes in the same pass add to the last write instead of replacing it, so later readers wait
  // on the stages of every window of the pass.
  if (writes && pass != 0 && state.pass == pass) {
    state.writeStages |= stage;
    state.writeAccess |= writes;
  } else if (writes) {
    // A write from a new pass starts fresh: earlier reads and visibility are dropped because
    // `hazard` already made this write wait for them.
    state = State{};
    state.writeStages = stage;
    state.writeAccess = writes;
  }
  if (reads) {
    state.readStages |= stage;
    // The barrier just recorded made the last write visible here (not one of our own).
    if (waited && !writes) {
      state.visibleStages |= stage;
      state.visibleAccess |= reads;
    }
  }
  // Also stored for pass 0, which matches no later use.
  state.pass = pass;
}

void BatchAccess::use(Image& image, VkPipelineStageFlags stage, VkAccessFlags access, VkImageLayout layout,
                      uint64_t pass) {
  ImageState* entry = nullptr;
  for (ImageState& known : images_) {
    if (known.image == &image) entry = &known;
  }
  if (!entry) {
    // Earlier batches left the image general, their work visible; a new image's
    // contents are undefined. Whatever this batch does, it leaves the image general.
    const VkImageLayout from =
        image.layout_ == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL;
    // Set at once, because `finish` returns every image it tracks to the general layout.
    image.layout_ = VK_IMAGE_LAYOUT_GENERAL;
    // The entry's layout follows the image through this batch, starting from `from`.
    images_.push_back({&image, from, {}});
    entry = &images_.back();
  }
  State& state = entry->state;
  Wait wait = hazard(state, stage, access, pass);
  // Without a transition, old and new layout in the barrier below are equal.
  const bool transition = entry->layout != layout;
  if (transition) {
    // A layout change rewrites the image: it waits for every use before it.
    wait.stages |= state.writeStages | state.readStages;
    wait.access |= state.writeAccess;
    if (!wait.stages) {
      // A barrier needs a source stage: top of pipe when the contents are undefined and there is
      // nothing to wait for, otherwise all commands.
      wait.stages = entry->layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT
                                                               : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    }
  }
  // Nothing to wait for and no layout change: no barrier, only the record.
  if (!wait.stages) {
    record(state, stage, access, pass, false);
    return;
  }
  imageBarriers_.push_back(imageMemoryBarrier(image.image(), entry->layout, layout, wait.access, access));
  srcStages_ |= wait.stages;
  dstStages_ |= stage;
  if (transition) {
    // Later uses wait for the transition as for a write at this stage.
    state = State{};
    state.writeStages = stage;
    state.writeAccess = VK_ACCESS_MEMORY_WRITE_BIT;
    entry->layout = layout;
  }
  // waited is true: the barrier just queued covers this use, so its reads count as visible.
  record(state, stage, access, pass, true);
}

void BatchAccess::use(VkBuffer buffer, VkPipelineStageFlags stage, VkAccessFlags access, uint64_t pass) {
  BufferState* entry = nullptr;
  for (BufferState& known : buffers_) {
    if (known.buffer == buffer) entry = &known;
  }
  if (!entry) {
    buffers_.push_back({buffer, {}});
    entry = &buffers_.back();
  }
  const Wait wait = hazard(entry->state, stage, access, pass);
  if (wait.stages) {
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = wait.access;
    barrier.dstAccessMask = access;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.offset = 0;
    // Always the whole buffer: the offset and size a command really uses are not tracked.
    barrier.size = VK_WHOLE_SIZE;
    bufferBarriers_.push_back(barrier);
    srcStages_ |= wait.stages;
    dstStages_ |= stage;
  }
  // Only a use that got a barrier marks its reads visible.
  record(entry->state, stage, access, pass, wait.stages != 0);
}

size_t BatchAccess::flush(VkCommandBuffer commandBuffer) {
  const size_t count = imageBarriers_.size() + bufferBarriers_.size();
  if (count == 0) return 0;
  vkCmdPipelineBarrier(commandBuffer, srcStages_, dstStages_, 0, 0, nullptr,
                       static_cast<uint32_t>(bufferBarriers_.size()), bufferBarriers_.data(),
                       static_cast<uint32_t>(imageBarriers_.size()), imageBarriers_.data());
  // Clearing the queued barriers and stage masks lets the next command's uses start an empty
  // barrier.
  imageBarriers_.clear();
  bufferBarriers_.clear();
  srcStages_ = 0;
  dstStages_ = 0;
  return count;
}

void BatchAccess::finish(VkCommandBuffer commandBuffer) {
  if (tracked() == 0) return;
  flush(commandBuffer);
  constexpr VkAccessFlags kAnyDevice = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  for (ImageState& entry : images_) {
    // Only images still in a transfer layout need a transition; the others are already general.
    if (entry.layout == VK_IMAGE_LAYOUT_GENERAL) continue;
    imageBarriers_.push_back(imageMemoryBarrier(entry.image->image(), entry.layout, VK_IMAGE_LAYOUT_GENERAL,
                                                VK_ACCESS_MEMORY_WRITE_BIT, kAnyDevice));
    entry.layout = VK_IMAGE_LAYOUT_GENERAL;
  }
  // One global barrier makes every device write visible to all later commands and to host reads.
  VkMemoryBarrier everything{};
  everything.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  everything.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  everything.dstAccessMask = kAnyDevice | VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &everything, 0,
                       nullptr, static_cast<uint32_t>(imageBarriers_.size()), imageBarriers_.data());
  imageBarriers_.clear();
  // Nothing is carried into the next batch; each image's layout_ was already set to general at its
  // first use.
  images_.clear();
  buffers_.clear();
}

}  // namespace kelvo
