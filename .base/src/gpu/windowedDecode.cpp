#include "gpu/windowedDecode.h"

#include <algorithm>
#include <cstring>

#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace kelvo {

std::vector<StorageWindow> storageWindows(uint64_t capacity, uint64_t rowBytes, int height,
                                          bool bottomUp, uint64_t limit, uint64_t alignment) {
  const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 0;
  const uint64_t groupsY = (rows + 15) / 16;
  if (capacity <= limit) return {{0, static_cast<uint32_t>(groupsY), 0, capacity}};
  // Room for the rows plus the slack of an aligned-down start and a word-rounded end.
  const uint64_t slack = alignment + 4;
  const uint64_t perWindow =
      std::max<uint64_t>(1, limit > slack ? (limit - slack) / (16 * rowBytes) : 0);
  std::vector<StorageWindow> windows;
  for (uint64_t g0 = 0; g0 < groupsY; g0 += perWindow) {
    const uint64_t g1 = std::min(g0 + perWindow, groupsY);
    const uint64_t y0 = 16 * g0;
    const uint64_t y1 = std::min(16 * g1, rows);
    const uint64_t firstRow = bottomUp ? rows - y1 : y0;
    const uint64_t endRow = bottomUp ? rows - y0 : y1;
    const uint64_t start = firstRow * rowBytes / alignment * alignment;
    const uint64_t end = std::min((endRow * rowBytes + 3) / 4 * 4, capacity);
    windows.push_back(
        {static_cast<uint32_t>(g0), static_cast<uint32_t>(g1 - g0), start, end - start});
  }
  return windows;
}

void recordWindowedDecode(GpuBatch& batch, GpuContext& context, Shader& shader, const WindowedDecode& pass,
                          Image& out) {
  const GpuDeviceLimits& limits = context.limits();
  const uint64_t limit = pass.windowLimit ? pass.windowLimit : limits.maxStorageBufferRange;
  const uint64_t alignment = std::max<uint64_t>(limits.minStorageBufferOffsetAlignment, 4);
  const std::vector<StorageWindow> windows =
      storageWindows(pass.rawCapacity, pass.rowBytes, out.height(), pass.bottomUp, limit, alignment);
  // Each window's parameter block is bound as a uniform block: parameters read from a
  // storage buffer cost a CPU driver far more per invocation.
  const uint64_t blockAlignment = std::max<uint64_t>(limits.minUniformBufferOffsetAlignment, 4);
  const uint64_t stride = (pass.blockBytes + blockAlignment - 1) / blockAlignment * blockAlignment;
  const uint64_t paramBytes = windows.size() == 1 ? pass.blockBytes : windows.size() * stride;
  // Replacing params and writing its blocks while recording is safe because no earlier
  // recording still reads it: FitsImageDecode and the loader's sample decode wait for
  // their own submission, and a loader that records into a caller's batch has the
  // caller submit and wait for it before the next load (the rule that also keeps its
  // staging slots from being overwritten in flight). Each window has its own block.
  if (pass.params->size() < paramBytes) {
    *pass.params = createGpuBuffer(context, paramBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  }

  const GpuBatch::Recording recording(&batch);
  ComputeDispatch decode(context, shader);
  decode.write("u_out", out).over(out);
  auto* blocks = static_cast<uint8_t*>(pass.params->mapped());
  for (size_t k = 0; k < windows.size(); ++k) {
    const StorageWindow& window = windows[k];
    uint8_t* block = blocks + k * stride;
    std::memcpy(block, pass.block, pass.blockBytes);
    const uint32_t word = static_cast<uint32_t>(window.offset / 4);
    std::memcpy(block + pass.windowWordOffset, &word, sizeof word);
    decode.read("u_raw", *pass.raw, window.offset, window.range)
        .read("Params", *pass.params, k * stride, pass.blockBytes)
        .record(batch.commandBuffer(), window.firstGroup, window.groups);
  }
}

}  // namespace kelvo
