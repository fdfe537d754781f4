#pragma once
// The modifier keys as the window layer last saw them: it reports each press and
// release here, and keyDown reads the state. Any thread.
#include "common/platform.h"

namespace kelvo {

void setKeyState(Key key, bool down);

}  // namespace kelvo
