#pragma once
// The StarNet node's test bench: a fresh application data folder with the fake tool
// installed as StarNet, the "main" queue pumped by the test, a running "background"
// queue and GPU service, an operation queue whose request evaluates the node, and
// helpers that wait for the node's job by pumping "main". Test thread only.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "nodes/operationQueue.h"
#include "nodes/starnet/nodeStarNet.h"
#include "scopedAppData.h"
#include "ui/view.h"

namespace kelvo::test {

// Installs the fake tool as StarNet in the application data folder; its runs count in
// "runs.txt" beside it.
void installFakeStarnet();

class StarNetTest : public ::testing::Test {
protected:
  StarNetTest();
  ~StarNetTest() override;

  // A new node bound to the queues, with its card built into `box`; its jobs run on
  // `jobs` when given (as another instance of the program's would), else on
  // "background".
  std::unique_ptr<NodeStarNet> makeNode(const std::filesystem::path& cacheFolder = {}, ThreadQueue* jobs = nullptr);
  // The fake's behaviour file ("" for the default copy).
  void behave(const std::string& behaviour);
  // Presses Apply and waits until the job has ended and its ticket is free; then
  // evaluates once more, as the graph would.
  void applyAndWait(NodeStarNet& node);
  void press(NodeStarNet& node);
  // Pumps "main" until the condition holds.
  void pumpUntil(const std::function<bool()>& done);
  void waitIdle(NodeStarNet& node);
  // Waits until the fake tool sleeps.
  void waitStarted();

  std::filesystem::path toolFolder() const;
  std::vector<std::string> lastCall() const;
  int runs() const;
  // A frame of a pool image holding rgba.
  static Frame frameOf(int width, int height, const std::vector<float>& rgba, uint64_t hash, ImageDomain domain);
  // The output image read back after materializing it.
  std::vector<float> outputPixels(NodeStarNet& node, int output);

  ScopedAppData appData;
  ThreadQueue main;
  ThreadQueue background;
  GpuService gpuService{&main};
  OperationQueue operations;
  ui::View box;
};

}  // namespace kelvo::test
