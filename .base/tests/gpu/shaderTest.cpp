// Shader on the device: every descriptor type bound by name and read back from the
// GPU, the binding failures, the graphics pair's reflection, and corrupt or truncated
// resources failing with clear messages (the validation layer never sees them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "errorOf.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpu/spirvValidate.h"
#include "gpuTestContext.h"
#include "offscreenFrame.h"

namespace kelvo {
namespace {

using test::errorOf;

// Records a barrier from compute-shader writes to host reads, so the values the shader stored in
// host-visible memory are visible when the CPU copies them out of mapped memory after the submit.
void hostReadBarrier(VkCommandBuffer commandBuffer) {
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
}

TEST(Shader, EveryDescriptorTypeIsBoundByName) {
  GpuContext& context = test::gpu();
  auto shader = Shader::create(context, "testReflect");
  EXPECT_FALSE(shader->graphics());
  EXPECT_EQ(shader->name(), "testReflect");
  // testReflect declares three images, one uniform block and one storage buffer, and its block has
  // five members.
  ASSERT_EQ(shader->bindings().size(), 5u);
  ASSERT_EQ(shader->uniforms().size(), 5u);
  // The uniform block is bound to the shader's own buffer at creation, zero-filled.
  const Shader::Binding* params = shader->findBinding("Params");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->buffer, shader->uniformBuffer().buffer());
  // 48 bytes, because the last member, a vec4 at offset 32, ends there.
  EXPECT_EQ(params->range, 48u);
  const std::vector<uint8_t> zeros(48, 0);
  EXPECT_EQ(std::memcmp(shader->uniformBuffer().mapped(), zeros.data(), 48), 0);

  Image image(context, 2, 1, VK_FORMAT_R32G32B32A32_SFLOAT);
  // Two pixels: the first is all 9, the second holds the values every image read must return, so a
  // read of pixel 0 shows up as 9s in the result.
  const float pixels[8] = {9, 9, 9, 9, 1.5f, -2.5f, 3.25f, 8};
  image.upload(pixels);
  // 32 floats, host-visible and coherent, so the results can be read through mapped() after the
  // submit without an explicit flush.
  GpuBuffer result = createGpuBuffer(context, 32 * sizeof(float), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // One view serves all three image bindings, and each binding is a different descriptor type.
  shader->image("filtered", image.view());
  shader->image("plain", image.view());
  shader->image("stored", image.view());
  shader->buffer("result", result.buffer());
  // Without an offset and size, the binding covers the whole buffer.
  EXPECT_EQ(shader->findBinding("result")->range, VK_WHOLE_SIZE);
  shader->uniform("gain", 0.5f);
  shader->uniform("shift", vec2{1, 2});
  shader->uniform("tint", vec3{3, 4, 5});
  shader->uniform("count", 42);
  shader->uniform("color", vec4{6, 7, 8, 9});
  // bind, dispatch and the barrier go into one command buffer; the memcpy below assumes the work
  // is finished when submit returns.
  context.submit([&](VkCommandBuffer cb) {
    shader->bind(cb);
    shader->dispatch(cb, 1, 1, 1);
    hostReadBarrier(cb);
  });
  std::vector<float> got(23);
  std::memcpy(got.data(), result.mapped(), got.size() * sizeof(float));
  // The first eleven floats echo the uniforms in block order (gain, shift, tint, count as 42.0,
  // color), then the second pixel follows once per image binding: 11 + 3 × 4 = 23.
  const std::vector<float> want = {0.5f, 1, 2, 3, 4, 5, 42, 6, 7, 8, 9, 1.5f, -2.5f, 3.25f, 8,
                                   1.5f, -2.5f, 3.25f, 8, 1.5f, -2.5f, 3.25f, 8};
  EXPECT_EQ(got, want);

  // A sub-range binds only those bytes.
  shader->buffer("result", result.buffer(), 0, 96);
  EXPECT_EQ(shader->findBinding("result")->range, 96u);
}

TEST(Shader, BindingFailures) {
  GpuContext& context = test::gpu();
  auto shader = Shader::create(context, "testReflect");
  Image image(context, 2, 1, VK_FORMAT_R32G32B32A32_SFLOAT);
  // The messages tell a name of the wrong kind apart from one that isn't declared; lookups are
  // case-sensitive, so Filtered is unknown.
  EXPECT_EQ(errorOf([&] { shader->buffer("filtered", VK_NULL_HANDLE); }),
            "shader testReflect: filtered is not a buffer");
  EXPECT_EQ(errorOf([&] { shader->buffer("values", VK_NULL_HANDLE); }), "shader testReflect: no buffer values");
  EXPECT_EQ(errorOf([&] { shader->image("result", image.view()); }),
            "shader testReflect: result is not an image");
  EXPECT_EQ(errorOf([&] { shader->image("Filtered", image.view()); }),
            "shader testReflect: no image Filtered");
  // Sizes must match exactly, so a vec4 is refused for the 12-byte vec3 tint even though tint
  // takes a 16-byte slot.
  EXPECT_EQ(errorOf([&] { shader->uniform("gain", vec2{}); }), "shader testReflect: uniform gain is 4 bytes");
  EXPECT_EQ(errorOf([&] { shader->uniform("tint", vec4{}); }), "shader testReflect: uniform tint is 12 bytes");
  EXPECT_EQ(errorOf([&] { shader->uniform("values", 1.0f); }), "shader testReflect: no uniform values");
  // Block members are reached only through uniform(); findBinding knows just the five descriptor
  // bindings.
  EXPECT_EQ(shader->findBinding("gain"), nullptr);  // members are uniforms, not bindings

  // Unset bindings fail when the set is written, before anything is recorded.
  GpuBatch batch = context.beginBatch();
  {
    // Binding checks run when bind writes the descriptor set, so bind is called inside a recording
    // batch, and the first unset binding is the one reported.
    GpuBatch::Recording scope(&batch);
    shader->image("filtered", image.view());
    shader->image("plain", image.view());
    shader->image("stored", image.view());
    EXPECT_EQ(errorOf([&] { shader->bind(batch.commandBuffer()); }), "shader testReflect: buffer result is not set");
    // Any buffer handle satisfies the check; here it is the shader's own uniform buffer.
    shader->buffer("result", shader->uniformBuffer().buffer());
    // A null view makes plain unset again, so the next bind fails on it.
    shader->image("plain", VK_NULL_HANDLE);
    EXPECT_EQ(errorOf([&] { shader->bind(batch.commandBuffer()); }), "shader testReflect: image plain is not set");
  }
  // The batch is discarded rather than submitted, since the failed binds left nothing to run.
  context.discard(batch);
}

TEST(Shader, GraphicsPairReflectsItsFragmentStage) {
  GpuContext& context = test::gpu();
  auto shader = Shader::create(context, "testRect");
  EXPECT_TRUE(shader->graphics());
  // 16 bytes for the vec4 plus 8 for the vec2.
  EXPECT_EQ(shader->pushConstantSize(), 24u);  // the vertex stage's vec4 and vec2
  ASSERT_EQ(shader->bindings().size(), 1u);
  // The fragment stage's uniform block is the only binding, and color is its only member.
  EXPECT_EQ(shader->bindings()[0].name, "Params");
  ASSERT_EQ(shader->uniforms().size(), 1u);
  EXPECT_EQ(shader->uniforms()[0].name, "color");
  // The pipeline is built on the first draw, for the context's render pass (headless
  // frames are drawn offscreen in it).
  EXPECT_EQ(shader->pipeline(), VK_NULL_HANDLE);
  // The callback ignores the width, height and third value; the draw puts a 10 by 10 rectangle on
  // a 100 by 100 target with a clip that covers it all.
  test::drawOffscreen(context, 100, 100, [&](VkCommandBuffer cb, uint32_t, uint32_t, uint32_t) {
    shader->draw(cb, vec4{0, 0, 10, 10}, vec2{100, 100}, vec4{0, 0, 100, 100});
  });
  EXPECT_NE(shader->pipeline(), VK_NULL_HANDLE);
  // The error comes from the shader's kind, so a null command buffer is enough to reach it.
  EXPECT_EQ(errorOf([&] { shader->bind(VK_NULL_HANDLE); }), "shader testRect is not a compute shader");
}

// A resource file of its own, removed afterwards; the name carries the process id
// because CTest runs each test in a process of its own, several at once.
class ScratchResource {
public:
  // Every case in CorruptAndTruncatedResources writes to this one name, one after another.
  ScratchResource() : name_("testCorrupt" + std::to_string(::getpid())) {}
  ~ScratchResource() { std::filesystem::remove(path()); }
  // Writes only the first bytes bytes of words, which may end mid-word or stop short of the words;
  // bytes must not exceed words.size() * 4.
  void write(const std::vector<uint32_t>& words, size_t bytes) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
  }
  const std::string& name() const { return name_; }

private:
  std::filesystem::path path() const { return executableDir() / "resources" / name_; }
  std::string name_;
};

// The word index of the first instruction with this opcode for which `match` holds.
size_t findInstruction(const std::vector<uint32_t>& words, uint32_t opcode,
                       const std::function<bool(const uint32_t*)>& match = nullptr) {
  // Starts after the five-word header and steps by each instruction's word count, which sits in
  // the high 16 bits; the opcode is the low 16. When nothing matches, it records a test failure
  // and returns 0.
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    if ((words[i] & 0xFFFF) == opcode && (!match || match(&words[i]))) return i;
  }
  ADD_FAILURE() << "no instruction " << opcode;
  return 0;
}

// The build validated every shader it compiled; its digests match the words loaded,
// and nothing else: any change, or the words under another name, is validated again.
TEST(Shader, OnlyTheBuildsOwnModulesSkipTheValidator) {
  const std::vector<uint32_t> gain = Shader::spirv("testGain");
  const std::vector<uint32_t> adjustments = Shader::spirv("adjustments");
  // Both modules the build made pass under their own names with their unchanged words.
  EXPECT_TRUE(validatedAtBuild("testGain", gain.data(), gain.size()));
  EXPECT_TRUE(validatedAtBuild("adjustments", adjustments.data(), adjustments.size()));
  // The name and the words both count: testGain's words under testScale's name fail, and so does
  // the right name with one word fewer.
  EXPECT_FALSE(validatedAtBuild("testScale", gain.data(), gain.size()));
  EXPECT_FALSE(validatedAtBuild("testGain", gain.data(), gain.size() - 1));
  std::vector<uint32_t> changed = gain;
  changed[2] ^= 1;  // the generator word
  EXPECT_FALSE(validatedAtBuild("testGain", changed.data(), changed.size()));
}

TEST(Shader, CorruptAndTruncatedResources) {
  // Opcodes, decorations and built-ins as the SPIR-V specification numbers them.
  constexpr uint32_t OpCapability = 17, OpEntryPoint = 15, OpDecorate = 71, OpFunctionEnd = 56;
  constexpr uint32_t OpConstant = 43, OpConstantComposite = 44;
  constexpr uint32_t Binding = 33, DescriptorSet = 34, BuiltIn = 11, WorkgroupSize = 25;
  const std::vector<uint32_t> good = Shader::spirv("testScale");
  ScratchResource scratch;
  const std::string name = scratch.name();
  // Matches an OpDecorate on its decoration and value: word 2 is the decoration and word 3 is its
  // first operand, and the length check keeps word 3 inside the instruction.
  auto decoration = [](uint32_t kind, uint32_t value) {
    return [=](const uint32_t* w) { return (w[0] >> 16) >= 4 && w[2] == kind && w[3] == value; };
  };
  struct Case {
    const char* what;
    std::function<size_t(std::vector<uint32_t>&)> corrupt;  // returns the byte size to write
    std::string message;                                   // a prefix
  };
  // Files of 0 bytes, 16 bytes (under the 20-byte header), 21 bytes or one byte short (not whole
  // words) fail before parsing. A bare 20-byte header parses but fails the validator, as does a
  // file cut just before OpFunctionEnd. OR-ing 0xFF into a count's high half makes it at least 255
  // words, which runs past the end. OR-ing 0xFFF0 into the opcode gives one the validator rejects.
  const std::vector<Case> cases = {
      {"empty", [](auto&) { return size_t{0}; }, "resource " + name + " is empty"},
      {"16 bytes", [](auto&) { return size_t{16}; }, "shader resource " + name + " is invalid"},
      {"21 bytes", [](auto&) { return size_t{21}; }, "shader resource " + name + " is invalid"},
      {"odd length", [](auto& w) { return w.size() * 4 - 1; }, "shader resource " + name + " is invalid"},
      {"wrong magic", [](auto& w) { w[0] = 0xDEADBEEF; return w.size() * 4; }, "bad SPIR-V"},
      {"byte-swapped", [](auto& w) { w[0] = __builtin_bswap32(w[0]); return w.size() * 4; }, "bad SPIR-V"},
      {"cut inside an instruction",
       [&](auto& w) { return (findInstruction(w, OpEntryPoint) + 2) * 4; }, "truncated SPIR-V"},
      {"word count 0", [&](auto& w) { w[findInstruction(w, OpDecorate)] &= 0xFFFF; return w.size() * 4; },
       "truncated SPIR-V"},
      {"word count past the end", [&](auto& w) { w[findInstruction(w, OpFunctionEnd)] |= 0x00FF0000; return w.size() * 4; },
       "truncated SPIR-V"},
      {"cut at an instruction", [&](auto& w) { return findInstruction(w, OpFunctionEnd) * 4; },
       "shader " + name + " is not valid SPIR-V: "},
      {"header only", [](auto&) { return size_t{20}; }, "shader " + name + " is not valid SPIR-V: "},
      {"unknown version", [](auto& w) { w[1] = 0x00FF0000; return w.size() * 4; },
       "shader " + name + " is not valid SPIR-V: "},
      {"id bound too small", [](auto& w) { w[3] = 2; return w.size() * 4; },
       "shader " + name + " is not valid SPIR-V: "},
      {"unknown opcode", [&](auto& w) { w[findInstruction(w, OpFunctionEnd)] |= 0xFFF0; return w.size() * 4; },
       "shader " + name + " is not valid SPIR-V: "},
      {"descriptor set 3",
       [&](auto& w) { w[findInstruction(w, OpDecorate, decoration(DescriptorSet, 0)) + 3] = 3; return w.size() * 4; },
       "shader descriptor set must be 0"},
      {"binding used twice",
       [&](auto& w) { w[findInstruction(w, OpDecorate, decoration(Binding, 2)) + 3] = 0; return w.size() * 4; },
       "shader " + name + ": binding 0 is declared twice"},
      {"capability needing a feature",
       [&](auto& w) { w[findInstruction(w, OpCapability) + 1] = 10; return w.size() * 4; },
       "shader " + name + " needs capability 10, which the device does not enable"},
      {"work group too large",
       [&](auto& w) {
         // The WorkgroupSize built-in's constant for z (1) becomes 1000.
         const uint32_t id = w[findInstruction(w, OpDecorate, decoration(BuiltIn, WorkgroupSize)) + 1];
         // OpConstantComposite words are the result type, the id, then x, y and z, so word 5 is
         // the id of the z constant.
         const uint32_t z = w[findInstruction(w, OpConstantComposite, [&](const uint32_t* i) { return i[2] == id; }) + 5];
         // OpConstant holds its value at word 3; setting it to 1000 makes the group 16x16x1000.
         w[findInstruction(w, OpConstant, [&](const uint32_t* i) { return i[2] == z; }) + 3] = 1000;
         return w.size() * 4;
       },
       "shader " + name + ": work group of 16x16x1000 exceeds the device limit"},
      {"entry point renamed",
       [&](auto& w) { w[findInstruction(w, OpEntryPoint) + 3] ^= 0x20; return w.size() * 4; },
       "shader " + name + " has no compute entry point main"},
  };
  // Every case starts from a fresh copy of testScale's words and rewrites the same scratch file.
  for (const Case& c : cases) {
    std::vector<uint32_t> words = good;
    const size_t bytes = c.corrupt(words);
    scratch.write(words, bytes);
    const std::string message = errorOf([&] { Shader::create(test::gpu(), name); });
    // Only the prefix is compared, because validator messages carry more text after it.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.what << ": " << message;
  }
  // The generator word means nothing to a reader: such a module still loads.
  std::vector<uint32_t> words = good;
  // These words no longer match the build's digest, so the module goes through the validator, and
  // it still passes.
  words[2] = 0x12345678;
  scratch.write(words, words.size() * 4);
  // "(no error)" is errorOf's text for a call that raised nothing.
  EXPECT_EQ(errorOf([&] { Shader::create(test::gpu(), name); }), "(no error)");
  // An unknown name and an empty one each fail with their own message.
  EXPECT_EQ(errorOf([] { Shader::create(test::gpu(), "testMissing"); }), "resource not found: testMissing");
  EXPECT_EQ(errorOf([] { Shader::create(test::gpu(), ""); }), "resource name is empty");
}

}  // namespace
}  // namespace kelvo
