#pragma once

// Where the end-to-end stacking project puts its cards, shared by the program's tests and
// the benchmarks that drive the same window: the node editor's origin in the window, the
// nodes in the editor, and the buttons on the stacker's card from its top-left corner.

#include "common/vecmath.h"

namespace kelvo::test::stackingProject {

constexpr vec2 kEditorOrigin{0, 712};
constexpr vec2 kLightsNode{20, 10};
constexpr vec2 kFlatsNode{170, 10};
constexpr vec2 kDarksNode{320, 10};
constexpr vec2 kStackerNode{480, 10};
constexpr vec2 kPictureNode{660, 10};
constexpr vec2 kAdjustmentsNode{840, 10};
constexpr vec2 kShowFramesButton{75, 97};
constexpr vec2 kRegisterButton{75, 118};
constexpr vec2 kIntegrateButton{75, 140};

}  // namespace kelvo::test::stackingProject
