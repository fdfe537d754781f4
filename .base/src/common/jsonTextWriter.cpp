// JSON text writer: layout options, string escaping and fixed-point doubles.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/json.h"
#include "common/jsonBuffer.h"
#include "common/replacingFile.h"

namespace kelvo::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A non-negative whole double in plain decimal digits (exact, however large) into
// at least kWholeDigitsMax bytes; returns the digit count.
constexpr size_t kWholeDigitsMax = 320;
size_t wholeDigits(char* at, double whole) {
  std::to_chars_result end;
  if (whole < 18446744073709551616.0)
    end = std::to_chars(at, at + kWholeDigitsMax, static_cast<uint64_t>(whole));
  else
    end = std::to_chars(at, at + kWholeDigitsMax, whole, std::chars_format::fixed, 0);
  return static_cast<size_t>(end.ptr - at);
}

double powerOfTen(int exponent) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return exponent <= 22 ? kExact[exponent] : std::pow(10.0, exponent);
}

// Fixed point with at most `decimals` decimals, rounded half up, trailing zeros
// dropped; zero as "0", infinities and NaN as "null".
void writeDouble(strbuf_t& out, double number, int decimals) {
  if (number == 0.0) {
    out.push('0');
    return;
  }
  if (!std::isfinite(number)) {
    out.append("null", 4);
    return;
  }
  if (number < 0) {
    out.push('-');
    number = -number;
  }
  // From 2^63 on a double holds no fraction and its integer part may exceed every
  // integer type: the shortest exponent form reads back as the same double.
  if (number >= 9223372036854775808.0) {
    char* at = out.reserve(32);
    out.commit(std::to_chars(at, at + 32, number, std::chars_format::scientific).ptr - at);
    return;
  }
  decimals = std::clamp(decimals, 0, 308);
  const double scale = powerOfTen(decimals);
  double whole = std::floor(number);
  const double fraction = std::floor((number - whole) * scale + 0.5);
  const bool carried = fraction >= scale;
  if (carried) whole += 1;
  char* at = out.reserve(kWholeDigitsMax);
  out.commit(wholeDigits(at, whole));
  if (carried || fraction <= 0) return;
  // The fraction's digits, padded on the left to `decimals`, without trailing zeros.
  char digits[kWholeDigitsMax];
  const size_t count = wholeDigits(digits, fraction);
  size_t kept = count;
  while (kept > 0 && digits[kept - 1] == '0') --kept;
  const size_t padding = count < static_cast<size_t>(decimals) ? decimals - count : 0;
  at = out.reserve(1 + padding + kept);
  at[0] = '.';
  std::memset(at + 1, '0', padding);
  std::memcpy(at + 1 + padding, digits, kept);
  out.commit(1 + padding + kept);
}

void writeEscape(strbuf_t& out, uint32_t unit) {
  char* at = out.reserve(6);
  at[0] = '\\';
  at[1] = 'u';
  at[2] = kHex[(unit >> 12) & 15];
  at[3] = kHex[(unit >> 8) & 15];
  at[4] = kHex[(unit >> 4) & 15];
  at[5] = kHex[unit & 15];
  out.commit(6);
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence starting at text[i] (a byte of 0x80 or
// more), with its code point; 0 when the bytes there are not one: a bad lead byte,
// a missing continuation byte, an overlong form, a surrogate or a code point above
// U+10FFFF. Such bytes have no \u form that reads back as the same bytes.
size_t wellFormedUtf8(const unsigned char* text, size_t length, size_t i, uint32_t& code) {
  const unsigned char lead = text[i];
  size_t count;
  uint32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    smallest = 0x80;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    smallest = 0x800;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    smallest = 0x10000;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (count > length - i) return 0;
  for (size_t k = 1; k < count; ++k) {
    if (!isContinuation(text[i + k])) return 0;
    code = (code << 6) | (text[i + k] & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return count;
}

// A code point as one \u escape, or beyond the basic plane as a surrogate pair.
void writeCodePointEscaped(strbuf_t& out, uint32_t code) {
  if (code <= 0xFFFF) {
    writeEscape(out, code);
  } else {
    writeEscape(out, 0xD800 + ((code - 0x10000) >> 10));
    writeEscape(out, 0xDC00 + (code & 0x3FF));
  }
}

// The string up to its first zero byte, quoted and escaped.
void writeString(strbuf_t& out, const std::string& text, bool escape) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const void* zero = std::memchr(bytes, 0, text.size());
  const size_t length = zero ? static_cast<const unsigned char*>(zero) - bytes : text.size();
  out.push('"');
  size_t run = 0;  // start of the bytes copied as they are
  size_t i = 0;
  while (i < length) {
    const unsigned char c = bytes[i];
    uint32_t code = 0;
    const size_t sequence = c >= 0x80 && escape ? wellFormedUtf8(bytes, length, i, code) : 0;
    // Bytes that are no well-formed UTF-8 are copied as they are, as with escaping
    // off: the reader takes them back unchanged.
    const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != 0x7F && sequence == 0;
    if (plain) {
      ++i;
      continue;
    }
    out.append(bytes + run, i - run);
    if (sequence > 0) {
      writeCodePointEscaped(out, code);
      i += sequence;
    } else if (c == '"' || c == '\\') {
      char* at = out.reserve(2);
      at[0] = '\\';
      at[1] = static_cast<char>(c);
      out.commit(2);
      ++i;
    } else {
      writeEscape(out, c);
      ++i;
    }
    run = i;
  }
  out.append(bytes + run, length - run);
  out.push('"');
}

}  // namespace

// Writes one value at a depth into a borrowed buffer; the caller has placed the
// indentation before it. One call on one thread.
class value::text_writer {
public:
  text_writer(strbuf_t& out, const serialize_options& options) : out_(out), options_(options) {}

  void write(const value& v, size_t depth) {
    switch (v.tag_) {
      case type::null: out_.append("null", 4); break;
      case type::boolean:
        if (v.payload_.b) out_.append("true", 4);
        else out_.append("false", 5);
        break;
      case type::int32: writeInteger(v.payload_.i); break;
      case type::int64: writeInteger(v.payload_.l); break;
      case type::float64: writeDouble(out_, v.payload_.f, options_.max_decimals); break;
      case type::string: writeString(out_, *v.payload_.s, options_.escape); break;
      case type::binary: out_.append("\"<binary>\"", 10); break;
      case type::array: writeArray(*v.payload_.a, depth); break;
      case type::object: writeObject(v.payload_.o->members, depth); break;
    }
  }

private:
  template <typename Int>
  void writeInteger(Int number) {
    char* at = out_.reserve(24);
    out_.commit(std::to_chars(at, at + 24, number).ptr - at);
  }

  void newline(size_t depth) {
    if (!options_.pretty) return;
    out_.push('\n');
    for (size_t i = 0; i < depth; ++i) out_.append(options_.indent.data(), options_.indent.size());
  }

  void writeArray(const array_t& elements, size_t depth) {
    if (elements.empty()) {
      out_.append("[]", 2);
      return;
    }
    out_.push('[');
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out_.push(',');
      newline(depth + 1);
      write(elements[i], depth + 1);
    }
    newline(depth);
    out_.push(']');
  }

  void writeObject(const members_t& members, size_t depth) {
    if (members.empty()) {
      out_.append("{}", 2);
      return;
    }
    out_.push('{');
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out_.push(',');
      newline(depth + 1);
      const auto& [key, member] = members[i];
      writeString(out_, key, options_.escape);
      out_.push(':');
      if (options_.pretty) {
        if (!options_.inline_containers && isNonEmptyContainer(member)) newline(depth + 1);
        else out_.push(' ');
      }
      write(member, depth + 1);
    }
    newline(depth);
    out_.push('}');
  }

  static bool isNonEmptyContainer(const value& v) {
    return (v.tag_ == type::array && !v.payload_.a->empty()) ||
           (v.tag_ == type::object && !v.payload_.o->members.empty());
  }

  strbuf_t& out_;
  const serialize_options& options_;
};

const char* value::to_string(const serialize_options& options) const {
  thread_local strbuf_t buffer;
  buffer.clear();
  text_writer(buffer, options).write(*this, 0);
  return buffer.c_str();
}

bool value::to_json_file(const std::string& path, const serialize_options& options) const {
  // Serialized first; the file is replaced only once the whole text is on disk.
  const char* text = to_string(options);
  return replaceFile(path, text, std::strlen(text)) == ReplacingFile::kReplaced;
}

}  // namespace kelvo::json
