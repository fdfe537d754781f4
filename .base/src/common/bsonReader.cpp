// BSON reader: bounded by the end of the data; every length and count is checked
// against the bytes that remain before anything is allocated for it.
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/jsonFile.h"
#include "common/json.h"

namespace kelvo::json {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

static_assert(std::endian::native == std::endian::little, "BSON numbers are little-endian");

// The unread part of borrowed data; every read checks it stays within the data.
// One call on one thread.
class value::bson_reader::cursor {
public:
  cursor(const uint8_t* data, size_t length) : at_(data), end_(data + length) {}

  size_t remaining() const { return static_cast<size_t>(end_ - at_); }

  void need(size_t count) const {
    if (count > remaining()) fail("end of data reached");
  }

  template <typename T>
  T read() {
    need(sizeof(T));
    T number;
    std::memcpy(&number, at_, sizeof number);
    at_ += sizeof number;
    return number;
  }

  const uint8_t* take(size_t count) {
    need(count);
    const uint8_t* start = at_;
    at_ += count;
    return start;
  }

  // Text up to its zero byte, which must lie within the data; consumes both.
  std::string_view text() {
    const void* zero = std::memchr(at_, 0, remaining());
    if (!zero) fail("end of data reached");
    const std::string_view result(reinterpret_cast<const char*>(at_),
                                  static_cast<const uint8_t*>(zero) - at_);
    at_ += result.size() + 1;
    return result;
  }

private:
  const uint8_t* at_;
  const uint8_t* end_;
};

namespace {

bool supported(uint8_t kind) {
  switch (kind) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
    case 0x08: case 0x09: case 0x0A: case 0x10: case 0x12: return true;
    default: return false;
  }
}

}  // namespace

// Fills an empty object or array. The length word is not trusted: the elements
// run to the terminating type byte 0.
void value::bson_reader::read_document(cursor& in, value& target, size_t depth) {
  if (depth > max_depth) fail("document nested too deeply");
  in.read<int32_t>();
  for (;;) {
    const uint8_t kind = in.read<uint8_t>();
    if (kind == 0) return;
    const std::string_view name = in.text();
    if (!supported(kind)) fail("unsupported bson type id: " + std::to_string(kind));
    value* slot;
    if (target.tag_ == type::array) {
      slot = &target.payload_.a->emplace_back();
    } else {
      // A repeated name keeps its first position and takes its last value.
      obj_impl_t& object = *target.payload_.o;
      const size_t hash = obj_impl_t::hash_of(name);
      slot = object.find(name, hash);
      if (slot) *slot = value();
      else slot = &object.insert(std::string(name), hash);
    }
    read_element(in, kind, *slot, depth);
  }
}

void value::bson_reader::read_element(cursor& in, uint8_t kind, value& target, size_t depth) {
  switch (kind) {
    case 0x01: target = value(in.read<double>()); break;
    case 0x02: {
      // The length word counts the text and its terminator.
      const int32_t length = in.read<int32_t>();
      if (length < 1) fail("invalid string length");
      const uint8_t* bytes = in.take(length);
      if (bytes[length - 1] != 0) fail("invalid string length");
      target = value(std::string(reinterpret_cast<const char*>(bytes), length - 1));
      break;
    }
    case 0x03:
    case 0x04:
      target.check_type(kind == 0x03 ? type::object : type::array);
      read_document(in, target, depth + 1);
      break;
    case 0x05: {
      const int32_t count = in.read<int32_t>();
      in.read<uint8_t>();  // subtype
      if (count < 0) fail("end of data reached");
      const uint8_t* bytes = in.take(count);
      target.binary().assign(bytes, bytes + count);
      break;
    }
    case 0x08: target = value(in.read<uint8_t>() != 0); break;
    case 0x09:
    case 0x12: target = value(in.read<int64_t>()); break;
    case 0x0A: break;
    case 0x10: target = value(in.read<int32_t>()); break;
    default: break;
  }
}

bool value::bson_reader::parse_data(const void* data, size_t length, value& target,
                                    std::string* error) {
  if (length == 0) {
    target = value();
    if (error) *error = "no data";
    return false;
  }
  // Read into a fresh value first: the data may live inside the target.
  value result(type::object);
  cursor in(static_cast<const uint8_t*>(data), length);
  try {
    read_document(in, result, 1);
  } catch (const std::runtime_error& e) {
    target = std::move(result);
    if (error) *error = e.what();
    return false;
  }
  target = std::move(result);
  return true;
}

bool value::bson_reader::parse_file(const std::string& path, value& target, std::string* error) {
  return parseBsonFile(path, userFileLimits(kMaxJsonFileBytes), target, error);
}

}  // namespace kelvo::json
