// The device's compute programs: shaders of one resource share one pipeline but keep
// their own uniforms, a resource whose words changed gets a program of its own, and
// threads asking for one shader at once build it once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/pipelineRegistry.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"

namespace kelvo {
namespace {

// A resource file of this test's own (CTest runs tests side by side), removed afterwards.
class ScratchResource {
public:
  // Tests pass name() to Shader::create, which must find the file that path() writes under the
  // executable's resources folder; the process id suffix keeps two test processes from writing the
  // same file.
  explicit ScratchResource(const std::string& stem) : name_(stem + std::to_string(::getpid())) {}
  // Runs even when a failed assertion ends the test early; std::filesystem::remove returns false
  // instead of throwing when the file was never written.
  ~ScratchResource() { std::filesystem::remove(path()); }
  // Overwrites the file with another resource's compiled words, four bytes each, and truncates
  // what was there, so a second call replaces the program under the same name.
  void copyOf(const std::string& resource) const {
    const std::vector<uint32_t> words = Shader::spirv(resource);
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const std::string& name() const { return name_; }

private:
  std::filesystem::path path() const { return executableDir() / "resources" / name_; }
  std::string name_;
};

// Runs one dispatch over a 1x1 RGBA32F image that holds value in all four channels and returns the
// red channel read back; with gain set to 2, an input of 1.5 comes back as 3.
float gained(GpuContext& context, Shader& shader, float value) {
  Image image(context, 1, 1, VK_FORMAT_R32G32B32A32_SFLOAT);
  const float pixel[4] = {value, value, value, value};
  image.upload(pixel);
  ComputeDispatch pass(context, shader);
  pass.write("img", image);
  pass.submit(1, 1);
  float out[4] = {};
  image.readback(out);
  return out[0];
}

TEST(PipelineRegistry, ShadersOfOneResourceShareThePipelineNotTheUniforms) {
  GpuContext& context = test::gpu();
  ScratchResource resource("testShared");
  resource.copyOf("testGain");
  // Counts are compared as differences because test::gpu() is one context shared with other tests,
  // and their pipelines are already counted.
  const PipelineRegistry::Counts before = context.pipelines().counts();
  auto first = Shader::create(context, resource.name());
  auto second = Shader::create(context, resource.name());
  const PipelineRegistry::Counts after = context.pipelines().counts();
  EXPECT_EQ(after.built, before.built + 1);
  EXPECT_EQ(after.reused, before.reused + 1);
  // The second create reuses the first's pipeline, yet each shader has its own uniform buffer, so
  // the two gain values below don't overwrite each other.
  EXPECT_EQ(first->pipeline(), second->pipeline());
  EXPECT_NE(first->uniformBuffer().buffer(), second->uniformBuffer().buffer());

  first->uniform("gain", 2.0f);
  second->uniform("gain", 3.0f);
  // Exact float equality holds here: 1.5 times 2 and 1.5 times 3 are both exact in binary floating
  // point.
  EXPECT_EQ(gained(context, *first, 1.5f), 3.0f);
  EXPECT_EQ(gained(context, *second, 1.5f), 4.5f);
}

TEST(PipelineRegistry, AChangedResourceGetsAProgramOfItsOwn) {
  GpuContext& context = test::gpu();
  ScratchResource resource("testChanged");
  resource.copyOf("testGain");
  auto gain = Shader::create(context, resource.name());
  // Same name, new words: the registry must not hand back the pipeline it built from the testGain
  // copy.
  resource.copyOf("testScale");
  auto scale = Shader::create(context, resource.name());
  EXPECT_NE(gain->pipeline(), scale->pipeline());
  // Reflection also comes from the new words, which declare the binding dst.
  EXPECT_NE(scale->findBinding("dst"), nullptr);
  // The first shader keeps its program and still runs.
  gain->uniform("gain", 2.0f);
  // 0.25 times 2 is exactly 0.5, so the old program still applies its own gain.
  EXPECT_EQ(gained(context, *gain, 0.25f), 0.5f);
}

TEST(PipelineRegistry, ThreadsAskingAtOnceBuildOnce) {
  GpuContext& context = test::gpu();
  ScratchResource resource("testRace");
  resource.copyOf("testScale");
  const PipelineRegistry::Counts before = context.pipelines().counts();
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<Shader>> shaders(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own slot, so the vector needs no lock; the joins below happen
    // before any read.
    threads.emplace_back([&, i] { shaders[i] = Shader::create(context, resource.name()); });
  }
  for (std::thread& thread : threads) thread.join();
  const PipelineRegistry::Counts after = context.pipelines().counts();
  EXPECT_EQ(after.built, before.built + 1);
  // With eight threads that means one build and seven reuses, however the calls interleave.
  EXPECT_EQ(after.reused, before.reused + kThreads - 1);
  for (const auto& shader : shaders) EXPECT_EQ(shader->pipeline(), shaders[0]->pipeline());
}

}  // namespace
}  // namespace kelvo
