// JSON text reader: a forgiving recursive-descent parser with line-numbered errors.
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/jsonFile.h"
#include "common/json.h"
#include "common/utf8.h"

namespace kelvo::json {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads one value from a zero-terminated text, counting the line feeds it skips
// between tokens; owns only its scratch string. Failures throw std::runtime_error
// with the bare message. One call on one thread.
class value::text_reader {
public:
  explicit text_reader(const char* text) : at_(text) {}

  size_t line() const { return line_; }

  void readDocument(value& target) {
    skipSpace();
    readValue(target, 0);
  }

private:
  // Returns the next character that is not whitespace, without consuming it.
  char skipSpace() {
    for (;;) {
      const char c = *at_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '\n') {
        ++at_;
        ++line_;
      } else if (c == '\0') {
        fail("unexpected end of document");
      } else {
        return c;
      }
    }
  }

  // At the value's first character.
  void readValue(value& target, size_t depth) {
    switch (*at_) {
      case '"': target = value(readString()); break;
      case '[': readArray(target, depth + 1); break;
      case '{': readObject(target, depth + 1); break;
      case 't': expectWord("true"); target = value(true); break;
      case 'f': expectWord("false"); target = value(false); break;
      case 'n': expectWord("null"); target = value(); break;
      default: readNumber(target); break;
    }
  }

  void expectWord(const char* word) {
    for (const char* w = word; *w; ++w, ++at_)
      if (*at_ != *w) fail(std::string("expected ") + word);
  }

  void checkDepth(size_t depth) {
    if (depth > max_depth) fail("document nested too deeply");
  }

  void readArray(value& target, size_t depth) {
    checkDepth(depth);
    target.check_type(type::array);
    array_t& elements = *target.payload_.a;
    ++at_;
    for (;;) {
      if (*at_ == '\0') fail("unexpected end of array");
      char c = skipSpace();
      if (c == ']') break;
      readValue(elements.emplace_back(), depth);
      c = skipSpace();
      if (c == ']') break;
      if (c != ',') fail("missing comma in array");
      ++at_;
    }
    ++at_;
  }

  void readObject(value& target, size_t depth) {
    checkDepth(depth);
    target.check_type(type::object);
    obj_impl_t& object = *target.payload_.o;
    ++at_;
    for (;;) {
      if (*at_ == '\0') fail("unexpected end of object");
      char c = skipSpace();
      if (c == '}') break;
      if (c != '"') fail("expected quoted pair key");
      std::string key = readString();
      if (skipSpace() != ':') fail("expected ':' after pair key");
      ++at_;
      skipSpace();
      const size_t hash = obj_impl_t::hash_of(key);
      if (object.find(key, hash)) fail("duplicate object key: " + key);
      readValue(object.insert(std::move(key), hash), depth);
      c = skipSpace();
      if (c == '}') break;
      if (c != ',') fail("missing comma in object");
      ++at_;
    }
    ++at_;
  }

  // At the opening quote; the decoded text ends at a decoded zero character.
  std::string readString() {
    const char* start = ++at_;
    const char* p = start;
    while (*p != '"' && *p != '\\' && *p != '\0') ++p;
    if (*p == '"') {
      at_ = p + 1;
      return std::string(start, p);
    }
    scratch_.assign(start, p);
    at_ = p;
    bool zero = false;
    for (;;) {
      const char c = *at_;
      if (c == '"') break;
      if (c == '\0') fail("unexpected end of string");
      if (c != '\\') {
        scratch_.push_back(c);
        ++at_;
        continue;
      }
      ++at_;
      switch (*at_) {
        case '"': scratch_.push_back('"'); break;
        case '/': scratch_.push_back('/'); break;
        case '\\': scratch_.push_back('\\'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          ++at_;
          const uint32_t code = readCodePoint();
          zero = zero || code == 0;
          appendUtf8(scratch_, code);
          continue;
        }
        case '\0': fail("unexpected end of escaped symbol");
        default: fail("invalid escaped symbol");
      }
      ++at_;
    }
    ++at_;
    return zero ? scratch_.substr(0, scratch_.find('\0')) : scratch_;
  }

  // After "\u": one escape, or a surrogate pair of two.
  uint32_t readCodePoint() {
    const uint32_t unit = readHex4();
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail("invalid unicode symbol");
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (at_[0] != '\\' || at_[1] != 'u') fail("invalid unicode symbol");
    at_ += 2;
    const uint32_t low = readHex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("invalid unicode symbol");
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  uint32_t readHex4() {
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = *at_;
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c == '\0') fail("unexpected end of unicode symbol");
      else fail("invalid hex value");
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // [sign] digits [. digits] [e|E [sign] digits], every digit run may be empty. A
  // number with a point or an exponent is a double, converted in one step with
  // correct rounding; otherwise an int32 when its magnitude is below 2147483647,
  // else an int64 (saturated when it does not fit).
  void readNumber(value& target) {
    const char* p = at_;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    else if (!isDigit(*p)) fail("invalid numeric value");
    // from_chars takes a minus sign but no plus sign.
    const char* first = negative ? p - 1 : p;
    const char* wholeStart = p;
    while (isDigit(*p)) ++p;
    const char* wholeEnd = p;
    const char* fractionStart = p;
    const char* fractionEnd = p;
    bool isDouble = false;
    if (*p == '.') {
      isDouble = true;
      fractionStart = ++p;
      while (isDigit(*p)) ++p;
      fractionEnd = p;
    }
    const char* mantissaEnd = p;
    int64_t exponent = 0;
    bool exponentDigits = false;
    if (*p == 'e' || *p == 'E') {
      isDouble = true;
      ++p;
      const bool exponentNegative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      for (; isDigit(*p); ++p) {
        exponentDigits = true;
        // Saturated: past this the result is 0 or infinite anyway.
        if (exponent < 100000000000000000) exponent = exponent * 10 + (*p - '0');
      }
      if (exponentNegative) exponent = -exponent;
    }
    at_ = p;
    const bool anyDigits = wholeEnd > wholeStart || fractionEnd > fractionStart;

    if (isDouble) {
      double number = 0.0;
      if (anyDigits) {
        const char* last = exponentDigits ? p : mantissaEnd;
        const auto result = std::from_chars(first, last, number);
        if (result.ec == std::errc::result_out_of_range)
          number = overflows(wholeStart, wholeEnd, fractionStart, fractionEnd, exponent)
                       ? HUGE_VAL
                       : 0.0;
        if (result.ec == std::errc::result_out_of_range && negative) number = -number;
      } else if (negative) {
        number = -0.0;
      }
      target = value(number);
      return;
    }
    int64_t number = 0;
    if (anyDigits) {
      const auto result = std::from_chars(first, wholeEnd, number);
      if (result.ec == std::errc::result_out_of_range)
        number = negative ? INT64_MIN : INT64_MAX;
    }
    if (number > -2147483647 && number < 2147483647) target = value(static_cast<int32_t>(number));
    else target = value(number);
  }

  // Whether a number too large or too small for a double is too large: its first
  // significant digit stands at or above the units place.
  static bool overflows(const char* wholeStart, const char* wholeEnd, const char* fractionStart,
                        const char* fractionEnd, int64_t exponent) {
    while (wholeStart < wholeEnd && *wholeStart == '0') ++wholeStart;
    if (wholeStart < wholeEnd) return (wholeEnd - wholeStart) + exponent > 0;
    const char* significant = fractionStart;
    while (significant < fractionEnd && *significant == '0') ++significant;
    return exponent - (significant - fractionStart) > 0;
  }

  const char* at_;
  size_t line_ = 1;
  std::string scratch_;
};

bool value::from_string(const char* text, std::string* error) {
  value result;
  if (!text) {
    *this = value();
    if (error) *error = "no data";
    return false;
  }
  // Read into a fresh value first: the text may live inside this value.
  text_reader reader(text);
  try {
    reader.readDocument(result);
  } catch (const std::runtime_error& e) {
    *this = std::move(result);
    if (error) *error = std::string(e.what()) + " at line " + std::to_string(reader.line());
    return false;
  }
  *this = std::move(result);
  return true;
}

bool value::from_json_file(const std::string& path, std::string* error) {
  return parseJsonFile(path, userFileLimits(kMaxJsonFileBytes), *this, error);
}

}  // namespace kelvo::json
