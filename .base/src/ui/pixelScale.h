#pragma once
// The interface's fixed density, shared with the window layer.
#include "common/pixelScale.h"

namespace kelvo::ui {

using ::kelvo::kDevicePixelsPerPoint;

}  // namespace kelvo::ui
