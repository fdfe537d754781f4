#pragma once
// Decoding passes that read a storage buffer of image rows ("u_raw") with a parameter
// block (the uniform block "Params") into an RGBA 32-bit float image ("u_out"). A
// buffer longer than the device's storage-buffer range is bound in windows: each
// covers whole 16-row bands of work groups and its own copy of the parameter block,
// which tells the shader the 32-bit word the window starts at.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace kelvo {

class GpuBatch;
class GpuBuffer;
class GpuContext;
class Image;
class Shader;

// Work-group rows [firstGroup, firstGroup + groups) read bytes [offset, offset + range).
struct StorageWindow {
  uint32_t firstGroup;
  uint32_t groups;
  uint64_t offset;
  uint64_t range;
};

// capacity: the bytes that may be bound; rowBytes: the bytes of one stored row;
// bottomUp: output row y reads stored row height - 1 - y. One window over the whole
// capacity when it fits limit; otherwise offsets are multiples of alignment (a power
// of two, at least 4) and each range ends on a whole word. A band of 16 rows must fit
// limit with the alignment slack.
std::vector<StorageWindow> storageWindows(uint64_t capacity, uint64_t rowBytes, int height,
                                          bool bottomUp, uint64_t limit, uint64_t alignment);

// What one decoding pass binds; the caller keeps the buffers alive until the batch has
// completed. params is written, and may be replaced, while recording: no earlier
// recording that is still to run may use it.
struct WindowedDecode {
  const GpuBuffer* raw = nullptr;  // the staged rows
  uint64_t rawCapacity = 0;        // bytes of raw that may be bound
  GpuBuffer* params = nullptr;     // replaced by a larger one when the windows need room
  const void* block = nullptr;     // the parameter block
  uint32_t blockBytes = 0;
  uint32_t windowWordOffset = 0;   // where in the block the window's first word goes
  uint64_t rowBytes = 0;
  bool bottomUp = false;
  uint64_t windowLimit = 0;        // 0: the device's storage-buffer range
};

// Records the pass into an open batch, one ComputeDispatch over out whose windows
// each bind their range of raw and their parameter block.
void recordWindowedDecode(GpuBatch& batch, GpuContext& context, Shader& shader, const WindowedDecode& pass,
                          Image& out);

}  // namespace kelvo
