/*
 * Implements json::value on a tagged union. init builds an empty container over a null value,
 * free_payload destroys whatever is alive and returns to null, and take moves content out and
 * leaves the source null. Copy, move and both assignments are built from these three. Mutating
 * accessors call check_type first, which discards content of another kind, while const accessors
 * fall back to shared static null or empty values. Objects keep their members in insertion order
 * and, past kIndexFrom members, add a linear-probing table of positions.
 */
#include "common/json.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kelvo::json {

namespace {

// Truncation toward zero that stays defined for NaN and out-of-range doubles.
template <typename Int>
Int truncate(double number) {
  // NaN is tested first because every comparison with it is false, so it would otherwise reach the
  // cast, which is undefined for NaN.
  if (std::isnan(number)) return 0;
  // For int32, -3e9 returns INT32_MIN, while -2.7 passes both bounds and the cast gives -2.
  if (number <= static_cast<double>(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  // The maximum of int64 rounds up to 2^63 as a double, hence ">=".
  if (number >= static_cast<double>(std::numeric_limits<Int>::max()))
    return std::numeric_limits<Int>::max();
  return static_cast<Int>(number);
}

}  // namespace

// type::float64 is reported as "double".
const char* type_string(type kind) {
  switch (kind) {
    case type::null: return "null";
    case type::boolean: return "boolean";
    case type::int32: return "int32";
    case type::int64: return "int64";
    case type::float64: return "double";
    case type::string: return "string";
    case type::array: return "array";
    case type::object: return "object";
    case type::binary: return "binary";
  }
  // Reached only for a char cast into type that matches no enumerator.
  return "<unknown>";
}

// The lambda runs once on the first call, even with concurrent callers; only max_decimals differs
// from the defaults.
const serialize_options& serialize_options::global() {
  static const serialize_options options = [] {
    serialize_options o;
    o.max_decimals = 2;
    return o;
  }();
  return options;
}

value::value(type kind) { init(kind); }

// Precondition: the payload owns nothing, since construct_at overwrites without destroying. Scalar
// kinds keep the zero left by the payload constructor or free_payload.
void value::init(type kind) {
  tag_ = kind;
  switch (kind) {
    case type::string: std::construct_at(&payload_.s, std::make_unique<std::string>()); break;
    case type::array: std::construct_at(&payload_.a, std::make_unique<array_t>()); break;
    case type::object: std::construct_at(&payload_.o, std::make_unique<obj_impl_t>()); break;
    case type::binary: std::construct_at(&payload_.x, std::make_unique<binary_t>()); break;
    default: break;
  }
}

value::value(bool flag) : tag_(type::boolean) { payload_.b = flag; }
value::value(int32_t number) : tag_(type::int32) { payload_.i = number; }
value::value(int64_t number) : tag_(type::int64) { payload_.l = number; }
value::value(double number) : tag_(type::float64) { payload_.f = number; }

value::value(const char* text) : tag_(type::string) {
  // A null pointer becomes an empty string rather than reaching the std::string constructor.
  std::construct_at(&payload_.s, std::make_unique<std::string>(text ? text : ""));
}

value::value(const std::string& text) : tag_(type::string) {
  std::construct_at(&payload_.s, std::make_unique<std::string>(text));
}

value::value(std::string&& text) : tag_(type::string) {
  std::construct_at(&payload_.s, std::make_unique<std::string>(std::move(text)));
}

value::value(std::initializer_list<value> elements) : tag_(type::array) {
  // Elements are copied: an initializer_list gives only const access, so they cannot be moved.
  std::construct_at(&payload_.a, std::make_unique<array_t>(elements));
}

value::~value() { free_payload(); }

// Leaves the value null with a zeroed payload, so that init or take may follow; a second call does
// nothing.
void value::free_payload() noexcept {
  switch (tag_) {
    case type::string: std::destroy_at(&payload_.s); break;
    case type::array: std::destroy_at(&payload_.a); break;
    case type::object: std::destroy_at(&payload_.o); break;
    case type::binary: std::destroy_at(&payload_.x); break;
    default: break;
  }
  tag_ = type::null;
  payload_.l = 0;
}

// This is a deep copy: each container is duplicated recursively through the copies of array_t and
// obj_impl_t, so the copy shares no heap object with other.
value::value(const value& other) : tag_(other.tag_) {
  switch (other.tag_) {
    case type::string:
      std::construct_at(&payload_.s, std::make_unique<std::string>(*other.payload_.s));
      break;
    case type::array:
      std::construct_at(&payload_.a, std::make_unique<array_t>(*other.payload_.a));
      break;
    case type::object:
      std::construct_at(&payload_.o, std::make_unique<obj_impl_t>(*other.payload_.o));
      break;
    case type::binary:
      std::construct_at(&payload_.x, std::make_unique<binary_t>(*other.payload_.x));
      break;
    // For null nothing is copied, because the payload constructor has already zeroed it.
    default: copy_scalar(other); break;
  }
}

// The default member initialisers leave this value null with a zero payload before take runs,
// which take requires.
value::value(value&& other) noexcept { take(other); }

void value::copy_scalar(const value& other) noexcept {
  switch (other.tag_) {
    case type::boolean: payload_.b = other.payload_.b; break;
    case type::int32: payload_.i = other.payload_.i; break;
    case type::int64: payload_.l = other.payload_.l; break;
    case type::float64: payload_.f = other.payload_.f; break;
    default: break;
  }
}

// Precondition: this value is null. The pointer is moved first, then free_payload sets other's tag
// to null, so other never remains a container kind holding a null pointer.
void value::take(value& other) noexcept {
  tag_ = other.tag_;
  switch (tag_) {
    case type::string: std::construct_at(&payload_.s, std::move(other.payload_.s)); break;
    case type::array: std::construct_at(&payload_.a, std::move(other.payload_.a)); break;
    case type::object: std::construct_at(&payload_.o, std::move(other.payload_.o)); break;
    case type::binary: std::construct_at(&payload_.x, std::move(other.payload_.x)); break;
    default: copy_scalar(other); break;
  }
  other.free_payload();
}

// Both assignments build the new content before dropping the old one, so the
// source may live inside this value's own tree.
value& value::operator=(const value& other) {
  // The temporary copies other before this value is freed, so v = v("k") reads the child before it
  // is destroyed.
  if (this != &other) *this = value(other);
  return *this;
}

value& value::operator=(value&& other) noexcept {
  if (this != &other) {
    // For v = std::move(v[0]), the element moves into taken first; freeing v then destroys the
    // array without losing the element.
    value taken(std::move(other));
    free_payload();
    take(taken);
  }
  return *this;
}

const value& value::null() {
  static const value shared;
  return shared;
}

// When the kind matches, content is kept: check_type(type::object) leaves an object's members, but
// on a string it drops the text.
void value::check_type(type kind) {
  if (tag_ == kind) return;
  free_payload();
  init(kind);
}

// The key is hashed once, and the hash is used for both the search and a possible insert.
value& value::operator()(std::string key) {
  check_type(type::object);
  obj_impl_t& object = *payload_.o;
  const size_t hash = obj_impl_t::hash_of(key);
  if (value* found = object.find(key, hash)) return *found;
  // insert may reallocate members, so references obtained earlier into this object can dangle
  // afterwards.
  return object.insert(std::move(key), hash);
}

const value& value::operator()(std::string_view key) const {
  if (tag_ != type::object) return null();
  const value* found = payload_.o->find(key, obj_impl_t::hash_of(key));
  return found ? *found : null();
}

bool value::has_key(std::string_view key) const {
  return tag_ == type::object && payload_.o->find(key, obj_impl_t::hash_of(key)) != nullptr;
}

const value::members_t& value::object() const {
  static const members_t empty;
  return tag_ == type::object ? payload_.o->members : empty;
}

value& value::operator[](size_t index) {
  check_type(type::array);
  array_t& elements = *payload_.a;
  // Index 3 on a one-element array resizes it to four elements, with nulls at 1 to 3, and returns
  // element 3. The growth also invalidates older element references.
  if (index >= elements.size()) elements.resize(index + 1);
  return elements[index];
}

const value& value::operator[](size_t index) const {
  // The tag is checked before the size, since payload_.a is alive only for arrays.
  if (tag_ != type::array || index >= payload_.a->size()) return null();
  return (*payload_.a)[index];
}

value& value::append(value&& element) {
  // Taken out first: the element may be one of this array's own.
  value taken(std::move(element));
  // If this is an object, check_type frees it here, but the element already sits in taken, so
  // v.append(std::move(v("k"))) keeps it.
  check_type(type::array);
  // The returned reference stays valid only until the array next grows.
  return payload_.a->emplace_back(std::move(taken));
}

const value::array_t& value::array() const {
  static const array_t empty;
  return tag_ == type::array ? *payload_.a : empty;
}

// Booleans read 0.0 here, even when true, as do strings and all other non-numeric kinds.
double value::as_double() const {
  switch (tag_) {
    case type::int32: return payload_.i;
    // An int64 beyond 2^53 in magnitude can lose low bits in this conversion.
    case type::int64: return static_cast<double>(payload_.l);
    case type::float64: return payload_.f;
    default: return 0.0;
  }
}

float value::as_float() const { return static_cast<float>(as_double()); }

int32_t value::as_int() const {
  switch (tag_) {
    case type::int32: return payload_.i;
    // For example, 2^32 + 5 reads as 5.
    case type::int64: return static_cast<int32_t>(payload_.l);
    case type::float64: return truncate<int32_t>(payload_.f);
    default: return 0;
  }
}

int64_t value::as_int64() const {
  switch (tag_) {
    case type::int32: return payload_.i;
    case type::int64: return payload_.l;
    case type::float64: return truncate<int64_t>(payload_.f);
    default: return 0;
  }
}

// Only a boolean true gives true; a nonzero number reads false.
bool value::as_bool() const { return tag_ == type::boolean && payload_.b; }

const std::string& value::as_string() const {
  static const std::string empty;
  // A static empty string keeps the returned reference valid when this is not a string.
  return tag_ == type::string ? *payload_.s : empty;
}

const value::binary_t& value::as_binary() const {
  static const binary_t empty;
  return tag_ == type::binary ? *payload_.x : empty;
}

value::binary_t& value::binary() {
  // Any other content is discarded, an object's members included.
  check_type(type::binary);
  return *payload_.x;
}

bool value::operator==(const value& other) const {
  // Kinds must match exactly, so int32 1 equals neither int64 1 nor double 1.0.
  if (tag_ != other.tag_) return false;
  switch (tag_) {
    case type::null: return true;
    case type::boolean: return payload_.b == other.payload_.b;
    case type::int32: return payload_.i == other.payload_.i;
    case type::int64: return payload_.l == other.payload_.l;
    case type::float64:
      // 0.0 and -0.0 differ, and two NaNs are equal only when their bit patterns match.
      return std::memcmp(&payload_.f, &other.payload_.f, sizeof(double)) == 0;
    case type::string: return *payload_.s == *other.payload_.s;
    case type::array: return *payload_.a == *other.payload_.a;
    // Member vectors are compared in order, so the same keys in another order make the objects
    // differ. Hashes and slots are not compared.
    case type::object: return payload_.o->members == other.payload_.o->members;
    case type::binary: return *payload_.x == *other.payload_.x;
  }
  return false;
}

// ---- object index

size_t value::obj_impl_t::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

// With no table, the hashes are scanned in order, and the text is compared only when a hash
// matches. With a table, probing starts at hash & mask and stops at a free slot.
ptrdiff_t value::obj_impl_t::position(std::string_view key, size_t hash) const {
  if (slots.empty()) {
    for (size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i] == hash && members[i].first == key) return static_cast<ptrdiff_t>(i);
    return -1;
  }
  // slots.size() is 32 or a doubling of it, so the mask wraps the probe. The table is never more
  // than half full, so a free slot always ends the search.
  const size_t mask = slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = slots[slot];
    if (entry == 0) return -1;
    // Entries hold position + 1 so that 0 can mark a free slot; member 0 is stored as 1.
    const size_t i = entry - 1;
    if (hashes[i] == hash && members[i].first == key) return static_cast<ptrdiff_t>(i);
  }
}

value* value::obj_impl_t::find(std::string_view key, size_t hash) {
  const ptrdiff_t i = position(key, hash);
  return i < 0 ? nullptr : &members[i].second;
}

const value* value::obj_impl_t::find(std::string_view key, size_t hash) const {
  const ptrdiff_t i = position(key, hash);
  return i < 0 ? nullptr : &members[i].second;
}

// members and hashes are appended in step, which keeps hashes[i] the hash of member i. The 9th
// member (9 > 8) builds 32 slots; the 17th (34 > 32) rebuilds to 64.
value& value::obj_impl_t::insert(std::string key, size_t hash) {
  const size_t position = members.size();
  members.emplace_back(std::move(key), value());
  hashes.push_back(hash);
  // The table stays at most half full so probes end quickly.
  if (!slots.empty() && members.size() * 2 <= slots.size())
    place(static_cast<uint32_t>(position));
  else if (members.size() > kIndexFrom)
    rebuild(std::max<size_t>(32, slots.size() * 2));
  // Until the next growth, this is a reference to the new member.
  return members.back().second;
}

void value::obj_impl_t::place(uint32_t position) {
  const size_t mask = slots.size() - 1;
  // The loop ends because place runs only while the table has free slots.
  size_t slot = hashes[position] & mask;
  while (slots[slot] != 0) slot = (slot + 1) & mask;
  slots[slot] = position + 1;
}

void value::obj_impl_t::rebuild(size_t slotCount) {
  // The slots are cleared and refilled from scratch, because under a new mask each position lands
  // in a different slot.
  slots.assign(slotCount, 0);
  for (size_t i = 0; i < members.size(); ++i) place(static_cast<uint32_t>(i));
}

}  // namespace kelvo::json
