#include "fileIO/fitsNumbers.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace kelvo {

int32_t fitsLeadingInt(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);  // saturates on overflow
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool fitsLeadingDouble(const std::string& text, double& value) {
  // The standard allows a "D" exponent; strtod would stop before it and return
  // the mantissa alone, so it is read as "E".
  std::string number = text;
  const size_t d = number.find_first_of("Dd");
  if (d != std::string::npos && d > 0 && d + 1 < number.size()) {
    const char before = number[d - 1];
    size_t after = d + 1;
    if (number[after] == '+' || number[after] == '-') ++after;
    if ((std::isdigit(static_cast<unsigned char>(before)) || before == '.') &&
        after < number.size() && std::isdigit(static_cast<unsigned char>(number[after]))) {
      number[d] = 'E';
    }
  }
  char* end = nullptr;
  value = std::strtod(number.c_str(), &end);
  return end != number.c_str();
}

}  // namespace kelvo
