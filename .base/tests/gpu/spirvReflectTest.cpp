// SPIR-V reflection on modules assembled word by word (every form and failure the
// reader knows) and on a module glslc compiled.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/shader.h"
#include "gpu/spirvReflect.h"

namespace kelvo {
namespace {

using test::errorOf;

// SPIR-V enumerants the modules below use.
enum : uint32_t {
  // Opcodes, decorations and storage classes with the values the SPIR-V specification gives them.
  OpName = 5, OpMemberName = 6, OpEntryPoint = 15, OpExecutionMode = 16, OpCapability = 17, OpTypeInt = 21, OpTypeFloat = 22,
  OpTypeVector = 23, OpTypeImage = 25, OpTypeSampledImage = 27, OpTypeStruct = 30, OpTypePointer = 32,
  OpConstant = 43, OpConstantComposite = 44, OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72,
  OpExecutionModeId = 331,
  Block = 2, BufferBlock = 3, Binding = 33, DescriptorSet = 34, Offset = 35,
  UniformConstant = 0, Input = 1, Uniform = 2, Output = 3, Workgroup = 4, PushConstant = 9, StorageBuffer = 12,
};

// Type ids every module gets from `types()`.
enum : uint32_t {
  // Ids 1 to 9 are declared by types(); the tests put structs in the 20s and variables and
  // constants from 30 to 53, and variable() adds 100 for pointer ids, so these ranges don't meet.
  tFloat = 1, tVec2, tVec3, tVec4, tInt, tStorageImage, tSampledImage, tCombined, tDouble,
};

// Packs s little-endian, four bytes to a word as SPIR-V literal strings are; (size + 4) / 4 always
// leaves room for a zero terminator, so "main" takes two words and the second is all zero.
std::vector<uint32_t> text(const std::string& s) {
  std::vector<uint32_t> words((s.size() + 4) / 4, 0);
  for (size_t i = 0; i < s.size(); ++i) words[i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
  return words;
}

std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Module {
public:
  // The header is the SPIR-V magic number, the version word, generator 0, an id bound of 1000
  // (above every id these modules use) and schema 0.
  Module() : words_{0x07230203, 0x00010500, 0, 1000, 0} {}

  Module& op(uint32_t code, const std::vector<uint32_t>& operands) {
    // The first word holds the word count, counting itself, in its high 16 bits: OpDecorate with
    // three operands is 4 << 16 | 71.
    words_.push_back(uint32_t(operands.size() + 1) << 16 | code);
    words_.insert(words_.end(), operands.begin(), operands.end());
    return *this;
  }
  Module& name(uint32_t id, const std::string& s) { return op(OpName, join({id}, text(s))); }
  Module& memberName(uint32_t id, uint32_t member, const std::string& s) {
    return op(OpMemberName, join({id, member}, text(s)));
  }
  Module& types() {
    op(OpTypeFloat, {tFloat, 32}).op(OpTypeVector, {tVec2, tFloat, 2}).op(OpTypeVector, {tVec3, tFloat, 3});
    op(OpTypeVector, {tVec4, tFloat, 4}).op(OpTypeInt, {tInt, 32, 1}).op(OpTypeFloat, {tDouble, 64});
    // Image operands: sampled type, dim 2D, depth, arrayed, multisampled, sampled, format.
    op(OpTypeImage, {tStorageImage, tFloat, 1, 0, 0, 0, 2, 1});
    op(OpTypeImage, {tSampledImage, tFloat, 1, 0, 0, 0, 1, 0});
    return op(OpTypeSampledImage, {tCombined, tSampledImage});
  }
  // A struct with the given members at the given offsets, named and decorated.
  Module& structType(uint32_t id, const std::string& s, const std::vector<uint32_t>& members,
                     const std::vector<uint32_t>& offsets, uint32_t decoration = Block) {
    // The default Block gives a uniform block in Uniform storage; DescriptorTypes passes
    // BufferBlock for a storage buffer declared in Uniform storage.
    op(OpTypeStruct, join({id}, members)).name(id, s).op(OpDecorate, {id, decoration});
    for (uint32_t i = 0; i < offsets.size(); ++i) {
      // Members are named m0, m1 and so on; a member beyond the end of offsets gets neither an
      // Offset nor a name.
      op(OpMemberDecorate, {id, i, Offset, offsets[i]}).memberName(id, i, "m" + std::to_string(i));
    }
    return *this;
  }
  // A variable `id` of a pointer (id + 100) to `pointee`; binding and set when >= 0.
  Module& variable(uint32_t id, uint32_t storage, uint32_t pointee, const std::string& s, int binding,
                   int set = -1) {
    // OpVariable operands are the pointer type, the result id and the storage class.
    op(OpTypePointer, {id + 100, storage, pointee}).op(OpVariable, {id + 100, id, storage});
    if (!s.empty()) name(id, s);
    // A negative binding or set leaves that decoration out, which the no-binding failure cases
    // rely on.
    if (binding >= 0) op(OpDecorate, {id, Binding, uint32_t(binding)});
    if (set >= 0) op(OpDecorate, {id, DescriptorSet, uint32_t(set)});
    return *this;
  }
  SpirvReflection reflect() const { return reflectSpirv(words_.data(), words_.size()); }
  // Mutable so Failures can cut or rewrite the raw words.
  std::vector<uint32_t>& words() { return words_; }

private:
  std::vector<uint32_t> words_;
};

TEST(SpirvReflect, UniformBlockLayout) {
  Module m;
  // The members are a float, a vec2 and a vec3 at offsets 0, 8 and 16; the variable has binding 3
  // and no name.
  m.types().structType(20, "Params", {tFloat, tVec2, tVec3}, {0, 8, 16}).variable(30, Uniform, 20, "", 3);
  const SpirvReflection r = m.reflect();
  ASSERT_EQ(r.uniforms.size(), 3u);
  // A vec3 is 12 bytes but takes a 16-byte slot, while the float and the vec2 fill slots of their
  // own size.
  const uint32_t want[3][3] = {{0, 4, 4}, {8, 8, 8}, {16, 12, 16}};  // offset, size, slot
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.uniforms[i].name, "m" + std::to_string(i));
    EXPECT_EQ(r.uniforms[i].offset, want[i][0]);
    EXPECT_EQ(r.uniforms[i].size, want[i][1]);
    EXPECT_EQ(r.uniforms[i].slot, want[i][2]);
  }
  // The last member ends at 16 + 12 = 28, which rounds up to 32.
  EXPECT_EQ(r.uniformSize, 32u);
  EXPECT_EQ(r.uniformBinding, 3);
  // An unnamed block variable takes its struct's name.
  ASSERT_EQ(r.resources.size(), 1u);
  EXPECT_EQ(r.resources[0].name, "Params");
  EXPECT_EQ(r.resources[0].descriptorType, kDescriptorUniformBuffer);

  // Sizes round up to 16; a member without an Offset sits at 0; an int is a scalar.
  Module n;
  // The int member has no Offset and lands at 0; the vec4 at 20 ends at 36, which rounds up to 48.
  n.types().op(OpTypeStruct, {20, tInt, tVec4}).op(OpMemberDecorate, {20, 1, Offset, 20});
  n.variable(30, Uniform, 20, "block", 0);
  const SpirvReflection s = n.reflect();
  ASSERT_EQ(s.uniforms.size(), 2u);
  EXPECT_EQ(s.uniforms[0].offset, 0u);
  EXPECT_EQ(s.uniforms[0].size, 4u);
  EXPECT_EQ(s.uniforms[1].offset, 20u);
  EXPECT_EQ(s.uniformSize, 48u);
  EXPECT_EQ(s.resources[0].name, "block");
}

TEST(SpirvReflect, DescriptorTypes) {
  Module m;
  // Data is a Block in StorageBuffer storage and Old is a BufferBlock in Uniform storage; both
  // reflect as storage buffers.
  m.types().structType(20, "Data", {tFloat}, {0}).structType(21, "Old", {tFloat}, {0}, BufferBlock);
  m.structType(22, "Params", {tVec4}, {0});
  m.variable(30, UniformConstant, tCombined, "filtered", 0);
  m.variable(31, UniformConstant, tSampledImage, "plain", 1);
  m.variable(32, UniformConstant, tStorageImage, "stored", 2, 0);
  m.variable(33, StorageBuffer, 20, "data", 3);
  // This variable has no name, so the resource takes the struct's name, Old.
  m.variable(34, Uniform, 21, "", 4);
  m.variable(35, Uniform, 22, "params", 5);
  const SpirvReflection r = m.reflect();
  const std::vector<std::pair<std::string, uint32_t>> want = {
      {"filtered", kDescriptorCombinedImageSampler}, {"plain", kDescriptorSampledImage},
      {"stored", kDescriptorStorageImage},           {"data", kDescriptorStorageBuffer},
      {"Old", kDescriptorStorageBuffer},             {"params", kDescriptorUniformBuffer}};
  ASSERT_EQ(r.resources.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.resources[i].name, want[i].first);
    // The bindings were given as 0 to 5 in declaration order, so each resource's binding equals
    // its index.
    EXPECT_EQ(r.resources[i].binding, i);
    EXPECT_EQ(r.resources[i].descriptorType, want[i].second) << want[i].first;
  }
  // Only params is a uniform block: one vec4 of 16 bytes at binding 5.
  EXPECT_EQ(r.uniformBinding, 5);
  EXPECT_EQ(r.uniformSize, 16u);
}

TEST(SpirvReflect, PushConstantsAndIgnoredVariables) {
  Module m;
  m.types().structType(20, "Push", {tVec4, tVec2}, {0, 16}).structType(21, "More", {tVec3}, {0});
  m.structType(22, "Odd", {tFloat}, {2});
  // Two push-constant blocks: Push ends at 16 + 8 = 24 and More at 12, and the reported size is
  // 24.
  m.variable(30, PushConstant, 20, "push", -1).variable(31, PushConstant, 21, "more", -1);
  // Neither bound nor reflected: shader inputs, outputs and workgroup memory.
  m.variable(32, Input, tVec4, "in", -1).variable(33, Output, tVec4, "out", -1);
  // Workgroup memory, like the inputs and outputs, gets no descriptor.
  m.variable(34, Workgroup, tFloat, "shared", -1);
  const SpirvReflection r = m.reflect();
  EXPECT_EQ(r.pushConstantSize, 24u);
  EXPECT_TRUE(r.resources.empty());
  EXPECT_EQ(r.uniformBinding, -1);

  Module odd;
  odd.types().structType(22, "Odd", {tFloat}, {2}).variable(30, PushConstant, 22, "push", -1);
  EXPECT_EQ(odd.reflect().pushConstantSize, 8u);  // 6 bytes, rounded to 4
  Module scalar;
  scalar.types().variable(30, PushConstant, tVec4, "push", -1);
  EXPECT_EQ(scalar.reflect().pushConstantSize, 0u);  // not a struct
}

TEST(SpirvReflect, ShortInstructionsAndStrings) {
  Module m;
  m.types();
  // Too few operands for their form: skipped, not fatal.
  m.op(OpName, {40}).op(OpDecorate, {40}).op(OpTypeVector, {41, tFloat}).op(OpEntryPoint, {5, 1});
  // An OpCapability with no operand is skipped too, so the list ends up holding only the
  // capability added below.
  m.op(OpCapability, {});
  // A name without its terminator ends with its instruction.
  m.op(OpTypePointer, {140, UniformConstant, tStorageImage}).op(OpVariable, {140, 40, UniformConstant});
  // The name's single word has no zero byte, so the name runs to the end of the instruction and
  // gives the four characters checked below.
  m.op(OpName, {40, 0x67616D69u}).op(OpDecorate, {40, Binding, 7});
  // An entry point with execution model 5, function 99 and the name main, after a capability that
  // has its operand.
  m.op(OpCapability, {1}).op(OpEntryPoint, join({5, 99}, text("main")));
  const SpirvReflection r = m.reflect();
  ASSERT_EQ(r.resources.size(), 1u);
  EXPECT_EQ(r.resources[0].name, "imag");
  EXPECT_EQ(r.resources[0].binding, 7u);
  EXPECT_EQ(r.capabilities, std::vector<uint32_t>{1});
  ASSERT_EQ(r.entryPoints.size(), 1u);
  EXPECT_EQ(r.entryPoints[0].executionModel, 5u);
  EXPECT_EQ(r.entryPoints[0].name, "main");
}

TEST(SpirvReflect, WorkGroupSize) {
  Module local;
  // OpExecutionMode for function 99 with mode 17, LocalSize, followed by its x, y and z.
  local.types().op(OpExecutionMode, {99, 17, 16, 8, 1});
  const SpirvReflection a = local.reflect();
  EXPECT_EQ(std::vector<uint32_t>(a.workGroupSize, a.workGroupSize + 3), (std::vector<uint32_t>{16, 8, 1}));

  // The WorkgroupSize built-in wins over the execution mode; LocalSizeId names constants.
  Module builtIn;
  builtIn.types().op(OpExecutionMode, {99, 17, 16, 8, 1});
  // OpConstant operands are the result type, the id and the value, so ids 50, 51 and 52 hold 32, 4
  // and 2.
  builtIn.op(OpConstant, {tInt, 50, 32}).op(OpConstant, {tInt, 51, 4}).op(OpConstant, {tInt, 52, 2});
  // Composite 53 of those three, decorated BuiltIn (11) WorkgroupSize (25), replaces the 16x8x1
  // from the mode.
  builtIn.op(OpConstantComposite, {tVec3, 53, 50, 51, 52}).op(OpDecorate, {53, 11, 25});
  const SpirvReflection b = builtIn.reflect();
  EXPECT_EQ(std::vector<uint32_t>(b.workGroupSize, b.workGroupSize + 3), (std::vector<uint32_t>{32, 4, 2}));
  Module ids;
  // Mode 38, LocalSizeId, names constant 50 (value 7) for all three dimensions.
  ids.types().op(OpConstant, {tInt, 50, 7}).op(OpExecutionModeId, {99, 38, 50, 50, 50});
  const SpirvReflection c = ids.reflect();
  EXPECT_EQ(std::vector<uint32_t>(c.workGroupSize, c.workGroupSize + 3), (std::vector<uint32_t>{7, 7, 7}));
}

TEST(SpirvReflect, Failures) {
  struct Case {
    const char* what;
    std::function<void(Module&)> build;
    const char* message;
  };
  // Four words is less than the header; the magic is byte-swapped; a bare OpName word has a count
  // of 0; a variable typed tFloat, or typed with the undeclared id 77, is not a pointer; a double
  // member and a struct member are both refused.
  const std::vector<Case> cases = {
      {"four words", [](Module& m) { m.words().resize(4); }, "bad SPIR-V"},
      {"wrong magic", [](Module& m) { m.words()[0] = 0x03022307; }, "bad SPIR-V"},
      {"word count 0", [](Module& m) { m.words().push_back(OpName); }, "truncated SPIR-V"},
      {"past the end",
       [](Module& m) {
         // A word count of 9 with only one operand after it runs past the end.
         m.words().push_back((9u << 16) | OpName);
         m.words().push_back(1);
       },
       "truncated SPIR-V"},
      {"cut instruction",
       [](Module& m) {
         m.name(7, "a long name of many words");
         // Dropping the last word leaves the OpName claiming one more word than remains.
         m.words().pop_back();
       },
       "truncated SPIR-V"},
      {"not a pointer", [](Module& m) { m.op(OpVariable, {tFloat, 40, UniformConstant}); },
       "shader variable is not a pointer"},
      {"missing pointer type", [](Module& m) { m.op(OpVariable, {77, 40, Uniform}); },
       "shader variable is not a pointer"},
      {"set 1", [](Module& m) { m.variable(40, UniformConstant, tStorageImage, "img", 0, 1); },
       "shader descriptor set must be 0"},
      {"no binding", [](Module& m) { m.variable(40, UniformConstant, tStorageImage, "img", -1); },
       "shader resource 'img' has no binding"},
      {"no binding, no name", [](Module& m) { m.variable(40, UniformConstant, tStorageImage, "", -1); },
       "shader resource '' has no binding"},
      {"a float resource", [](Module& m) { m.variable(40, UniformConstant, tFloat, "f", 0); },
       "shader resource 'f' has an unsupported type"},
      {"two uniform blocks",
       [](Module& m) {
         m.structType(20, "A", {tFloat}, {0}).structType(21, "B", {tFloat}, {0});
         // Both are Block structs in Uniform storage, at bindings 0 and 1.
         m.variable(40, Uniform, 20, "a", 0).variable(41, Uniform, 21, "b", 1);
       },
       "shader has more than one uniform block"},
      {"a double member",
       [](Module& m) { m.structType(20, "P", {tFloat, tDouble}, {0, 8}).variable(40, Uniform, 20, "p", 0); },
       "uniform 'm1' is not a float or vector"},
      {"a struct member",
       [](Module& m) {
         m.structType(20, "Inner", {tFloat}, {0}).structType(21, "P", {20}, {0}).variable(40, Uniform, 21, "p", 0);
       },
       "uniform 'm0' is not a float or vector"},
      {"a block past 4 GB",
       [](Module& m) {
         // Offset 0xFFFFFFF8 plus the vec4's 16 bytes passes 2^32, so the block's size no longer
         // fits in 32 bits.
         m.structType(20, "P", {tVec4}, {0xFFFFFFF8u}).variable(40, Uniform, 20, "p", 0);
       },
       "uniform block is too large"},
  };
  // Each case gets a fresh module with the shared types, so damage from one case doesn't carry
  // into the next.
  for (const Case& c : cases) {
    Module m;
    m.types();
    c.build(m);
    // Here the whole message must match, not just a prefix.
    EXPECT_EQ(errorOf([&] { m.reflect(); }), c.message) << c.what;
  }
  // A null pointer with zero words is reported like any module too short for its header.
  EXPECT_EQ(errorOf([] { reflectSpirv(nullptr, 0); }), "bad SPIR-V");
}

TEST(SpirvReflect, CompiledModule) {
  // The same compiled resource the shader tests bind on the device, reflected here without one.
  const std::vector<uint32_t> words = Shader::spirv("testReflect");
  const SpirvReflection r = reflectSpirv(words.data(), words.size());
  struct Want {
    const char* name;
    uint32_t binding, type;
  };
  const Want resources[] = {{"filtered", 0, kDescriptorCombinedImageSampler},
                            {"plain", 1, kDescriptorSampledImage},
                            {"stored", 2, kDescriptorStorageImage},
                            {"Params", 3, kDescriptorUniformBuffer},
                            {"result", 4, kDescriptorStorageBuffer}};
  ASSERT_EQ(r.resources.size(), 5u);
  // Resources are matched by name, so the test doesn't depend on the order in which the compiler
  // emits them.
  for (const Want& want : resources) {
    bool found = false;
    for (const SpirvResource& resource : r.resources) {
      if (resource.name != want.name) continue;
      found = true;
      EXPECT_EQ(resource.binding, want.binding) << want.name;
      EXPECT_EQ(resource.descriptorType, want.type) << want.name;
    }
    EXPECT_TRUE(found) << want.name;
  }
  // Name, offset, size and slot for each member in block order; tint's 12 bytes take a 16-byte
  // slot, and count at 28 fills the gap before color at 32.
  const SpirvUniform uniforms[] = {
      {"gain", 0, 4, 4}, {"shift", 8, 8, 8}, {"tint", 16, 12, 16}, {"count", 28, 4, 4}, {"color", 32, 16, 16}};
  ASSERT_EQ(r.uniforms.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.uniforms[i].name, uniforms[i].name);
    EXPECT_EQ(r.uniforms[i].offset, uniforms[i].offset) << uniforms[i].name;
    EXPECT_EQ(r.uniforms[i].size, uniforms[i].size) << uniforms[i].name;
    EXPECT_EQ(r.uniforms[i].slot, uniforms[i].slot) << uniforms[i].name;
  }
  // color ends at 32 + 16 = 48.
  EXPECT_EQ(r.uniformSize, 48u);
  EXPECT_EQ(r.uniformBinding, 3);
  EXPECT_EQ(r.pushConstantSize, 0u);
  // One capability, one entry point named main, and a 16x16x1 work group from the compiled source.
  EXPECT_EQ(r.capabilities, std::vector<uint32_t>{1});
  ASSERT_EQ(r.entryPoints.size(), 1u);
  EXPECT_EQ(r.entryPoints[0].name, "main");
  EXPECT_EQ(std::vector<uint32_t>(r.workGroupSize, r.workGroupSize + 3), (std::vector<uint32_t>{16, 16, 1}));
}

}  // namespace
}  // namespace kelvo
