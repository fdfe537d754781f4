/*
 * Reads settings numbers in one forgiving way and keeps each node's parameter values finite,
 * clamped and, for a whole parameter, integral.
 */
#include "nodes/parameters.h"

#include <algorithm>
#include <cmath>

#include "common/contentHash.h"
#include "nodes/node.h"

namespace kelvo {

float readParameter(const json::value& value, float min, float max, float fallback) {
  double number = 0;
  switch (value.get_type()) {
    case json::type::int32:
    case json::type::int64: number = static_cast<double>(value.as_int64()); break;
    case json::type::float64: number = value.as_double(); break;
    default: return fallback;
  }
  if (!std::isfinite(number)) return fallback;
  // Worked, with range [0, 1]: the integer 3 reads as 1.0, -0.5 as 0, and a string or NaN as the
  // fallback.
  return static_cast<float>(std::clamp(number, static_cast<double>(min), static_cast<double>(max)));
}

Parameters::Parameters(Node& owner, std::span<const ParameterSpec> specs) : owner_(owner), specs_(specs) {
  values_.reserve(specs.size());
  for (const ParameterSpec& spec : specs) values_.push_back(spec.neutral);
}

bool Parameters::set(int i, float value) {
  if (!std::isfinite(value)) return false;
  const ParameterSpec& s = spec(i);
  float v = std::clamp(value, s.min, s.max);
  // Worked: a whole parameter with range 0 to 10 given 3.6 stores 4, and given 12 stores 10.
  if (s.whole) v = std::round(v);
  float& stored = values_[static_cast<size_t>(i)];
  // An unchanged value leaves the node's dirty flag alone.
  if (v == stored) return false;
  stored = v;
  owner_.parametersDirty = true;
  return true;
}

void Parameters::read(const json::value& settings) {
  for (int i = 0; i < size(); ++i) {
    float v = readParameter(settings(spec(i).key), spec(i));
    // Reading truncates before set rounds, so 2.7 in a file becomes 2, while a slider's 2.7
    // becomes 3.
    if (spec(i).whole) v = std::trunc(v);
    set(i, v);
  }
}

void Parameters::write(json::value& settings) const {
  for (int i = 0; i < size(); ++i) {
    if (spec(i).whole)
      settings(spec(i).key) = static_cast<int32_t>((*this)[i]);
    else
      settings(spec(i).key) = static_cast<double>((*this)[i]);
  }
}

uint64_t Parameters::hash(uint64_t seed) const {
  // The mix depends on order, so swapping two rows' values changes the hash.
  for (const float v : values_) seed = hashMixFloat(seed, v);
  return seed;
}

bool Parameters::neutral(float tolerance) const {
  for (int i = 0; i < size(); ++i)
    if (std::fabs((*this)[i] - spec(i).neutral) > tolerance) return false;
  return true;
}

}  // namespace kelvo
