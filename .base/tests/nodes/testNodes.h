#pragma once
// Test nodes for the graph tests: ports declared by a list, a result hash mixed from
// a parameter and the input hashes, and counters of everything the graph makes them
// do. With a GPU context they publish small pool images (so tests can watch the
// pool); without one, or when transient, they publish hashes only and a transient
// node hands its image out through materialize. Test thread only.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/imageRef.h"
#include "nodes/node.h"

namespace kelvo {

class GpuContext;

namespace test {

inline constexpr char kCountingType[] = "counting";

struct PortSpec {
  PortKind kind = PortKind::image;
  const char* name = "image";
  ImageDomain domains = ImageDomain::either;
  int group = -1;
};

// An image port of the given mask and group.
inline PortSpec imagePort(ImageDomain domains = ImageDomain::either, int group = -1) {
  return {PortKind::image, "image", domains, group};
}
inline PortSpec sequencePort() { return {PortKind::sequence, "sequence", ImageDomain::either, -1}; }

class CountingNode : public Node {
public:
  CountingNode(std::initializer_list<PortSpec> inputs, std::initializer_list<PortSpec> outputs);

  const char* typeName() const override { return "Counting"; }
  const char* typeId() const override { return kCountingType; }
  float viewWidth() const override { return width; }
  void evaluate() override;
  void portsChanged() override { ++portsChangedCalls; }
  void materialize(int output, Frame& frame) override;
  bool transientOutput() const override { return transient; }
  void updateTools(const ImageViewSpace* space, bool active) override;
  std::string viewportStatus() const override { return status; }
  void cacheReady() override { ++cacheReadyCalls; }
  void abortOperation() override { ++aborts; }

  // The hash evaluate publishes on every output for the current inputs.
  uint64_t resultHash() const;
  // Changes the result and marks the node dirty.
  void setParameter(uint32_t value);

  GpuContext* gpu = nullptr;  // images from its pool; none without it
  int imageWidth = 4;         // size of the published images
  int imageHeight = 4;
  uint32_t parameter = 1;
  bool transient = false;
  float width = 240;
  std::string status;
  // Ids of the nodes in the order evaluate ran, shared by the nodes of one test.
  std::vector<std::string>* order = nullptr;

  int evaluations = 0;      // evaluate calls
  int works = 0;            // evaluations that produced a new result
  int acquisitions = 0;     // pool images taken
  int materializations = 0;
  int portsChangedCalls = 0;
  int cacheReadyCalls = 0;
  int aborts = 0;
  // Whether input 0 held an image while evaluate ran (-1: never evaluated).
  int inputHadImage = -1;
  // What the last updateTools call said.
  int toolUpdates = 0;
  bool toolsActive = false;
  bool toolsHadSpace = false;
  ImageViewSpace toolsSpace;

private:
  ImageRef acquire();
};

// An RGBA float image of the context's pool, for the nodes' results.
ImageRef poolImage(GpuContext& gpu, int width, int height);

// Uses of the pool images of the given size, summed over the pool's slots.
int32_t poolUses(GpuContext& gpu, int width, int height);

}  // namespace test
}  // namespace kelvo
