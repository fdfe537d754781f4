/*
 * Reads the steady clock and converts its time since the epoch to seconds as a double.
 */
#include "ui/clock.h"

#include <chrono>

namespace kelvo::ui {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace kelvo::ui
