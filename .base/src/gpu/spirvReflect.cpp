/*
 * Reads a SPIR-V module only as far as it needs to describe a shader's resources. reflectSpirv
 * walks the instructions twice. The first pass checks every word count and lets gather record
 * names, decorations, types, constants and execution modes into a Module keyed by id. The second
 * pass gives each OpVariable to addVariable, which turns resource variables into bindings, the
 * uniform block's members and the push constant size. findWorkGroupSize then settles the
 * work-group size, and malformed or unsupported input throws error_t.
 */
#include "gpu/spirvReflect.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/error.h"

namespace kelvo {

namespace {

// First word of every SPIR-V module; a module stored in the other byte order fails this check.
constexpr uint32_t kMagic = 0x07230203;
// Magic, version, generator, id bound and schema precede the first instruction.
constexpr size_t kHeaderWords = 5;

// Opcodes for the instructions this reader uses; all others are skipped.
enum Op : uint32_t {
  OpName = 5,
  OpEntryPoint = 15,
  OpExecutionMode = 16,
  OpCapability = 17,
  OpMemberName = 6,
  OpTypeInt = 21,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypeImage = 25,
  OpTypeSampledImage = 27,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpConstant = 43,
  OpConstantComposite = 44,
  OpSpecConstant = 50,
  OpSpecConstantComposite = 51,
  OpVariable = 59,
  OpDecorate = 71,
  OpMemberDecorate = 72,
  OpExecutionModeId = 331,
};

// The BuiltIn decoration and its WorkgroupSize value, and the LocalSize and LocalSizeId execution
// modes.
constexpr uint32_t kBuiltIn = 11;
constexpr uint32_t kBuiltInWorkgroupSize = 25;
constexpr uint32_t kModeLocalSize = 17;
constexpr uint32_t kModeLocalSizeId = 38;

enum Decoration : uint32_t {
  DecorationBlock = 2,
  DecorationBufferBlock = 3,
  DecorationBinding = 33,
  DecorationDescriptorSet = 34,
  DecorationOffset = 35,
};

enum StorageClass : uint32_t {
  StorageUniformConstant = 0,
  StorageUniform = 2,
  StoragePushConstant = 9,
  StorageStorageBuffer = 12,
};

enum class Kind { Scalar, Vector, Image, SampledImage, Struct, Pointer };

// One type instruction reduced to the fields reflection needs; which fields mean anything depends
// on kind, as noted per field.
struct Type {
  Kind kind = Kind::Scalar;
  uint32_t width = 0;       // scalar: bits
  uint32_t component = 0;   // vector: component type; pointer: pointee
  uint32_t count = 0;       // vector: components; pointer: storage class
  uint32_t sampled = 0;     // image: the Sampled operand
  std::vector<uint32_t> members;
};

// Everything the first pass gathers, keyed by id. Maps rather than arrays sized by
// the header's id bound: a corrupt bound must not decide how much memory is taken.
struct Module {
  std::unordered_map<uint32_t, std::string> names;
  std::map<uint64_t, std::string> memberNames;
  std::map<uint64_t, uint32_t> memberOffsets;
  std::unordered_set<uint32_t> bufferBlocks;
  std::unordered_map<uint32_t, uint32_t> sets;
  std::unordered_map<uint32_t, uint32_t> bindings;
  std::unordered_map<uint32_t, Type> types;
  std::unordered_map<uint32_t, uint32_t> constants;  // 32-bit scalar constants
  std::unordered_map<uint32_t, std::vector<uint32_t>> composites;
  uint32_t workGroupSizeId = 0;                       // the WorkgroupSize built-in
  uint32_t localSize[3] = {0, 0, 0};
  uint32_t localSizeIds[3] = {0, 0, 0};
};

// Packs a struct id and member index into one key, id in the high 32 bits and member in the low,
// so (7, 2) becomes 7 * 2^32 + 2 and no two pairs collide.
uint64_t memberKey(uint32_t id, uint32_t member) { return (uint64_t{id} << 32) | member; }

// A literal string: nul-terminated UTF-8 packed into words, little end first. A
// string missing its terminator ends with its instruction.
std::string readString(const uint32_t* words, size_t count) {
  std::string text;
  // "main" takes two words: four characters in the first, the terminator in the low byte of the
  // second.
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      if (c == '\0') return text;
      text.push_back(c);
    }
  }
  return text;
}

// Returns a pointer to the mapped value or null, so looking up an absent id never inserts an
// entry.
template <typename Map>
const typename Map::mapped_type* find(const Map& map, const typename Map::key_type& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void gather(Module& m, uint32_t op, const uint32_t* w, size_t n, SpirvReflection& out) {
  // w[0] is the instruction's first word; n its word count.
  switch (op) {
    case OpExecutionMode:
      // Operands: w[1] entry point, w[2] mode, w[3..5] the x, y and z sizes; the Id form carries
      // constant ids instead of literals.
      if (n >= 6 && w[2] == kModeLocalSize) std::copy(w + 3, w + 6, m.localSize);
      break;
    case OpExecutionModeId:
      if (n >= 6 && w[2] == kModeLocalSizeId) std::copy(w + 3, w + 6, m.localSizeIds);
      break;
    case OpConstant:
    case OpSpecConstant:
      // Only single-word values are kept (word count 4); 64-bit constants take 5 words and are
      // skipped.
      if (n == 4) m.constants[w[2]] = w[3];
      break;
    case OpConstantComposite:
    case OpSpecConstantComposite:
      // Components run from w[3] to the end of the instruction; an empty composite still records
      // its id.
      if (n >= 3) m.composites[w[2]] = std::vector<uint32_t>(w + 3, w + n);
      break;
    case OpCapability:
      if (n >= 2) out.capabilities.push_back(w[1]);
      break;
    case OpEntryPoint:
      // w[1] the execution model, w[2] the function id, the name from w[3].
      if (n >= 4) out.entryPoints.push_back({w[1], readString(w + 3, n - 3)});
      break;
    case OpName:
      if (n >= 3) m.names[w[1]] = readString(w + 2, n - 2);
      break;
    case OpMemberName:
      if (n >= 4) m.memberNames[memberKey(w[1], w[2])] = readString(w + 3, n - 3);
      break;
    case OpMemberDecorate:
      if (n >= 5 && w[3] == DecorationOffset) m.memberOffsets[memberKey(w[1], w[2])] = w[4];
      break;
    case OpDecorate:
      if (n < 3) break;
      // BufferBlock marks a struct that Uniform storage uses as a storage buffer; descriptorType
      // checks it.
      if (w[2] == DecorationBufferBlock) m.bufferBlocks.insert(w[1]);
      if (n >= 4 && w[2] == DecorationDescriptorSet) m.sets[w[1]] = w[3];
      if (n >= 4 && w[2] == DecorationBinding) m.bindings[w[1]] = w[3];
      // The id carrying the WorkgroupSize built-in is kept; its composite, when present, overrides
      // the execution modes.
      if (n >= 4 && w[2] == kBuiltIn && w[3] == kBuiltInWorkgroupSize) m.workGroupSizeId = w[1];
      break;
    case OpTypeInt:
    case OpTypeFloat:
      if (n >= 3) m.types[w[1]] = Type{Kind::Scalar, w[2], 0, 0, 0, {}};
      break;
    case OpTypeVector:
      if (n >= 4) m.types[w[1]] = Type{Kind::Vector, 0, w[2], w[3], 0, {}};
      break;
    case OpTypeImage:
      // The Sampled operand is w[7], so at least 9 words are needed; descriptorType reads 2 as a
      // storage image.
      if (n >= 9) m.types[w[1]] = Type{Kind::Image, 0, 0, 0, w[7], {}};
      break;
    case OpTypeSampledImage:
      if (n >= 3) m.types[w[1]] = Type{Kind::SampledImage, 0, w[2], 0, 0, {}};
      break;
    case OpTypeStruct:
      if (n >= 2) m.types[w[1]] = Type{Kind::Struct, 0, 0, 0, 0, std::vector<uint32_t>(w + 2, w + n)};
      break;
    case OpTypePointer:
      // OpTypePointer gives the storage class before the pointee, so they are stored swapped:
      // component takes w[3], count takes w[2].
      if (n >= 4) m.types[w[1]] = Type{Kind::Pointer, 0, w[3], w[2], 0, {}};
      break;
    default:
      break;
  }
}

// Bytes of a member: 4 for a 32-bit scalar, 4 x n for a vector of them, 0 for anything else.
uint64_t memberSize(const Module& m, uint32_t typeId) {
  const Type* type = find(m.types, typeId);
  if (!type) return 0;
  // Only 32-bit scalars count: a float or int is 4 bytes, a double or 16-bit value gives 0.
  if (type->kind == Kind::Scalar) return type->width == 32 ? 4 : 0;
  if (type->kind != Kind::Vector) return 0;
  const Type* component = find(m.types, type->component);
  if (!component || component->kind != Kind::Scalar || component->width != 32) return 0;
  // A three-component vector of 32-bit floats gives 12; the count is widened so a corrupt count
  // cannot overflow.
  return 4 * uint64_t{type->count};
}

uint32_t memberOffset(const Module& m, uint32_t structId, uint32_t member) {
  const uint32_t* offset = find(m.memberOffsets, memberKey(structId, member));
  // A member without an Offset decoration is placed at 0.
  return offset ? *offset : 0;
}

std::string nameOf(const Module& m, uint32_t id) {
  const std::string* name = find(m.names, id);
  return name ? *name : std::string();
}

// roundUp(13, 4) is 16; multiple must be nonzero.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

void addPushConstants(const Module& m, uint32_t pointee, SpirvReflection& out) {
  const Type* type = find(m.types, pointee);
  if (!type || type->kind != Kind::Struct) return;
  uint64_t size = 0;
  // The size is the end of the furthest member, not a sum, so gaps and out-of-order members still
  // give the right extent: a float at 0 and a vec4 at 16 give 32.
  for (uint32_t i = 0; i < type->members.size(); ++i) {
    size = std::max(size, memberOffset(m, pointee, i) + memberSize(m, type->members[i]));
  }
  size = roundUp(size, 4);
  if (size > std::numeric_limits<uint32_t>::max()) throw error_t("push constant block is too large");
  // Several push constant variables leave the size of the largest block.
  out.pushConstantSize = std::max(out.pushConstantSize, static_cast<uint32_t>(size));
}

void addUniformBlock(const Module& m, uint32_t pointee, uint32_t binding, SpirvReflection& out) {
  // A second uniform block throws. The binding is recorded before the type is checked, so a block
  // whose pointee is no struct keeps size 0.
  if (out.uniformBinding >= 0) throw error_t("shader has more than one uniform block");
  // Bindings past the int32 range are clamped, so -1 stays reserved for no block.
  out.uniformBinding = static_cast<int32_t>(std::min<uint32_t>(binding, std::numeric_limits<int32_t>::max()));
  const Type* type = find(m.types, pointee);
  if (!type || type->kind != Kind::Struct) return;
  uint64_t size = 0;
  for (uint32_t i = 0; i < type->members.size(); ++i) {
    const std::string* memberName = find(m.memberNames, memberKey(pointee, i));
    const std::string name = memberName ? *memberName : std::string();
    const uint64_t bytes = memberSize(m, type->members[i]);
    if (bytes == 0) throw error_t("uniform '%s' is not a float or vector", name.c_str());
    const uint32_t offset = memberOffset(m, pointee, i);
    // Each member fills at least its slot: 4 for a scalar, 8 for two components, 16 for three or
    // four. A float at 0 and a vec3 at 16 give max(4, 32) = 32, which rounding to 16 leaves at 32.
    const uint32_t slot = bytes <= 4 ? 4 : bytes <= 8 ? 8 : 16;
    size = std::max(size, uint64_t{offset} + slot);
    // A vector of more than four components is larger than its slot.
    size = std::max(size, uint64_t{offset} + bytes);
    // Records the byte count capped to 32 bits and the slot chosen above.
    out.uniforms.push_back({name, offset, static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu)), slot});
  }
  size = roundUp(size, 16);
  if (size > std::numeric_limits<uint32_t>::max()) throw error_t("uniform block is too large");
  out.uniformSize = static_cast<uint32_t>(size);
}

uint32_t descriptorType(const Module& m, uint32_t storage, uint32_t pointee, const std::string& name) {
  // Checked in order: StorageBuffer storage or a BufferBlock struct is a storage buffer, other
  // Uniform storage a uniform buffer, and UniformConstant is decided by the pointee type.
  if (storage == StorageStorageBuffer || m.bufferBlocks.count(pointee)) return kDescriptorStorageBuffer;
  if (storage == StorageUniform) return kDescriptorUniformBuffer;
  if (const Type* type = find(m.types, pointee)) {
    if (type->kind == Kind::Image) {
      // Sampled 2 means an image used without a sampler, a storage image; any other value gives a
      // sampled image.
      return type->sampled == 2 ? kDescriptorStorageImage : kDescriptorSampledImage;
    }
    if (type->kind == Kind::SampledImage) return kDescriptorCombinedImageSampler;
  }
  throw error_t("shader resource '%s' has an unsupported type", name.c_str());
}

void addVariable(const Module& m, const uint32_t* w, SpirvReflection& out) {
  const uint32_t typeId = w[1];
  const uint32_t id = w[2];
  const uint32_t storage = w[3];
  // Variables of every other storage class, such as inputs, outputs and function memory, are not
  // resources and are skipped.
  if (storage != StorageUniformConstant && storage != StorageUniform && storage != StoragePushConstant &&
      storage != StorageStorageBuffer) {
    return;
  }
  const Type* pointer = find(m.types, typeId);
  if (!pointer || pointer->kind != Kind::Pointer) throw error_t("shader variable is not a pointer");
  const uint32_t pointee = pointer->component;
  // Push constants are sized but take no descriptor binding.
  if (storage == StoragePushConstant) {
    addPushConstants(m, pointee, out);
    return;
  }
  // A variable without a DescriptorSet decoration counts as set 0.
  if (const uint32_t* set = find(m.sets, id); set && *set != 0) {
    throw error_t("shader descriptor set must be 0");
  }
  std::string name = nameOf(m, id);
  // An unnamed variable falls back to the name of its block struct.
  if (name.empty()) {
    const Type* type = find(m.types, pointee);
    if (type && type->kind == Kind::Struct) name = nameOf(m, pointee);
  }
  const uint32_t* binding = find(m.bindings, id);
  if (!binding) throw error_t("shader resource '%s' has no binding", name.c_str());
  const uint32_t type = descriptorType(m, storage, pointee, name);
  // Only the uniform buffer's members are reflected; other resources contribute just their binding
  // and type.
  if (type == kDescriptorUniformBuffer) addUniformBlock(m, pointee, *binding, out);
  out.resources.push_back({std::move(name), *binding, type});
}

void findWorkGroupSize(const Module& m, SpirvReflection& out) {
  // Precedence: a WorkgroupSize built-in composite, then LocalSizeId constants, then LocalSize
  // literals; a dimension none of them sets is 0.
  const std::vector<uint32_t>* builtIn = find(m.composites, m.workGroupSizeId);
  for (int i = 0; i < 3; ++i) {
    const uint32_t* value = nullptr;
    if (builtIn) {
      // A built-in composite with other than three components, or a component that is not a
      // recorded 32-bit constant, gives 0.
      if (builtIn->size() == 3) value = find(m.constants, (*builtIn)[i]);
    } else if (m.localSizeIds[i]) {
      value = find(m.constants, m.localSizeIds[i]);
    } else {
      value = &m.localSize[i];
    }
    out.workGroupSize[i] = value ? *value : 0;
  }
}

}  // namespace

SpirvReflection reflectSpirv(const uint32_t* words, size_t count) {
  if (!words || count < kHeaderWords || words[0] != kMagic) throw error_t("bad SPIR-V");
  Module module;
  SpirvReflection out;
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t wordCount = words[i] >> 16;
    // The word count sits in the high 16 bits and the opcode in the low 16. A zero count would
    // never advance and a count past the end would read beyond the buffer, so both throw.
    if (wordCount == 0 || wordCount > count - i) throw error_t("truncated SPIR-V");
    gather(module, words[i] & 0xFFFF, words + i, wordCount, out);
    i += wordCount;
  }
  // By the second pass every type and decoration is known, wherever it appears. The first pass has
  // already checked every word count, so this walk repeats no checks.
  for (size_t i = kHeaderWords; i < count;) {
    const uint32_t wordCount = words[i] >> 16;
    if ((words[i] & 0xFFFF) == OpVariable && wordCount >= 4) addVariable(module, words + i, out);
    i += wordCount;
  }
  // Runs last, once every constant and composite has been recorded.
  findWorkGroupSize(module, out);
  return out;
}

}  // namespace kelvo
