// Feeds arbitrary text to the JSON reader. Whatever it accepts must write out in
// every layout, read back from its escaped text as from its unescaped one (whatever
// bytes its strings hold), and survive BSON unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.h"

using kelvo::json::serialize_options;
using kelvo::json::value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  value tree;
  std::string error;
  if (!tree.from_string(text.c_str(), &error)) return 0;

  serialize_options options;
  const std::string escaped = tree.to_string(options);
  options.escape = false;
  options.pretty = false;
  const std::string raw = tree.to_string(options);
  value again, againEscaped;
  if (!again.from_string(raw.c_str(), &error)) std::abort();
  if (!againEscaped.from_string(escaped.c_str(), &error) || !(againEscaped == again)) std::abort();

  // BSON holds an object at the top; wrapping adds one level of nesting.
  value root;
  if (tree.get_type() == kelvo::json::type::object) root = tree;
  else root("r") = tree;
  value back;
  const std::vector<uint8_t> bytes = root.to_bytes();
  if (!value::bson_reader::parse_data(bytes.data(), bytes.size(), back, &error)) {
    if (error != "document nested too deeply") std::abort();
  } else if (!(back == root)) {
    std::abort();
  }
  return 0;
}
