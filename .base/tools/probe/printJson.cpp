/*
 * Writes JSON numbers, named numeric members and strings straight to standard output with printf
 * and putchar; callers print the surrounding braces, brackets and commas themselves.
 */
#include <cmath>
#include <cstdio>

#include "probe.h"

namespace kelvo::probe {

void printJsonNumber(double value, int digits) {
  if (std::isfinite(value)) {
    std::printf("%.*g", digits, value);
  } else {
    std::printf("null");
  }
}

void printJsonNumbers(std::initializer_list<std::pair<const char*, double>> members,
                      int digits) {
  const char* separator = "";
  for (const auto& [name, value] : members) {
    std::printf("%s\"%s\": ", separator, name);
    printJsonNumber(value, digits);
    separator = ", ";
  }
}

void printJsonString(const std::string& text) {
  std::putchar('"');
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') std::printf("\\%c", c);
    else if (c < 0x20 || c == 0x7f) std::printf("\\u%04x", c);
    else std::putchar(c);
  }
  std::putchar('"');
}

}  // namespace kelvo::probe
