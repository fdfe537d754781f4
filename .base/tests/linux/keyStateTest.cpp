/*
 * Checks that the shared modifier state starts clear, that setting Shift affects only Shift, and
 * that an out-of-range key value reads as up.
 */
#include <gtest/gtest.h>

#include "common/platform.h"
#include "keyState.h"

namespace kelvo {
namespace {

TEST(KeyState, EachModifierOnItsOwn) {
  for (Key key : {Key::Option, Key::Shift, Key::Control}) EXPECT_FALSE(keyDown(key));
  setKeyState(Key::Shift, true);
  EXPECT_TRUE(keyDown(Key::Shift));
  EXPECT_FALSE(keyDown(Key::Option));
  EXPECT_FALSE(keyDown(Key::Control));
  setKeyState(Key::Shift, false);
  EXPECT_FALSE(keyDown(Key::Shift));
  EXPECT_FALSE(keyDown(static_cast<Key>(7)));
}

}  // namespace
}  // namespace kelvo
