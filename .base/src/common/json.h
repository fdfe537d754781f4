#pragma once
// json::value: the one document type (settings, graph documents, projects, caches),
// written as JSON text (jsonTextWriter.cpp, jsonTextReader.cpp) or BSON (bson*.cpp).
// A value is an 8-byte payload plus a one-byte tag; strings, arrays, objects and
// binaries are heap objects owned through the payload. Lookups are forgiving: a
// missing member or element is the shared null value and a scalar of the wrong kind
// reads as 0, false or "". No lock: one thread changes a tree at a time; const
// lookups may run on any number of threads.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::json {

// The kind of a value; the character is also the tag stored in the value.
enum class type : char {
  null = ' ',
  boolean = 'b',
  int32 = 'i',
  int64 = 'l',
  float64 = 'f',
  string = 's',
  array = 'a',
  object = 'o',
  binary = 'x',
};

// "null", "boolean", "int32", "int64", "double", "string", "array", "object",
// "binary"; "<unknown>" for any other tag.
const char* type_string(type kind);

// Layout of the JSON text writer.
struct serialize_options {
  bool pretty = true;              // newlines and indentation
  bool inline_containers = false;  // a member's non-empty container opens on the key's line
  bool escape = true;              // write non-ASCII characters as \u escapes
  std::string indent = "  ";
  int32_t max_decimals = 9;        // of doubles

  // Shared defaults with 2 decimals.
  static const serialize_options& global();
};

// Readers refuse documents with containers nested deeper than this.
inline constexpr size_t max_depth = 512;

class value {
public:
  using array_t = std::vector<value>;
  using member_t = std::pair<std::string, value>;
  using members_t = std::vector<member_t>;
  using binary_t = std::vector<uint8_t>;
  struct obj_impl_t;
  class bson_reader;
  class bson_writer;

  value() = default;
  // A string, array, object or binary starts empty; a scalar kind reads as zero.
  explicit value(type kind);
  value(bool flag);
  value(int32_t number);
  value(int64_t number);
  value(double number);
  value(const char* text);  // null gives ""
  value(const std::string& text);
  value(std::string&& text);
  // An array of copies of the listed values. Beware: value{x} is a one-element array.
  value(std::initializer_list<value> elements);

  ~value();
  value(const value& other);
  value(value&& other) noexcept;
  value& operator=(const value& other);
  value& operator=(value&& other) noexcept;

  // The shared null value returned by failed lookups.
  static const value& null();

  type get_type() const { return tag_; }
  // Frees the payload and becomes an empty value of the kind when the kind differs.
  void check_type(type kind);

  // Objects. The inserting access makes this an object (discarding other content)
  // and appends a missing key as null; the const lookup never changes anything.
  // On a non-const value v("k") inserts: look up through a const reference.
  value& operator()(std::string key);
  const value& operator()(std::string_view key) const;
  bool has_key(std::string_view key) const;
  // Members in insertion order; the shared empty list when this is not an object.
  const members_t& object() const;

  // Arrays. The growing access makes this an array and pads it with nulls to
  // index + 1 elements; the const lookup gives null out of range.
  value& operator[](size_t index);
  const value& operator[](size_t index) const;
  // Moves the element onto the end (it is left null); returns the new last element.
  value& append(value&& element);
  // The elements; the shared empty vector when this is not an array.
  const array_t& array() const;

  // Scalars of the wrong kind read as 0, false or "". Doubles convert to integers
  // by truncation toward zero, saturating at the type's range, NaN reading 0.
  double as_double() const;
  float as_float() const;
  int32_t as_int() const;  // an int64 gives its low 32 bits
  int64_t as_int64() const;
  bool as_bool() const;
  const std::string& as_string() const;
  const binary_t& as_binary() const;
  // Makes this a binary value (discarding other content) and returns its bytes.
  binary_t& binary();

  // Same kinds and contents, object members in the same order; doubles compare by
  // bit pattern, so a tree equals its copy even when it holds NaN.
  bool operator==(const value& other) const;

  // JSON text. to_string's result lives in a per-thread buffer until the next call
  // on the thread. When escaping, well-formed UTF-8 becomes \u escapes and any other
  // byte is copied as it is, so whatever the reader took reads back unchanged and
  // writing never fails. The file writer replaces the file atomically
  // (ReplacingFile) and reports a failure with false, the old file left as it was. The readers reset the value, return false on failure with
  // "<message> at line <n>" in *error, and leave what was read so far.
  const char* to_string(const serialize_options& options = serialize_options()) const;
  bool to_json_file(const std::string& path,
                    const serialize_options& options = serialize_options()) const;
  bool from_string(const char* text, std::string* error = nullptr);
  bool from_json_file(const std::string& path, std::string* error = nullptr);

  // BSON. The value must be an object (std::runtime_error otherwise). Read with
  // bson_reader. The file is written as JSON text files are.
  std::vector<uint8_t> to_bytes() const;
  bool to_bson_file(const std::string& path) const;

private:
  class text_reader;
  class text_writer;

  // Sets up an empty value of the kind over a null one.
  void init(type kind);
  // Moves other's content into this null value and leaves other null.
  void take(value& other) noexcept;
  void copy_scalar(const value& other) noexcept;
  void free_payload() noexcept;

  // Exactly one member is alive, chosen by tag_; scalars need no destruction.
  union payload_t {
    payload_t() : l(0) {}
    ~payload_t() {}
    bool b;
    int32_t i;
    int64_t l;
    double f;
    std::unique_ptr<std::string> s;
    std::unique_ptr<array_t> a;
    std::unique_ptr<obj_impl_t> o;
    std::unique_ptr<binary_t> x;
  };

  payload_t payload_;
  type tag_ = type::null;
};

// Members in insertion order with a hash index over them. The index maps a key's
// standard string hash to the member's position; lookups also compare the key
// text, so keys with equal hashes stay apart. Small objects scan their hashes;
// from kIndexFrom members on an open-addressing table of positions is kept.
struct value::obj_impl_t {
  static size_t hash_of(std::string_view key);

  value* find(std::string_view key, size_t hash);
  const value* find(std::string_view key, size_t hash) const;
  // Appends a key the caller knows is absent.
  value& insert(std::string key, size_t hash);

  members_t members;
  std::vector<size_t> hashes;   // hashes[i] is the hash of members[i].first
  std::vector<uint32_t> slots;  // position + 1, 0 for a free slot; empty while small

private:
  static constexpr size_t kIndexFrom = 8;
  ptrdiff_t position(std::string_view key, size_t hash) const;
  void place(uint32_t position);
  void rebuild(size_t slotCount);
};

// Reads one BSON document into a value; strings are taken whole by their length
// word. Failures give false with the message in *error ("no data", "end of data
// reached", "unsupported bson type id: <n>", "invalid string length", "document
// nested too deeply", "failed to load file '<path>'") and leave what was read so
// far. Any thread.
class value::bson_reader {
public:
  static bool parse_data(const void* data, size_t length, value& target,
                         std::string* error = nullptr);
  // Reads the file into a per-thread buffer, reused across calls.
  static bool parse_file(const std::string& path, value& target, std::string* error = nullptr);

private:
  class cursor;
  static void read_document(cursor& in, value& target, size_t depth);
  static void read_element(cursor& in, uint8_t kind, value& target, size_t depth);
};

}  // namespace kelvo::json
