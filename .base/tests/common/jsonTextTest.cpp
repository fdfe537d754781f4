/*
 * Pins down how json::value writes and reads text. It covers the layout switches and escaping of
 * serialize_options, fixed-point number formatting and where it gives way, and every reader error
 * message with its line number. It also covers the lenient forms the reader accepts, which numeric
 * type a literal becomes, the nesting depth limit, and round trips through strings and files,
 * including strings whose bytes are not valid UTF-8. value("key") reaches an object member and
 * value[i] an array element, and both create the entry when assigned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "testData.h"

namespace kelvo {
namespace {

using json::type;
using json::value;

// An object holding a number and a nested object with a two-element array, enough to show every
// layout rule.
value nestedExample() {
  value v;
  v("a") = 1;
  v("b")("c")[0] = 1;
  v("b")("c")[1] = 2;
  return v;
}

TEST(JsonTextTest, LayoutOptions) {
  const value v = nestedExample();
  EXPECT_STREQ(v.to_string(),
               "{\n"
               "  \"a\": 1,\n"
               "  \"b\":\n"
               "  {\n"
               "    \"c\":\n"
               "    [\n"
               "      1,\n"
               "      2\n"
               "    ]\n"
               "  }\n"
               "}");
  // inline_containers keeps an opening bracket on its key's line instead of its own.
  json::serialize_options options;
  options.inline_containers = true;
  EXPECT_STREQ(v.to_string(options),
               "{\n"
               "  \"a\": 1,\n"
               "  \"b\": {\n"
               "    \"c\": [\n"
               "      1,\n"
               "      2\n"
               "    ]\n"
               "  }\n"
               "}");
  // With pretty off, all whitespace is dropped and inline_containers no longer matters.
  options.pretty = false;
  EXPECT_STREQ(v.to_string(options), "{\"a\":1,\"b\":{\"c\":[1,2]}}");
  options.pretty = true;
  // indent replaces the two-space step; empty containers are still written as {} and [] in pretty
  // mode.
  options.indent = "\t";
  value empties;
  empties("o") = value(type::object);
  empties("l") = value(type::array);
  empties("n") = value();
  EXPECT_STREQ(empties.to_string(options), "{\n\t\"o\": {},\n\t\"l\": [],\n\t\"n\": null\n}");
  // Each nested array inside the top-level array gets one more indent step.
  EXPECT_STREQ(value({value(true), value(false), value({value(type::object)})}).to_string(),
               "[\n  true,\n  false,\n  [\n    {}\n  ]\n]");
}

TEST(JsonTextTest, StringEscapes) {
  const value text("\t\xC3\xA9");
  EXPECT_STREQ(text.to_string(), "\"\\u0009\\u00e9\"");
  json::serialize_options raw;
  raw.escape = false;
  // With escape off, multibyte sequences go out as raw bytes, but the control character is still
  // escaped.
  EXPECT_STREQ(text.to_string(raw), "\"\\u0009\xC3\xA9\"");
  // Quote and backslash get short escapes, the slash is left alone, and 0x7F is escaped like a
  // control character.
  EXPECT_STREQ(value("a\"b\\c/d\x7F\n").to_string(), "\"a\\\"b\\\\c/d\\u007f\\u000a\"");
  // Beyond the basic plane: a surrogate pair.
  EXPECT_STREQ(value("\xF0\x9F\x98\x80").to_string(), "\"\\ud83d\\ude00\"");
  EXPECT_STREQ(value("\xE2\x82\xAC").to_string(), "\"\\u20ac\"");
  // Written up to the first zero byte; binary as a placeholder.
  EXPECT_STREQ(value(std::string("ab\0cd", 5)).to_string(), "\"ab\"");
  value bytes;
  bytes.binary() = {1, 2};
  // A binary value is written as a fixed placeholder string, not its bytes.
  EXPECT_STREQ(bytes.to_string(), "\"<binary>\"");
  // Bytes that are no well-formed UTF-8 go out as they are, between escaped ones.
  EXPECT_STREQ(value("\xFF\xC3\xA9").to_string(), "\"\xFF\\u00e9\"");
  // A three-byte sequence encoding a surrogate counts as ill-formed and is copied raw as well.
  EXPECT_STREQ(value("\xED\xA0\x80").to_string(), "\"\xED\xA0\x80\"");
  value key;
  key("\xC3\xA9") = 1;
  // Keys are escaped by the same rules as string values.
  EXPECT_STREQ(key.to_string(), "{\n  \"\\u00e9\": 1\n}");
}

TEST(JsonTextTest, NumbersAreWrittenInFixedPoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // max_decimals rounds to at most that many decimals and drops trailing zeros: 0.1 + 0.2 at 9
  // gives 0.3, 2.999 at 2 gives 3, and 0.5 at 0 gives 1. Anything that rounds to zero, including
  // -0.0 and 1e-12, is written as 0 with no sign. NaN and both infinities become null.
  const struct {
    value number;
    int decimals;
    const char* text;
  } cases[] = {
      {value(0.1 + 0.2), 9, "0.3"},
      {value(1e18), 9, "1000000000000000000"},
      {value(1.5), 9, "1.5"},
      {value(0.05), 2, "0.05"},
      {value(2.999), 2, "3"},
      {value(-2.999), 2, "-3"},
      {value(-1.25), 9, "-1.25"},
      {value(0.0), 9, "0"},
      {value(-0.0), 9, "0"},
      {value(1e-12), 9, "0"},
      {value(0.5), 0, "1"},
      {value(123.456), 0, "123"},
      {value(nan), 9, "null"},
      {value(inf), 9, "null"},
      {value(-inf), 9, "null"},
      {value(0.000123), 9, "0.000123"},
      {value(INT32_MIN), 9, "-2147483648"},
      {value(INT64_MIN), 9, "-9223372036854775808"},
      {value(INT64_MAX), 9, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    json::serialize_options options;
    options.max_decimals = c.decimals;
    EXPECT_STREQ(c.number.to_string(options), c.text) << c.number.as_double();
  }
  // 0.125 coming out as 0.13 shows that the global options round to two decimals here.
  EXPECT_STREQ(value(0.125).to_string(json::serialize_options::global()), "0.13");
  // From 2^63 on, the shortest exponent form, which reads back as the same double.
  const struct {
    double number;
    const char* text;
  } huge[] = {{9223372036854775808.0, "9.223372036854776e+18"},
              {-1e300, "-1e+300"},
              {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& c : huge) {
    EXPECT_STREQ(value(c.number).to_string(), c.text);
    value back;
    ASSERT_TRUE(back.from_string(c.text));
    EXPECT_EQ(back.as_double(), c.number);
  }
  // A double just below 2^63 is still written in fixed point, with every digit.
  EXPECT_STREQ(value(9223372036854774784.0).to_string(), "9223372036854774784");
}

// Every failure message with the line where it happened.
TEST(JsonTextTest, ReaderErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of document at line 1"},
      {"  \n\n ", "unexpected end of document at line 3"},
      {"[1,", "unexpected end of array at line 1"},
      {"[1, ", "unexpected end of document at line 1"},
      {"[", "unexpected end of array at line 1"},
      {"[1", "unexpected end of document at line 1"},
      {"[1 2]", "missing comma in array at line 1"},
      {"{", "unexpected end of object at line 1"},
      {"{\"a\":1,", "unexpected end of object at line 1"},
      {"{\"a\":1 \"b\":2}", "missing comma in object at line 1"},
      {"{\n1:2}", "expected quoted pair key at line 2"},
      {"{\"a\"\n\n1}", "expected ':' after pair key at line 3"},
      {"{\"a\":1,\n\"a\":2}", "duplicate object key: a at line 2"},
      {"tru", "expected true"},
      {"[fals]", "expected false"},
      {"nul", "expected null"},
      {"x", "invalid numeric value"},
      {".5", "invalid numeric value"},
      {"\"abc", "unexpected end of string"},
      {"\"a\\n", "unexpected end of string"},
      {"\"\\", "unexpected end of escaped symbol"},
      {"\"\\q\"", "invalid escaped symbol"},
      {"\"\\u12", "unexpected end of unicode symbol"},
      {"\"\\u12g4\"", "invalid hex value"},
      {"\"\\ud800\"", "invalid unicode symbol"},
      {"\"\\ud800\\u0041\"", "invalid unicode symbol"},
      {"\"\\udc00\\ud800\"", "invalid unicode symbol"},
  };
  for (const auto& c : cases) {
    value v;
    std::string error;
    EXPECT_FALSE(v.from_string(c.text, &error)) << c.text;
    const std::string expected = c.error;
    if (expected.find(" at line ") != std::string::npos) EXPECT_EQ(error, expected);
    else EXPECT_EQ(error, expected + " at line 1") << c.text;
  }
  value v(3);
  std::string error;
  // A null pointer fails with "no data" and still resets the value to null, even though it held 3.
  EXPECT_FALSE(v.from_string(nullptr, &error));
  EXPECT_EQ(error, "no data");
  EXPECT_EQ(v.get_type(), type::null);
  EXPECT_FALSE(v.from_string("[1,"));  // no error pointer
}

TEST(JsonTextTest, FailedReadKeepsWhatWasRead) {
  value v;
  // Reading stops at x, but the members read before it stay in v.
  EXPECT_FALSE(v.from_string("{\"a\": 1, \"b\": [true, x"));
  EXPECT_EQ(v("a").as_int(), 1);
  EXPECT_TRUE(v("b")[0].as_bool());
}

TEST(JsonTextTest, ReaderAcceptsItsLenientForms) {
  value v;
  ASSERT_TRUE(v.from_string("[1, 2,]"));
  EXPECT_EQ(v.array().size(), 2u);
  ASSERT_TRUE(v.from_string("{\"a\": 1,}"));
  EXPECT_EQ(v("a").as_int(), 1);
  // Text after a complete document is ignored.
  ASSERT_TRUE(v.from_string("{\"a\": [1] } trailing text"));
  EXPECT_EQ(v("a")[0].as_int(), 1);
  ASSERT_TRUE(v.from_string("\"a\\u0000b\""));
  EXPECT_EQ(v.as_string(), "a");
  // A raw tab and raw control bytes inside a string are accepted as they are.
  ASSERT_TRUE(v.from_string("\"raw\ttab \x01 \xC3\xA9\""));
  EXPECT_EQ(v.as_string(), "raw\ttab \x01 \xC3\xA9");
  ASSERT_TRUE(v.from_string("\"\\\"\\/\\\\\\b\\f\\n\\r\\t\\u00E9\\u20ac\\ud83d\\ude00\""));
  EXPECT_EQ(v.as_string(), "\"/\\\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  ASSERT_TRUE(v.from_string(" \t\r\n true"));
  EXPECT_TRUE(v.as_bool());
}

TEST(JsonTextTest, ReaderNumberKinds) {
  // Integers become int32 only strictly between -2147483647 and 2147483647: 2147483646 is int32,
  // but 2147483647 and -2147483647 are int64. A lone sign reads as int32 0, and a dangling
  // exponent or point still gives float64. Overflow gives HUGE_VAL, underflow gives 0, and a
  // subnormal such as 4e-320 is kept.
  const struct {
    const char* text;
    type kind;
    double number;
  } cases[] = {
      {"2147483647", type::int64, 2147483647.0},
      {"2147483646", type::int32, 2147483646.0},
      {"-2147483646", type::int32, -2147483646.0},
      {"-2147483647", type::int64, -2147483647.0},
      {"-2147483648", type::int64, -2147483648.0},
      {"1.0", type::float64, 1.0},
      {"+5", type::int32, 5.0},
      {"-", type::int32, 0.0},
      {"+", type::int32, 0.0},
      {"1e", type::float64, 1.0},
      {"1E+", type::float64, 1.0},
      {"1.", type::float64, 1.0},
      {"-.5", type::float64, -0.5},
      {"007", type::int32, 7.0},
      {"0.3", type::float64, 0.3},
      {"2.5e-3", type::float64, 0.0025},
      {"-1.5E2", type::float64, -150.0},
      {"1e999999999", type::float64, HUGE_VAL},
      {"1e99999999999999999999999999", type::float64, HUGE_VAL},
      {"1e-99999999999999999999999999", type::float64, 0.0},
      {"-1e999999999", type::float64, -HUGE_VAL},
      {"0.0001e-999999999", type::float64, 0.0},
      {"1e-400", type::float64, 0.0},
      {"100000e-400", type::float64, 0.0},
      {"0.00000001e316", type::float64, 1e308},
      {"-e5", type::float64, -0.0},
      {"4e-320", type::float64, 4e-320},
  };
  for (const auto& c : cases) {
    value v;
    ASSERT_TRUE(v.from_string(c.text)) << c.text;
    EXPECT_EQ(v.get_type(), c.kind) << c.text;
    EXPECT_EQ(v.as_double(), c.number) << c.text;
  }
  value v;
  // A 1 followed by 400 zeros, scaled by e-10, is still about 1e390, beyond any double, so it
  // reads as HUGE_VAL.
  const std::string wide = "1" + std::string(400, '0') + "e-10";
  ASSERT_TRUE(v.from_string(wide.c_str()));
  EXPECT_EQ(v.as_double(), HUGE_VAL);
  ASSERT_TRUE(v.from_string("-0.0"));
  // -0.0 keeps its sign bit when read.
  EXPECT_TRUE(std::signbit(v.as_double()));
  // Integers are exact across the whole int64 range and saturate beyond it.
  ASSERT_TRUE(v.from_string("9007199254740993"));
  EXPECT_EQ(v.as_int64(), 9007199254740993);
  ASSERT_TRUE(v.from_string("-9223372036854775808"));
  EXPECT_EQ(v.as_int64(), INT64_MIN);
  ASSERT_TRUE(v.from_string("123456789012345678901234567890"));
  // Beyond the int64 range the type stays int64, and the value clamps to INT64_MAX or INT64_MIN.
  EXPECT_EQ(v.get_type(), type::int64);
  EXPECT_EQ(v.as_int64(), INT64_MAX);
  ASSERT_TRUE(v.from_string("-99999999999999999999"));
  EXPECT_EQ(v.as_int64(), INT64_MIN);
  // A long mantissa still rounds correctly.
  const std::string longText = "0." + std::string(5000, '3');
  ASSERT_TRUE(v.from_string(longText.c_str()));
  EXPECT_EQ(v.as_double(), 1.0 / 3.0);
}

TEST(JsonTextTest, NestingDepthIsLimited) {
  const auto nested = [](size_t depth, char open, const char* inner, char close) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  value v;
  // Exactly max_depth nested arrays are read; one more level fails with the depth error.
  ASSERT_TRUE(v.from_string(nested(json::max_depth, '[', "", ']').c_str()));
  std::string error;
  EXPECT_FALSE(v.from_string(nested(json::max_depth + 1, '[', "", ']').c_str(), &error));
  EXPECT_EQ(error, "document nested too deeply at line 1");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(v.from_string(objects.c_str(), &error));
  EXPECT_EQ(error, "document nested too deeply at line 1");
  // A million unclosed brackets fail with the depth error, not with end of array, so the limit is
  // hit before the missing closers matter.
  EXPECT_FALSE(v.from_string(std::string(1000000, '[').c_str(), &error));
  EXPECT_EQ(error, "document nested too deeply at line 1");
}

TEST(JsonTextTest, WrittenTextReadsBack) {
  value tree = nestedExample();
  tree("text") = "line\nquote\" \xC3\xA9 \xF0\x9F\x98\x80";
  tree("big") = int64_t{-9007199254740993};
  tree("small") = -17;
  tree("fraction") = 0.25;
  tree("flags")[0] = true;
  // flags[2] is set without flags[1], leaving a gap that must survive the round trip.
  tree("flags")[2] = false;
  tree("empty") = value(type::object);
  json::serialize_options compact;
  compact.pretty = false;
  json::serialize_options raw;
  raw.escape = false;
  raw.inline_containers = true;
  // Both compact text and raw multibyte bytes with inline layout must read back to a tree equal to
  // the original.
  for (const auto* options : {&compact, &raw}) {
    const std::string text = tree.to_string(*options);
    value back;
    ASSERT_TRUE(back.from_string(text.c_str())) << text;
    EXPECT_TRUE(back == tree) << text;
  }
}

// The reader takes any bytes inside a string; whatever it took must write back, with
// escaping on, into text that reads again to the same bytes: a settings file holding
// them must not save into a file that no longer opens.
TEST(JsonTextTest, BytesThatAreNoUtf8RoundTrip) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"surrogate", "\xED\xA0\x80"},
      {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\xBF\xBF\xBF"},
      {"two-byte overlong slash", "\xC0\xAF"},
      {"three-byte overlong", "\xE0\x80\xAF"},
      {"four-byte overlong", "\xF0\x80\x80\xAF"},
      {"lead byte above F4", "\xF5\x80\x80\x80"},
      {"lone continuation bytes", "\x80\xBF"},
      {"byte FF", "a\xFF" "b"},
      {"cut short at the end", "a\xE2\x82"},
      {"continuation missing", "\xC3" "A"},
      {"Latin-1 file name", "caf\xE9.fits"},
      {"between valid characters", "\xC3\xA9\xFE\xF0\x9F\x98\x80\xC1\xBF"},
  };
  for (const auto& c : cases) {
    // As a settings file would hold it: read, written with the defaults, read again.
    const std::string document = "{\"path\": \"" + c.bytes + "\"}";
    value read;
    ASSERT_TRUE(read.from_string(document.c_str())) << c.what;
    ASSERT_EQ(read("path").as_string(), c.bytes) << c.what;
    std::string written;
    // Written with the default options, where escaping is on, these bytes must not make the writer
    // throw.
    ASSERT_NO_THROW(written = read.to_string()) << c.what;
    value again;
    std::string error;
    // The written text must read back to the very same bytes, so the writer may neither drop nor
    // replace them.
    ASSERT_TRUE(again.from_string(written.c_str(), &error)) << c.what << ": " << error;
    EXPECT_EQ(again("path").as_string(), c.bytes) << c.what;
    EXPECT_TRUE(again == read) << c.what;
  }
}

TEST(JsonTextTest, Files) {
  test::TempDir dir;
  const std::string path = (dir.path() / "settings.json").string();
  value tree = nestedExample();
  ASSERT_TRUE(tree.to_json_file(path));
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds exactly what to_string() returns with the default options.
  EXPECT_EQ(content, tree.to_string());
  value back;
  std::string error;
  ASSERT_TRUE(back.from_json_file(path, &error)) << error;
  EXPECT_TRUE(back == tree);

  std::ofstream(path) << "{\n\"a\": 1\n\"b\": 2}";
  EXPECT_FALSE(back.from_json_file(path, &error));
  EXPECT_EQ(error, "missing comma in object at line 3");
  const std::string missing = (dir.path() / "none.json").string();
  EXPECT_FALSE(back.from_json_file(missing, &error));
  EXPECT_EQ(error, "failed to load file '" + missing + "'");
  // A directory cannot be read as a JSON file; only the failure is checked.
  EXPECT_FALSE(back.from_json_file(dir.path().string(), &error));

  // Failed opens and failed writes are both reported.
  EXPECT_FALSE(tree.to_json_file((dir.path() / "no" / "such.json").string()));
  // /dev/full opens but fails every write, so this checks that a failed write, and not only a
  // failed open, returns false.
  EXPECT_FALSE(tree.to_json_file("/dev/full"));
}

}  // namespace
}  // namespace kelvo
