/*
 * Exercises json::value through its public calls: which kind each constructor makes, lookups that
 * hand back a shared null instead of failing, writes that turn a value into an object or array,
 * member order and the hash index behind large objects, the saturating scalar readers, deep copies
 * and moves, and equality by kind and bits. Object members are reached with the call operator and
 * array elements with brackets, then read back through the const accessors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"

namespace kelvo {
namespace {

using json::type;
using json::value;

TEST(JsonValueTest, ConstructionKinds) {
  EXPECT_EQ(value().get_type(), type::null);
  EXPECT_EQ(value(true).get_type(), type::boolean);
  EXPECT_EQ(value(int32_t{5}).get_type(), type::int32);
  EXPECT_EQ(value(int64_t{5}).get_type(), type::int64);
  EXPECT_EQ(value(2.5).get_type(), type::float64);
  EXPECT_EQ(value("x").get_type(), type::string);
  // A null C string still constructs; whatever kind results, as_string reads it as empty.
  EXPECT_EQ(value(static_cast<const char*>(nullptr)).as_string(), "");
  EXPECT_EQ(value(type::object).object().size(), 0u);
  EXPECT_EQ(value(type::int64).as_int64(), 0);
  const value list({value(1), value("a"), value()});
  ASSERT_EQ(list.array().size(), 3u);
  EXPECT_EQ(list[1].as_string(), "a");
  EXPECT_STREQ(json::type_string(type::float64), "double");
  EXPECT_STREQ(json::type_string(type::binary), "binary");
  // 'z' is no enumerator of type, so type_string falls back to "<unknown>".
  EXPECT_STREQ(json::type_string(static_cast<type>('z')), "<unknown>");
}

TEST(JsonValueTest, ForgivingLookups) {
  value object;
  object("y") = 1;
  // An array, an int and an object without "x": on const values, a missing key or an out-of-range
  // index must not insert anything.
  const value holders[] = {value({value(1)}), value(3), object};
  for (const value& v : holders) {
    // Comparing addresses proves the one shared value::null() is returned, not a fresh null.
    EXPECT_EQ(&v("x"), &value::null());
    EXPECT_FALSE(v.has_key("x"));
    EXPECT_EQ(&v[7], &value::null());
  }
  EXPECT_TRUE(object.has_key("y"));
  EXPECT_TRUE(value(3).object().empty());
  EXPECT_TRUE(value(3).array().empty());
}

TEST(JsonValueTest, MutatingAccessReplacesOtherKinds) {
  value v(5);
  // A non-const keyed access drops the scalar 5 and leaves an object holding one null member "a".
  v("a");
  ASSERT_EQ(v.get_type(), type::object);
  ASSERT_EQ(v.object().size(), 1u);
  EXPECT_EQ(v.object()[0].first, "a");
  EXPECT_EQ(v("a").get_type(), type::null);

  value a(type::array);
  // Indexing past the end grows the array to index plus one, filling with null, so a[3] gives four
  // elements.
  a[3];
  ASSERT_EQ(a.array().size(), 4u);
  for (const value& e : a.array()) EXPECT_EQ(e.get_type(), type::null);
  a("k") = 1;  // an array written as an object loses its elements
  EXPECT_TRUE(a.array().empty());
  EXPECT_EQ(a("k").as_int(), 1);
}

TEST(JsonValueTest, MembersKeepInsertionOrder) {
  value v;
  v("b") = 1;
  v("a") = 2;
  // Writing "b" again updates it in place: the size stays 2 and "b" keeps first position, now
  // holding 3.
  v("b") = 3;
  ASSERT_EQ(v.object().size(), 2u);
  EXPECT_EQ(v.object()[0].first, "b");
  EXPECT_EQ(v.object()[0].second.as_int(), 3);
  EXPECT_EQ(v.object()[1].first, "a");

  // Past the small-object scan: the hash table finds every member.
  value many;
  for (int i = 0; i < 1000; ++i) many("key" + std::to_string(i)) = i;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(many("key" + std::to_string(i)).as_int(), i);
  EXPECT_FALSE(many.has_key("key1000"));
  // Insertion order survives the index: the 1000th key inserted sits at position 999.
  EXPECT_EQ(many.object()[999].first, "key999");
  // The copy must carry a working index, since a lookup deep in it still succeeds.
  const value copy = many;
  EXPECT_EQ(copy("key500").as_int(), 500);
}

// Keys whose hashes are equal must stay separate members, small or indexed.
TEST(JsonValueTest, EqualHashesKeepKeysApart) {
  // Three keys stay in the small form and forty go past it; every key gets the same hash 42, so
  // only the key text tells them apart.
  for (int count : {3, 40}) {
    value::obj_impl_t object;
    for (int i = 0; i < count; ++i) object.insert("k" + std::to_string(i), 42) = i;
    for (int i = 0; i < count; ++i) {
      const value* found = object.find("k" + std::to_string(i), 42);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->as_int(), i);
    }
    EXPECT_EQ(object.find("other", 42), nullptr);
    // "k0" with hash 43 is not found, so find matches the hash as well as the key.
    EXPECT_EQ(object.find("k0", 43), nullptr);
  }
}

TEST(JsonValueTest, ScalarReaders) {
  // Doubles truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(value(2.9).as_int(), 2);
  EXPECT_EQ(value(-2.9).as_int(), -2);
  // Strings are never parsed as numbers: "7" reads 0.
  EXPECT_EQ(value("7").as_double(), 0.0);
  EXPECT_EQ(value("7").as_int(), 0);
  // 0x100000005 read as int keeps only the low 32 bits, giving 5.
  EXPECT_EQ(value(int64_t{0x100000005}).as_int(), 5);
  EXPECT_EQ(value(int64_t{1} << 40).as_double(), 1099511627776.0);
  EXPECT_EQ(value(7).as_float(), 7.0f);
  // as_bool reads only booleans; the int 1 reads false.
  EXPECT_FALSE(value(1).as_bool());
  EXPECT_TRUE(value(true).as_bool());
  EXPECT_EQ(value(3).as_string(), "");
  EXPECT_TRUE(value(3).as_binary().empty());
  // Doubles beyond the integer range saturate; NaN reads 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(value(1e300).as_int(), INT32_MAX);
  EXPECT_EQ(value(-1e300).as_int(), INT32_MIN);
  EXPECT_EQ(value(nan).as_int(), 0);
  EXPECT_EQ(value(1e300).as_int64(), INT64_MAX);
  EXPECT_EQ(value(-1e300).as_int64(), INT64_MIN);
  // This double equals 2^63, one past INT64_MAX, so it must saturate rather than overflow the
  // cast.
  EXPECT_EQ(value(9.2233720368547758e18).as_int64(), INT64_MAX);
  EXPECT_EQ(value(nan).as_int64(), 0);
  EXPECT_EQ(value(-3.5).as_int64(), -3);
}

TEST(JsonValueTest, CopiesAreDeepAndMovesLeaveNull) {
  value tree;
  // Writing element 1 through a new member makes "list" an array of two whose element 0 is null.
  tree("list")[1] = "x";
  tree("bytes").binary() = {1, 2, 3};
  value copy = tree;
  copy("list")[1] = "y";
  EXPECT_EQ(tree("list")[1].as_string(), "x");
  EXPECT_EQ(copy("bytes").as_binary(), (value::binary_t{1, 2, 3}));
  // Equality is deep, so one changed element makes the trees differ.
  EXPECT_FALSE(copy == tree);

  value moved = std::move(copy);
  EXPECT_EQ(copy.get_type(), type::null);
  EXPECT_EQ(moved("list")[1].as_string(), "y");

  value element("e");
  // append returns the stored element; the list is now null, "x", "e".
  value& added = tree("list").append(std::move(element));
  EXPECT_EQ(element.get_type(), type::null);
  EXPECT_EQ(added.as_string(), "e");
  EXPECT_EQ(tree("list").array().size(), 3u);

  // Self-assignment and assignment from inside the value's own tree.
  const value before = tree;
  const value& same = tree;
  tree = same;
  EXPECT_TRUE(tree == before);
  value nested = tree;
  // The source is a member of the target, so it must be read before the old tree is released.
  nested = nested("list");
  EXPECT_EQ(nested.array().size(), 3u);
  value taken = tree;
  taken = std::move(taken("list")[2]);
  EXPECT_EQ(taken.as_string(), "e");
  value grow(type::array);
  grow.append(value(1));
  // The moved-from element lives in the array being grown; afterwards grow[0] is null and grow[1]
  // holds the 1.
  grow.append(std::move(grow[0]));
  EXPECT_EQ(grow[0].get_type(), type::null);
  EXPECT_EQ(grow[1].as_int(), 1);
}

TEST(JsonValueTest, EqualityComparesKindsAndBits) {
  // Same number, different kinds: int32 and int64 never compare equal.
  EXPECT_FALSE(value(1) == value(int64_t{1}));
  // Bits are compared, so 0.0 and -0.0 differ and a NaN equals itself.
  EXPECT_FALSE(value(0.0) == value(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(value(nan) == value(nan));
  value a, b;
  a("x") = 1;
  a("y") = 2;
  b("y") = 2;
  b("x") = 1;
  EXPECT_FALSE(a == b);  // member order matters
}

}  // namespace
}  // namespace kelvo
