// Storage windows: the rows of work groups each window covers and the bytes it binds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "gpu/windowedDecode.h"

namespace kelvo {
namespace {

TEST(StorageWindowsTest, CoverEveryRowWithinTheLimit) {
  struct Case {
    uint64_t rowBytes;
    int height;
    bool bottomUp;
    uint64_t limit;
  };
  for (const Case c : {Case{2400, 100, true, 65536}, Case{2400, 100, false, 65536},
                       Case{333, 50, false, 20000}, Case{602, 77, true, 10000},
                       Case{7, 1000, true, 200}}) {
    const uint64_t alignment = 64;
    const uint64_t data = c.rowBytes * c.height;
    const uint64_t capacity = std::max<uint64_t>((data + 3) / 4 * 4, 1 << 20);
    const auto windows = storageWindows(capacity, c.rowBytes, c.height, c.bottomUp, c.limit, alignment);
    uint32_t nextGroup = 0;
    for (const StorageWindow& w : windows) {
      EXPECT_EQ(w.firstGroup, nextGroup);
      nextGroup += w.groups;
      EXPECT_EQ(w.offset % alignment, 0u);
      EXPECT_LE(w.range, c.limit);
      EXPECT_LE(w.offset + w.range, capacity);
      // Every byte of the window's rows lies inside it.
      const uint64_t y0 = 16ull * w.firstGroup;
      const uint64_t y1 = std::min<uint64_t>(16ull * (w.firstGroup + w.groups), c.height);
      const uint64_t first = c.bottomUp ? c.height - y1 : y0;
      const uint64_t end = c.bottomUp ? c.height - y0 : y1;
      EXPECT_LE(w.offset, first * c.rowBytes);
      EXPECT_GE(w.offset + w.range, end * c.rowBytes);
    }
    EXPECT_EQ(nextGroup, (c.height + 15u) / 16u);
    EXPECT_GT(windows.size(), 1u);
  }
  // A buffer within the limit is one window over its whole capacity.
  const auto one = storageWindows(4096, 64, 64, true, 4096, 64);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].range, 4096u);
  EXPECT_EQ(one[0].groups, 4u);
}

}  // namespace
}  // namespace kelvo
