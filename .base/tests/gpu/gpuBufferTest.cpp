/*
 * Checks chooseBufferMemoryType against hand-built memory tables, then GpuBuffer on the test
 * device. Host memory comes back mapped and device-local memory does not. A move leaves the source
 * empty. Release may be repeated. A context with no device refuses to create a buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/error.h"
#include "gpu/gpuBuffer.h"
#include "gpuTestContext.h"

namespace kelvo {
namespace {

constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHost =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Copies the heaps and then the types into the fixed arrays in order, counting each. A type is
// given as property flags and a heap index.
VkPhysicalDeviceMemoryProperties memoryOf(std::initializer_list<VkMemoryHeap> heaps,
                                          std::initializer_list<VkMemoryType> types) {
  VkPhysicalDeviceMemoryProperties memory{};
  for (const VkMemoryHeap& heap : heaps) memory.memoryHeaps[memory.memoryHeapCount++] = heap;
  for (const VkMemoryType& type : types) memory.memoryTypes[memory.memoryTypeCount++] = type;
  return memory;
}

TEST(GpuBufferTest, MemoryTypeChoice) {
  // One device-local heap holding every type (a CPU or integrated device).
  const auto unified = memoryOf({{1u << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}},
                                {{kDeviceLocal, 0}, {kDeviceLocal | kHost, 0}});
  // Mask 0x3 allows types 0 and 1. Only type 1 has both host bits, so it is chosen.
  EXPECT_EQ(chooseBufferMemoryType(unified, 0x3, kHost), 1);
  EXPECT_EQ(chooseBufferMemoryType(unified, 0x3, kDeviceLocal), 0);
  // Mask 0x1 leaves only type 0, which lacks the host bits, so -1 means no type fits.
  EXPECT_EQ(chooseBufferMemoryType(unified, 0x1, kHost), -1);

  // A discrete device: host-visible requests go to the host heap, device-local ones
  // to the largest device-local heap.
  const auto discrete = memoryOf(
      {{8u << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {16ull << 30, 0}, {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}},
      {{kDeviceLocal, 0}, {kDeviceLocal | kHost, 0}, {kHost, 1}, {kDeviceLocal, 2}});
  // Types 1 and 2 are both host-visible. The test expects type 2, which is on the non-device-local
  // heap 1, over type 1 on the 8 MB device-local heap 0.
  EXPECT_EQ(chooseBufferMemoryType(discrete, 0xF, kHost), 2);
  // Types 0 and 3 are device-local, on heaps of 8 MB and 8 GB. Type 3 wins because its heap is the
  // larger.
  EXPECT_EQ(chooseBufferMemoryType(discrete, 0xF, kDeviceLocal), 3);
  // Mask 0xD allows types 0, 2 and 3. None of them has both device-local and host bits.
  EXPECT_EQ(chooseBufferMemoryType(discrete, 0xD, kDeviceLocal | kHost), -1);
  // Only device-local heaps allowed for a host request: the first matching type.
  EXPECT_EQ(chooseBufferMemoryType(discrete, 0x3, kHost), 1);
}

TEST(GpuBufferTest, MappedLifetimeAndMoves) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = createGpuBuffer(gpu, 100, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHost);
  ASSERT_NE(buffer.mapped(), nullptr);
  EXPECT_EQ(buffer.size(), 100u);
  std::memset(buffer.mapped(), 0x5A, 100);

  GpuBuffer device = createGpuBuffer(gpu, 64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, kDeviceLocal);
  EXPECT_EQ(device.mapped(), nullptr);
  EXPECT_NE(device.buffer(), VK_NULL_HANDLE);

  GpuBuffer moved = std::move(buffer);
  // The moved-from buffer is left empty and unmapped.
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.mapped(), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(moved.mapped())[99], 0x5A);
  moved = std::move(device);  // frees the host buffer first
  EXPECT_EQ(moved.mapped(), nullptr);
  EXPECT_EQ(moved.size(), 64u);
  // Release on an already released buffer, and on the moved-from one, is expected not to throw.
  moved.release();
  moved.release();
  buffer.release();
  EXPECT_TRUE(moved.empty());
}

TEST(GpuBufferTest, EmptyContextRefuses) {
  GpuContext context;
  // A default-constructed context has no device, so creation throws error_t.
  EXPECT_THROW(createGpuBuffer(context, 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHost), error_t);
}

}  // namespace
}  // namespace kelvo
