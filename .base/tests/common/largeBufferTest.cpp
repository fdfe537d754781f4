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

TEST(LargeBuffer, ReservesEmptyRoomAndKeepsRoomItHas) {
  std::vector<float> v = {1, 2, 3};
  reserveLarge(v, 3u << 20);  // a fresh buffer, its pages faulted in; nothing in it
  EXPECT_TRUE(v.empty());
  ASSERT_GE(v.capacity(), 3u << 20);
  v.assign(3u << 20, 2.0f);
  const float* data = v.data();
  reserveLarge(v, 1u << 20);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.data(), data);
  populatePages(nullptr, 0);  // empty ranges are ignored
}

}  // namespace
}  // namespace kelvo
