/*
 * Caches a yes/no answer per probe in an atomic and keeps a process-wide list of every live state,
 * so that refreshAll can probe them all again. The constructor enrols a state and the destructor
 * removes it, both under the list's mutex.
 */
#include "common/installedState.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvo {

namespace {

struct Enrolled {
  std::mutex mutex;
  std::vector<InstalledState*> states;
};

// A function-local static is built on first use, so states constructed during static
// initialisation elsewhere still find the list.
Enrolled& enrolled() {
  static Enrolled list;
  return list;
}

}  // namespace

InstalledState::InstalledState(std::function<bool()> probe) : probe_(std::move(probe)) {
  Enrolled& list = enrolled();
  std::lock_guard lock(list.mutex);
  list.states.push_back(this);
}

InstalledState::~InstalledState() {
  Enrolled& list = enrolled();
  std::lock_guard lock(list.mutex);
  list.states.erase(std::remove(list.states.begin(), list.states.end(), this), list.states.end());
}

bool InstalledState::get() {
  const int known = state_.load(std::memory_order_acquire);
  // Only kUnknown triggers a probe; every later read costs one atomic load.
  return known == kUnknown ? refresh() : known == kInstalled;
}

bool InstalledState::refresh() {
  const bool installed = probe_();
  state_.store(installed ? kInstalled : kAbsent, std::memory_order_release);
  return installed;
}

void InstalledState::refreshAll() {
  Enrolled& list = enrolled();
  std::lock_guard lock(list.mutex);
  // Probes run while the list mutex is held, so a probe must not construct or destroy an
  // InstalledState.
  for (InstalledState* state : list.states) state->refresh();
}

}  // namespace kelvo
