/*
 * Keeps one atomic flag per modifier, indexed by Key's value; values outside 0 to 2 are never
 * stored and always read as up.
 */
#include "keyState.h"

#include <array>
#include <atomic>

namespace kelvo {
namespace {

std::array<std::atomic<bool>, 3> held{};

std::atomic<bool>* slot(Key key) {
  const int index = static_cast<int>(key);
  return index >= 0 && index < int(held.size()) ? &held[size_t(index)] : nullptr;
}

}  // namespace

void setKeyState(Key key, bool down) {
  if (std::atomic<bool>* state = slot(key)) state->store(down);
}

bool keyDown(Key key) {
  const std::atomic<bool>* state = slot(key);
  return state && state->load();
}

}  // namespace kelvo
