/*
 * Checks Frame's value semantics. A copy shares the pooled GPU image, adding one pool use, but
 * owns independent strings and WCS coefficients. A move hands over the image and strings and
 * leaves the source empty. Pool use counts for the 7 x 3 image track how many frames hold it.
 */
#include "nodes/frame.h"

#include <gtest/gtest.h>

#include <utility>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "testNodes.h"

namespace kelvo {
namespace {

// A frame with every field set, its image 7 x 3 so its pool uses can be counted.
Frame filledFrame(GpuContext& gpu) {
  // This fills every field of a frame, so that a copy or move missing a field would show up in the
  // checks below.
  Frame frame;
  frame.hash = 42;
  frame.image = test::poolImage(gpu, 7, 3);
  frame.domain = ImageDomain::linear;
  frame.geometry.m[6] = 12.5f;
  frame.astrometry.wcs.sipA = {1.0, 2.0, 3.0};
  frame.provenance = FrameProvenance::stack;
  frame.name = "m42_light_0001.fits";
  frame.note = "Stack: 24 frames";
  return frame;
}

TEST(Frame, ACopySharesTheImageAndOwnsTheRest) {
  GpuContext& gpu = test::gpu();
  Frame original = filledFrame(gpu);
  Frame copy = original;
  EXPECT_EQ(copy.image.image(), original.image.image());
  // After the copy, the original and the copy each hold the image, so the pool counts two uses.
  EXPECT_EQ(test::poolUses(gpu, 7, 3), 2);
  copy.astrometry.wcs.sipA[0] = -1;
  copy.name += "x";
  EXPECT_EQ(original.astrometry.wcs.sipA[0], 1.0);
  EXPECT_EQ(original.name, "m42_light_0001.fits");

  copy.image.reset();  // the original keeps its image
  EXPECT_TRUE(original.image);
  EXPECT_EQ(test::poolUses(gpu, 7, 3), 1);

  copy = original;
  Frame& alias = copy;
  // Self-assignment through a reference must neither drop the image nor change the use count of 2.
  copy = alias;  // self-assignment is harmless
  EXPECT_EQ(copy.image.image(), original.image.image());
  EXPECT_EQ(copy.note, original.note);
  EXPECT_EQ(test::poolUses(gpu, 7, 3), 2);
}

TEST(Frame, AMoveHandsTheImageAndStringsOver) {
  GpuContext& gpu = test::gpu();
  Frame original = filledFrame(gpu);
  const Image* image = original.image.image();
  Frame moved = std::move(original);
  EXPECT_EQ(moved.image.image(), image);
  EXPECT_EQ(moved.astrometry.wcs.sipA.size(), 3u);
  EXPECT_EQ(moved.note, "Stack: 24 frames");
  EXPECT_FALSE(original.image);  // the moved-from state is part of the contract
  EXPECT_TRUE(original.name.empty());
  EXPECT_TRUE(original.note.empty());

  Frame assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.image.image(), image);
  EXPECT_TRUE(moved.name.empty());
  // After the move-assignment only the final frame holds the image; both moved-from frames hold
  // none.
  EXPECT_EQ(test::poolUses(gpu, 7, 3), 1);
}

}  // namespace
}  // namespace kelvo
