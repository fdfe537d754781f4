/*
 * Walks an ONNX model's protocol buffer bytes by hand and reports the first tensor that keeps its
 * data outside the model. Walker::walk reads each key varint and skips fixed-width fields. It
 * descends only into the length-delimited fields that kNestedFields lists as leading towards a
 * tensor, with a depth limit. Each external_data entry's key and value are left in two members of
 * the walker, which the parent message reads right after the child's walk returns. Every malformed
 * byte sequence ends in damaged(), which throws.
 */
#include "graxpert/onnxExternalData.h"

#include <string_view>

#include "common/error.h"

namespace kelvo {

namespace {

// The messages of the ONNX schema that can lead to a tensor.
enum class Message { kModel, kTrainingInfo, kFunction, kGraph, kNode, kAttribute, kSparseTensor, kTensor, kEntry };

// One edge of the message graph: field `number` of message `in` holds a message of kind `holds`.
struct NestedField {
  Message in;
  uint32_t number;
  Message holds;
};

// Field numbers as onnx.proto gives them.
constexpr NestedField kNestedFields[] = {
    {Message::kModel, 7, Message::kGraph},          // graph
    {Message::kModel, 20, Message::kTrainingInfo},  // training_info
    {Message::kModel, 25, Message::kFunction},      // functions
    {Message::kTrainingInfo, 1, Message::kGraph},   // initialization
    {Message::kTrainingInfo, 2, Message::kGraph},   // algorithm
    {Message::kFunction, 7, Message::kNode},        // node
    {Message::kFunction, 11, Message::kAttribute},  // attribute_proto
    {Message::kGraph, 1, Message::kNode},           // node
    {Message::kGraph, 5, Message::kTensor},         // initializer
    {Message::kGraph, 15, Message::kSparseTensor},  // sparse_initializer
    {Message::kNode, 5, Message::kAttribute},       // attribute
    {Message::kAttribute, 5, Message::kTensor},     // t
    {Message::kAttribute, 6, Message::kGraph},      // g
    {Message::kAttribute, 10, Message::kTensor},    // tensors
    {Message::kAttribute, 11, Message::kGraph},     // graphs
    {Message::kAttribute, 22, Message::kSparseTensor},  // sparse_tensor
    {Message::kAttribute, 23, Message::kSparseTensor},  // sparse_tensors
    {Message::kSparseTensor, 1, Message::kTensor},      // values
    {Message::kSparseTensor, 2, Message::kTensor},      // indices
    {Message::kTensor, 13, Message::kEntry},            // external_data
};
constexpr uint32_t kDataLocationField = 14;  // TensorProto.data_location; 1 is EXTERNAL
constexpr uint32_t kEntryKeyField = 1, kEntryValueField = 2;
// Subgraphs in attributes nest; real models stay far below this.
constexpr int kMaxDepth = 64;

[[noreturn]] void damaged() { throw error_t("ONNX model is damaged"); }

class Walker {
public:
  std::optional<std::string> found;

  // depth is 0 for the model itself and grows by one per nested message, so a chain of 65 nested
  // subgraphs throws.
  void walk(std::string_view bytes, Message message, int depth) {
    if (depth > kMaxDepth) damaged();
    // A tensor counts as external either through a nonzero data_location or through any
    // external_data entry it holds.
    bool external = false;
    std::string location;
    while (!bytes.empty() && !found) {
      const uint64_t key = varint(bytes);
      const uint32_t number = static_cast<uint32_t>(key >> 3);
      // A field number that does not fit 32 bits, or is 0, cannot occur in a valid message.
      if (key >> 3 > UINT32_MAX || number == 0) damaged();
      switch (key & 7) {
        case 0: {
          const uint64_t value = varint(bytes);
          // Only a varint data_location inside a tensor matters; any nonzero value marks the
          // tensor external.
          if (message == Message::kTensor && number == kDataLocationField && value != 0) external = true;
          break;
        }
        case 1: skip(bytes, 8); break;
        case 5: skip(bytes, 4); break;
        case 2: {
          const uint64_t length = varint(bytes);
          // The length is checked against the bytes left before it is cut out, so substr and
          // remove_prefix never run past the end.
          if (length > bytes.size()) damaged();
          const std::string_view field = bytes.substr(0, length);
          bytes.remove_prefix(length);
          if (message == Message::kEntry) {
            if (number == kEntryKeyField) entryKey_ = field;
            if (number == kEntryValueField) entryValue_ = field;
          } else if (const Message* holds = nested(message, number)) {
            // Cleared before each nested walk, so an entry without a "location" key does not
            // inherit the previous entry's value. The views point into the caller's buffer and
            // stay valid for the whole walk.
            entryKey_ = entryValue_ = {};
            walk(field, *holds, depth + 1);
            if (*holds == Message::kEntry) {
              external = true;
              // When several entries name a location, the last one read wins.
              if (entryKey_ == "location") location = entryValue_;
            }
          }
          break;
        }
        default: damaged();  // groups (3, 4) and the unused wire types
      }
    }
    // Once found is set, every enclosing loop stops, so the first external tensor in byte order is
    // the one reported.
    if (external && !found) found = location.empty() ? "?" : location;
  }

private:
  std::string_view entryKey_, entryValue_;

  static const Message* nested(Message in, uint32_t number) {
    for (const NestedField& field : kNestedFields)
      if (field.in == in && field.number == number) return &field.holds;
    return nullptr;
  }

  // Base-128 little-endian: each byte gives its low 7 bits, and a clear high bit ends the number.
  // Ten continuation bytes in a row, or running out of bytes, throws.
  static uint64_t varint(std::string_view& bytes) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (bytes.empty()) damaged();
      const uint8_t byte = static_cast<uint8_t>(bytes.front());
      bytes.remove_prefix(1);
      value |= uint64_t(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    damaged();
  }

  static void skip(std::string_view& bytes, size_t count) {
    if (bytes.size() < count) damaged();
    bytes.remove_prefix(count);
  }
};

}  // namespace

// data must hold size bytes. The walker only views them and never copies them.
std::optional<std::string> onnxExternalData(const uint8_t* data, size_t size) {
  Walker walker;
  walker.walk(std::string_view(reinterpret_cast<const char*>(data), size), Message::kModel, 0);
  return walker.found;
}

}  // namespace kelvo
