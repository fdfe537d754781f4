#pragma once
// The interface's time source: seconds of the steady clock, as a replaceable function
// so that tests can drive the tooltip delay and progress animations. Any thread.
#include <functional>

namespace kelvo::ui {

using Clock = std::function<double()>;

// Seconds of the steady clock since an arbitrary fixed start.
double steadySeconds();

}  // namespace kelvo::ui
