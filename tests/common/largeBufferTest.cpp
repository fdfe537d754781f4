#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/largeBuffer.h"

namespace kelvo {
namespace {

TEST(LargeBuffer, ResizesLikeResize) {
  std::vector<uint16_t> v = {1, 2, 3};
  resizeLarge(v, 5u << 20);  // grows into a fresh buffer: contents kept, the rest zero
  ASSERT_EQ(v.size(), 5u << 20);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v.back(), 0);
  v.back() = 7;
  const uint16_t* data = v.data();
  resizeLarge(v, 4);  // shrinking keeps the buffer
  EXPECT_EQ(v.data(), data);
  resizeLarge(v, 5u << 20);
  EXPECT_EQ(v.data(), data);
  EXPECT_EQ(v.back(), 0);
  adviseHugePages(nullptr, 0);  // empty ranges are ignored
}

}  // namespace
}  // namespace kelvo
