#pragma once
// PipelineRegistry: the compute programs of one device, built once per shader
// resource and shared by every Shader made from it, so a graph of a thousand nodes of
// one kind compiles one pipeline, not a thousand. A program is keyed by its resource
// name and found again only while the resource holds the same words; a resource that
// changed gets a program of its own. Programs live until the registry goes, with the
// device (the context destroys it before the device). Counts what it built and what
// it handed out again, so a caller (and a test) can see that work was skipped. Any
// thread; one mutex, held while a program is built, so two threads asking for the same
// shader build it once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo {

class GpuContext;
struct ShaderProgram;

class PipelineRegistry {
public:
  struct Counts {
    uint64_t built = 0;
    uint64_t reused = 0;
  };

  explicit PipelineRegistry(GpuContext& context);
  ~PipelineRegistry();
  PipelineRegistry(const PipelineRegistry&) = delete;
  PipelineRegistry& operator=(const PipelineRegistry&) = delete;

  // The program of the compute resource `name` whose words are `words`, built on the
  // first request (throwing what buildComputeProgram throws; nothing is kept then).
  std::shared_ptr<const ShaderProgram> compute(const std::string& name, const std::vector<uint32_t>& words);

  Counts counts() const;

private:
  struct Entry {
    std::vector<uint32_t> words;
    std::shared_ptr<const ShaderProgram> program;
  };

  GpuContext& context_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> programs_;
  Counts counts_;
};

}  // namespace kelvo
