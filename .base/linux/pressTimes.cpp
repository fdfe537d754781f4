/*
 * Chains an Xlib converter for ButtonPress events, so each primary press on the window has its
 * server time recorded as events are converted; take() hands the times out oldest first. A single
 * pointer holds the active instance, and its destructor restores the converter it replaced.
 */
#include "pressTimes.h"

// The converter hook is part of Xlib's interface for extensions.
#include <X11/Xlibint.h>

namespace kelvo {
namespace {

using Converter = Bool (*)(Display*, XEvent*, xEvent*);

PressTimes* active = nullptr;
Converter previous = nullptr;

Bool convert(Display* display, XEvent* event, xEvent* wire) {
  if (!previous) return False;
  const Bool converted = previous(display, event, wire);
  if (converted && active && display == active->display() && event->type == ButtonPress) active->note(event->xbutton);
  return converted;
}

}  // namespace

PressTimes::PressTimes(Display* display, Window window) : display_(display), window_(window) {
  active = this;
  previous = XESetWireToEvent(display_, ButtonPress, convert);
}

PressTimes::~PressTimes() {
  XESetWireToEvent(display_, ButtonPress, previous);
  previous = nullptr;
  active = nullptr;
}

void PressTimes::note(const XButtonEvent& press) {
  if (press.window != window_ || press.button != Button1) return;
  // Across a wrap, stamps of 4294967000 and then 200 give 496 ms, because the unsigned difference
  // wraps too.
  const uint32_t stamp = static_cast<uint32_t>(press.time);
  // Whole differences keep the clock going past the stamps' wrap after 49.7 days.
  const double seconds =
      latest_ ? *latest_ + static_cast<double>(static_cast<uint32_t>(stamp - lastStamp_)) / 1000.0 : stamp / 1000.0;
  lastStamp_ = stamp;
  latest_ = seconds;
  waiting_.push_back(seconds);
  if (waiting_.size() > kKept) waiting_.pop_front();
}

std::optional<double> PressTimes::take() {
  // With none queued, the latest time is returned again; it is empty before the first press.
  if (waiting_.empty()) return latest_;
  const double seconds = waiting_.front();
  waiting_.pop_front();
  return seconds;
}

}  // namespace kelvo
