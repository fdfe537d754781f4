// Feeds arbitrary bytes to the BSON reader. Whatever it accepts must write back to
// BSON that reads as the same tree, and write out as JSON text that reads back.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

using kelvo::json::serialize_options;
using kelvo::json::value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  value tree;
  std::string error;
  if (!value::bson_reader::parse_data(data, size, tree, &error)) return 0;

  const std::vector<uint8_t> bytes = tree.to_bytes();
  value back;
  if (!value::bson_reader::parse_data(bytes.data(), bytes.size(), back, &error)) std::abort();
  if (!(back == tree)) std::abort();

  serialize_options options;
  try {
    tree.to_string(options);  // invalid UTF-8 is refused when escaping
  } catch (const std::runtime_error&) {
  }
  options.escape = false;
  const std::string raw = tree.to_string(options);
  value again;
  if (!again.from_string(raw.c_str(), &error)) std::abort();
  return 0;
}
