/*
 * Tests the BSON writer (to_bytes, to_bson_file) and reader (bson_reader::parse_data, parse_file)
 * of json::value. parse wraps parse_data for a byte vector, and parseError expects a failure and
 * returns its message. allKinds builds a tree with every kind the writer maps; it is reused for
 * the round trip, truncation, file and cross-library checks. Golden byte tests pin the exact
 * encoding, reader tests pin how it tolerates odd input, and error tests pin the exact messages,
 * including the depth limit. The last test runs a Python bson package in both directions against
 * our encoder and decoder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "python.h"
#include "testData.h"

namespace kelvo {
namespace {

using json::type;
using json::value;
using Bytes = std::vector<uint8_t>;

// error may be null when the message is not needed.
bool parse(const Bytes& bytes, value& target, std::string* error = nullptr) {
  return value::bson_reader::parse_data(bytes.data(), bytes.size(), target, error);
}

std::string parseError(const Bytes& bytes) {
  value target;
  std::string error;
  // The expectation sits inside the helper, so an unexpected success is reported while the empty
  // message is still returned.
  EXPECT_FALSE(parse(bytes, target, &error));
  return error;
}

// Every kind the writer maps, strings with a zero byte and non-ASCII text included.
value allKinds() {
  value tree;
  tree("d") = -3.25;
  tree("s") = "h\xC3\xA9llo";
  // The explicit length of 3 keeps the zero byte, which a plain char* constructor would cut off.
  tree("z") = std::string("a\0b", 3);
  tree("o")("n") = value();
  tree("o")("t") = true;
  tree("o")("f") = false;
  tree("a")[0] = 1;
  // 2^40 does not fit in 32 bits, so it must come back as int64, while the 1 before it stays
  // int32.
  tree("a")[1] = int64_t{1} << 40;
  tree("a")[2] = "x";
  tree("a")[3] = value(type::array);
  tree("b").binary() = {0, 1, 255};
  tree("i") = -7;
  tree("l") = -(int64_t{1} << 40);
  tree("e") = value(type::object);
  return tree;
}

TEST(BsonTest, GoldenBytes) {
  // The smallest document holds only a length word and a terminator.
  EXPECT_EQ(value(type::object).to_bytes(), (Bytes{0x05, 0, 0, 0, 0}));
  value n;
  n("n") = 1;
  EXPECT_EQ(n.to_bytes(), (Bytes{0x0C, 0, 0, 0, 0x10, 0x6E, 0, 1, 0, 0, 0, 0}));
  value a;
  // An array is written as an embedded document whose element names are its indices.
  a("a") = value({value(true), value()});
  EXPECT_EQ(a.to_bytes(), (Bytes{0x14, 0, 0, 0, 0x04, 0x61, 0, 0x0C, 0, 0, 0, 0x08, 0x30, 0, 1,
                                 0x0A, 0x31, 0, 0, 0}));
  value rest;
  rest("d") = 1.0;
  rest("s") = "hi";
  rest("l") = int64_t{-2};
  rest("b").binary() = {7};
  EXPECT_EQ(rest.to_bytes(),
            (Bytes{0x2E, 0, 0, 0,                                     //
                   0x01, 'd', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,         // 1.0
                   0x02, 's', 0, 3, 0, 0, 0, 'h', 'i', 0,              //
                   0x12, 'l', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                   0x05, 'b', 0, 1, 0, 0, 0, 0, 7,                     //
                   0}));
}

TEST(BsonTest, RoundTripKeepsKinds) {
  const value tree = allKinds();
  value back;
  std::string error;
  ASSERT_TRUE(parse(tree.to_bytes(), back, &error)) << error;
  // Integer width must survive the trip: 1 stays int32 and 2^40 stays int64.
  EXPECT_TRUE(back == tree);
  EXPECT_EQ(back("a")[0].get_type(), type::int32);
  EXPECT_EQ(back("a")[1].get_type(), type::int64);
  // The embedded zero byte survives, so the length stays 3.
  EXPECT_EQ(back("z").as_string().size(), 3u);
}

TEST(BsonTest, WriterFailures) {
  value bad;
  // A type value outside the enum makes the writer throw, naming the type as <unknown>.
  bad("x") = value(static_cast<type>('z'));
  try {
    bad.to_bytes();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unsupported type <unknown>");
  }
  // Only an object can be a top-level document; an array or a plain number throws.
  EXPECT_THROW(value(type::array).to_bytes(), std::runtime_error);
  EXPECT_THROW(value(3).to_bytes(), std::runtime_error);
}

TEST(BsonTest, ReaderRules) {
  value v;
  // A date-time reads as int64 and is written again as an int64.
  const Bytes date{0x10, 0, 0, 0, 0x09, 't', 0, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(parse(date, v));
  EXPECT_EQ(v("t").get_type(), type::int64);
  EXPECT_EQ(v("t").as_int64(), 42);
  // Byte 4 is the first element's type byte, which shows the value is written back as an int64.
  EXPECT_EQ(v.to_bytes()[4], 0x12);
  // Bytes after the terminator are ignored; a wrong length word is not trusted.
  const Bytes trailing{0x63, 0, 0, 0, 0x08, 'b', 0, 7, 0, 0xFF, 0xFF};
  ASSERT_TRUE(parse(trailing, v));
  EXPECT_TRUE(v("b").as_bool());
  // A repeated name keeps its first position and its last value.
  const Bytes repeated{0x19, 0, 0, 0, 0x10, 'a', 0, 1, 0, 0, 0, 0x10, 'b', 0, 2, 0, 0, 0,
                       0x03, 'a', 0, 5, 0, 0, 0, 0, 0};
  ASSERT_TRUE(parse(repeated, v));
  // The object keeps 2 entries: "a" stays first, and its kind comes from the later element.
  ASSERT_EQ(v.object().size(), 2u);
  EXPECT_EQ(v.object()[0].first, "a");
  EXPECT_EQ(v("a").get_type(), type::object);
  // Array element names are not read for their order.
  const Bytes names{0x13, 0, 0, 0, 0x04, 'a', 0, 0x0B, 0, 0, 0, 0x10, '9', 0, 4, 0, 0, 0, 0, 0};
  ASSERT_TRUE(parse(names, v));
  EXPECT_EQ(v("a")[0].as_int(), 4);
}

TEST(BsonTest, ReaderErrors) {
  // v starts as 5, so the test shows that a failed parse resets the target to null.
  value v(5);
  std::string error;
  EXPECT_FALSE(value::bson_reader::parse_data(nullptr, 0, v, &error));
  EXPECT_EQ(error, "no data");
  EXPECT_EQ(v.get_type(), type::null);

  const Bytes golden = value(allKinds()).to_bytes();
  // Every cut inside the document ends the data inside something.
  for (size_t size = 1; size < golden.size(); ++size)
    ASSERT_EQ(parseError(Bytes(golden.begin(), golden.begin() + size)), "end of data reached")
        << size;

  const struct {
    Bytes bytes;
    const char* error;
  } cases[] = {
      {{0x0C, 0, 0, 0, 0x07, 'o', 0, 0, 0, 0, 0, 0}, "unsupported bson type id: 7"},
      {{0x0C, 0, 0, 0, 0x10, 'n', 0, 1, 0}, "end of data reached"},
      {{0x08, 0, 0, 0, 0x10, 'n', 'n', 'n'}, "end of data reached"},
      // Lengths and counts far beyond the data are refused before allocating.
      {{0x14, 0, 0, 0, 0x02, 's', 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0}, "end of data reached"},
      {{0x14, 0, 0, 0, 0x05, 'b', 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 1, 2, 0}, "end of data reached"},
      {{0x14, 0, 0, 0, 0x05, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 0}, "end of data reached"},
      // A string's length word must cover its terminator exactly.
      {{0x10, 0, 0, 0, 0x02, 's', 0, 0, 0, 0, 0, 'a', 0, 0}, "invalid string length"},
      {{0x10, 0, 0, 0, 0x02, 's', 0, 1, 0, 0, 0, 'a', 0, 0}, "invalid string length"},
  };
  // Each case must fail with exactly its listed message.
  for (const auto& c : cases) EXPECT_EQ(parseError(c.bytes), c.error);

  // What was read before the failure stays.
  Bytes partial = value(allKinds()).to_bytes();
  // Dropping the last 3 bytes cuts into the tail of the document. The elements before the cut,
  // such as d and o, were read whole and stay in v.
  partial.resize(partial.size() - 3);
  EXPECT_FALSE(parse(partial, v));
  EXPECT_EQ(v("d").as_double(), -3.25);
  EXPECT_TRUE(v("o")("t").as_bool());
}

TEST(BsonTest, NestingDepthIsLimited) {
  // Builds depth levels of objects chained by the key "x"; a depth of 1 is a single empty object.
  const auto nested = [](size_t depth) {
    value root(type::object);
    value* at = &root;
    for (size_t i = 1; i < depth; ++i) at = &(*at)("x");
    *at = value(type::object);
    return root.to_bytes();
  };
  value v;
  // Exactly max_depth levels is accepted, and one more is refused.
  EXPECT_TRUE(parse(nested(json::max_depth), v));
  EXPECT_EQ(parseError(nested(json::max_depth + 1)), "document nested too deeply");
  // A long run of nested headers in a small file.
  Bytes deep;
  // Each 7-byte repetition opens another nested array header, so the depth limit is hit long
  // before the data runs out.
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0, 0, 0, 0, 0x04, 'a', 0});
  EXPECT_EQ(parseError(deep), "document nested too deeply");
}

// Covers a round trip through a file, "no data" for an empty file, a load failure naming a missing
// path, and write failures for a missing folder and for /dev/full.
TEST(BsonTest, Files) {
  test::TempDir dir;
  const std::string path = (dir.path() / "project.kelvoproj").string();
  const value tree = allKinds();
  ASSERT_TRUE(tree.to_bson_file(path));
  value back;
  std::string error;
  ASSERT_TRUE(value::bson_reader::parse_file(path, back, &error)) << error;
  EXPECT_TRUE(back == tree);

  const std::string empty = (dir.path() / "empty.bson").string();
  std::ofstream(empty).flush();
  EXPECT_FALSE(value::bson_reader::parse_file(empty, back, &error));
  EXPECT_EQ(error, "no data");
  const std::string missing = (dir.path() / "none.bson").string();
  EXPECT_FALSE(value::bson_reader::parse_file(missing, back, &error));
  EXPECT_EQ(error, "failed to load file '" + missing + "'");

  EXPECT_FALSE(tree.to_bson_file((dir.path() / "no" / "such.bson").string()));
  // /dev/full opens but refuses every write with "no space left", so this checks that failures
  // after opening are reported.
  EXPECT_FALSE(tree.to_bson_file("/dev/full"));
}

// Another decoder and encoder (Debian's python3-bson) agrees with ours.
TEST(BsonTest, AgreesWithPythonBson) {
  test::TempDir dir;
  const auto script = dir.path() / "show.py";
  // Decoding prints a canonical text, with hex for strings and binary so zero bytes stay visible.
  // Encoding writes a fixed document that includes a date-time.
  std::ofstream(script) << R"(import sys, datetime, bson
from bson.int64 import Int64
def show(v):
    if isinstance(v, dict): return '{' + ','.join(k + ':' + show(x) for k, x in v.items()) + '}'
    if isinstance(v, list): return '[' + ','.join(show(x) for x in v) + ']'
    if isinstance(v, bool): return 'bool ' + str(v)
    if isinstance(v, Int64): return 'int64 ' + str(int(v))
    if isinstance(v, int): return 'int32 ' + str(v)
    if isinstance(v, float): return 'double ' + repr(v)
    if isinstance(v, str): return 'string ' + v.encode().hex()
    if isinstance(v, bytes): return 'binary ' + v.hex()
    if v is None: return 'null'
    return 'other ' + type(v).__name__
if sys.argv[1] == 'decode':
    print(show(bson.decode(open(sys.argv[2], 'rb').read())))
else:
    doc = {'i': 5, 'l': Int64(-7), 'd': 0.1, 's': 'a\u00e9\x00b', 'b': b'\x00\xff',
           'dt': datetime.datetime(1970, 1, 1, 0, 0, 1, 500000), 'n': None,
           'o': {'t': True, 'a': [1, 'x', [], {}]}}
    open(sys.argv[2], 'wb').write(bson.encode(doc))
)";
  const auto ours = dir.path() / "ours.bson";
  ASSERT_TRUE(allKinds().to_bson_file(ours.string()));
  // Keys appear in insertion order, and the integer kinds and byte contents must match exactly.
  EXPECT_EQ(test::runPython(script, {"decode", ours.string()}),
            "{d:double -3.25,s:string 68c3a96c6c6f,z:string 610062,"
            "o:{n:null,t:bool True,f:bool False},"
            "a:[int32 1,int64 1099511627776,string 78,[]],b:binary 0001ff,"
            "i:int32 -7,l:int64 -1099511627776,e:{}}\n");

  const auto theirs = dir.path() / "theirs.bson";
  // Encoding prints nothing on success.
  ASSERT_EQ(test::runPython(script, {"encode", theirs.string()}), "");
  value tree;
  std::string error;
  ASSERT_TRUE(value::bson_reader::parse_file(theirs.string(), tree, &error)) << error;
  EXPECT_EQ(tree("i").get_type(), type::int32);
  EXPECT_EQ(tree("l").get_type(), type::int64);
  EXPECT_EQ(tree("l").as_int64(), -7);
  EXPECT_EQ(tree("d").as_double(), 0.1);
  EXPECT_EQ(tree("s").as_string(), std::string("a\xC3\xA9\0b", 5));
  EXPECT_EQ(tree("b").as_binary(), (value::binary_t{0, 255}));
  // A date-time 1.5 seconds after the epoch reads as the int64 1500, in milliseconds.
  EXPECT_EQ(tree("dt").as_int64(), 1500);
  EXPECT_EQ(tree("n").get_type(), type::null);
  EXPECT_TRUE(tree("o")("t").as_bool());
  EXPECT_EQ(tree("o")("a")[1].as_string(), "x");
  // An empty dict comes back as an object.
  EXPECT_EQ(tree("o")("a")[3].get_type(), type::object);
}

}  // namespace
}  // namespace kelvo
