#pragma once
// Node parameters: a table of numbers (key, range, neutral value and how a slider
// shows each) and the values a node holds for it. Every number a processing node
// reads from its settings goes through readParameter, so a damaged project reads the
// same way in every node: a missing member, another kind, a NaN or an infinity reads
// as the default, a finite number outside the range as its nearest end.
//
// Parameters holds one value per row, always finite and inside its row's range, and
// marks its node changed only when a value really changes. UI thread, like the node.
#include <cstdint>
#include <span>
#include <vector>

#include "common/json.h"

namespace kelvo {

class Node;

// One parameter. Its slider shows the value times `scale`, with `suffix` and
// `decimals`; a `whole` parameter holds integers and is written as one.
struct ParameterSpec {
  const char* key;
  float min, max;
  float neutral;  // also the default
  const char* label = "";
  float scale = 1;
  const char* suffix = "";
  int decimals = 0;
  bool whole = false;
};

// The number a settings value holds, held to [min, max]; `fallback` for anything that
// is not a finite number (a missing member reads as the null value).
float readParameter(const json::value& value, float min, float max, float fallback);
inline float readParameter(const json::value& value, const ParameterSpec& spec) {
  return readParameter(value, spec.min, spec.max, spec.neutral);
}

class Parameters {
public:
  // Every value starts at its row's neutral value. `specs` outlives this (a table).
  Parameters(Node& owner, std::span<const ParameterSpec> specs);

  int size() const { return static_cast<int>(specs_.size()); }
  const ParameterSpec& spec(int i) const { return specs_[static_cast<size_t>(i)]; }
  float operator[](int i) const { return values_[static_cast<size_t>(i)]; }

  // Ignores a non-finite value; clamps to the range (a whole parameter rounds); marks
  // the node changed when the stored value changes. Whether it did.
  bool set(int i, float value);
  // Each row read from the settings value of its key, as set() takes it.
  void read(const json::value& settings);
  // Each row into its key: a double, or a 32-bit integer for a whole parameter.
  void write(json::value& settings) const;
  // `seed` mixed with every value in table order.
  uint64_t hash(uint64_t seed) const;
  // Whether every value lies within `tolerance` of its neutral value.
  bool neutral(float tolerance = 0) const;

private:
  Node& owner_;
  std::span<const ParameterSpec> specs_;
  std::vector<float> values_;
};

}  // namespace kelvo
