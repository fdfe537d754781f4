// BSON writer: every value kind maps to one element type; documents are patched
// with their length once their elements are written.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "common/json.h"
#include "common/jsonBuffer.h"
#include "common/replacingFile.h"

namespace kelvo::json {

static_assert(std::endian::native == std::endian::little, "BSON numbers are little-endian");

// The per-thread byte buffer of to_bytes and to_bson_file. One thread.
class value::bson_writer {
public:
  const strbuf_t& write(const value& root) {
    if (root.tag_ != type::object) throw std::runtime_error("bson root must be an object");
    out_.clear();
    writeDocument(root);
    return out_;
  }

private:
  template <typename T>
  void put(T number) {
    out_.append(&number, sizeof number);
  }

  // A length word, counting itself, must fit a signed 32-bit integer.
  static int32_t lengthWord(size_t length) {
    if (length > INT32_MAX) throw std::runtime_error("bson document too large");
    return static_cast<int32_t>(length);
  }

  void writeDocument(const value& container) {
    const size_t start = out_.size();
    put<int32_t>(0);
    if (container.tag_ == type::object) {
      for (const auto& [key, member] : container.payload_.o->members) writeElement(key, member);
    } else {
      char name[24];
      const array_t& elements = *container.payload_.a;
      for (size_t i = 0; i < elements.size(); ++i) {
        const char* end = std::to_chars(name, name + sizeof name, i).ptr;
        writeElement(std::string_view(name, end - name), elements[i]);
      }
    }
    out_.push('\0');
    const int32_t length = lengthWord(out_.size() - start);
    std::memcpy(out_.data() + start, &length, sizeof length);
  }

  void writeElement(std::string_view name, const value& v) {
    uint8_t kind;
    switch (v.tag_) {
      case type::float64: kind = 0x01; break;
      case type::string: kind = 0x02; break;
      case type::object: kind = 0x03; break;
      case type::array: kind = 0x04; break;
      case type::binary: kind = 0x05; break;
      case type::boolean: kind = 0x08; break;
      case type::null: kind = 0x0A; break;
      case type::int32: kind = 0x10; break;
      case type::int64: kind = 0x12; break;
      default: throw std::runtime_error(std::string("unsupported type ") + type_string(v.tag_));
    }
    put(kind);
    // An element name is zero-terminated text, so it ends at its first zero byte.
    out_.append(name.data(), std::min(name.size(), name.find('\0')));
    out_.push('\0');
    switch (v.tag_) {
      case type::float64: put(v.payload_.f); break;
      case type::string: {
        // Whole, zero bytes included: readers take the length word.
        const std::string& text = *v.payload_.s;
        put(lengthWord(text.size() + 1));
        out_.append(text.data(), text.size());
        out_.push('\0');
        break;
      }
      case type::object:
      case type::array: writeDocument(v); break;
      case type::binary: {
        const binary_t& bytes = *v.payload_.x;
        put(lengthWord(bytes.size()));
        put<uint8_t>(0x00);
        out_.append(bytes.data(), bytes.size());
        break;
      }
      case type::boolean: put<uint8_t>(v.payload_.b ? 1 : 0); break;
      case type::int32: put(v.payload_.i); break;
      case type::int64: put(v.payload_.l); break;
      default: break;
    }
  }

  strbuf_t out_;
};

namespace {

value::bson_writer& threadWriter() {
  thread_local value::bson_writer writer;
  return writer;
}

}  // namespace

std::vector<uint8_t> value::to_bytes() const {
  const strbuf_t& bytes = threadWriter().write(*this);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return std::vector<uint8_t>(data, data + bytes.size());
}

bool value::to_bson_file(const std::string& path) const {
  // Serialized first; the file is replaced only once all of it is on disk.
  const strbuf_t& bytes = threadWriter().write(*this);
  return replaceFile(path, bytes.data(), bytes.size()) == ReplacingFile::kReplaced;
}

}  // namespace kelvo::json
