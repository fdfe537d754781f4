#pragma once
// The GraXpert nodes' test bench: a fresh application data folder where tiny test
// models stand in for the GraXpert models, the "main" queue pumped by the test, a
// running "background" queue and GPU service, an operation queue whose request
// evaluates the node, and helpers that wait for a node's job by pumping "main".
// Test thread only.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/serviceAddresses.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "graxpert/gxModels.h"
#include "graxpert/nodeGraxpert.h"
#include "nodes/operationQueue.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "ui/view.h"

namespace kelvo::test {

class GxNodeTest : public ::testing::Test {
protected:
  GxNodeTest();
  ~GxNodeTest() override;

  // Installs the test model `name` (testModels.h) as the GraXpert model `id`.
  void installModel(gxModelId id, const std::string& name);

  // A new node bound to the queues, with its card built into `box`.
  template <class N>
  std::unique_ptr<N> makeNode(const std::filesystem::path& cacheFolder = {}) {
    auto node = std::make_unique<N>(gpuContext(), main, background, gpuService);
    bind(*node, cacheFolder);
    return node;
  }
  void bind(NodeGraxpert& node, const std::filesystem::path& cacheFolder);

  // Presses Apply, waits until the job has ended and its ticket is free, then
  // evaluates once more, as the graph would.
  void applyAndWait(NodeGraxpert& node);
  void press(NodeGraxpert& node);
  void pumpUntil(const std::function<bool()>& done);
  void waitIdle(NodeGraxpert& node);

  static GpuContext& gpuContext();
  // A frame of a pool image holding rgba.
  static Frame frameOf(int width, int height, const std::vector<float>& rgba, uint64_t hash);
  // The output image read back after materializing it; empty without one.
  static std::vector<float> outputPixels(NodeGraxpert& node);

  ScopedAppData appData;
  ThreadQueue main;
  ThreadQueue background;
  GpuService gpuService{&main};
  OperationQueue operations;
  ui::View box;

private:
  ServiceAddresses table_ = serviceAddresses();
  std::optional<ScopedServiceAddresses> addresses_;
};

}  // namespace kelvo::test
