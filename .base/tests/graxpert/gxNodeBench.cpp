/*
 * Drives the GraXpert nodes in tests. The fixture starts the queues and GPU service and installs
 * tiny test models, keeping the service table's sizes in step with the copied files. Each node is
 * bound to the operation queue with a request that evaluates it, and jobs are awaited by pumping
 * the passive "main" queue on the test thread. Other helpers build input frames and read back
 * outputs.
 */
#include "gxNodeBench.h"

#include <chrono>
#include <thread>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "testModels.h"
#include "ui/controls/operationButton.h"

namespace kelvo::test {

namespace fs = std::filesystem;

GxNodeTest::GxNodeTest() {
  main.startPassive("main");
  background.start("background", false);
  gpuService.start();
}

// The background queue and the GPU service stop before "main", the queue the GPU service was built
// with.
GxNodeTest::~GxNodeTest() {
  background.stop(false);
  gpuService.stop(false);
  main.stop(true);
}

void GxNodeTest::installModel(gxModelId id, const std::string& name) {
  const fs::path path = gxModelPath(id);
  fs::create_directories(path.parent_path());
  fs::copy_file(testModel(name), path, fs::copy_options::overwrite_existing);
  // The table keeps the copied file's size so the presence check by size accepts it. Sizes of
  // models installed earlier stay in the table as well.
  table_.graxpertModels[static_cast<size_t>(id)].size = fs::file_size(path);
  addresses_.reset();
  addresses_.emplace(table_);
  // The updated table is put in force before the model's cached presence is refreshed.
  gxModelPresence(id).refresh();
}

GpuContext& GxNodeTest::gpuContext() { return gpu(); }

void GxNodeTest::bind(NodeGraxpert& node, const fs::path& cacheFolder) {
  node.setOperationQueue(&operations);
  node.setCacheDirectory(cacheFolder.string());
  // The request captures the node by reference, so the node must outlive every request it
  // triggers.
  node.request = [&node] { node.evaluate(); };
  node.buildView(box);
}

void GxNodeTest::press(NodeGraxpert& node) {
  ASSERT_TRUE(node.button());
  node.button()->onAction();
}

void GxNodeTest::applyAndWait(NodeGraxpert& node) {
  press(node);
  waitIdle(node);
  node.evaluate();
}

void GxNodeTest::pumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    main.pump();
    // After 120 seconds the assertion fails and returns from pumpUntil only, so the caller carries
    // on after a timeout.
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "timed out";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void GxNodeTest::waitIdle(NodeGraxpert& node) {
  // A job counts as done only when the node has stopped running and its ticket is back to 0.
  pumpUntil([&] { return !node.running() && node.ticket() == 0; });
}

Frame GxNodeTest::frameOf(int width, int height, const std::vector<float>& rgba, uint64_t hash) {
  Frame frame;
  frame.image = gpu().images().acquireRef("graxpert.test.input", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  frame.image->upload(rgba.data());
  frame.hash = hash;
  frame.domain = ImageDomain::linear;
  return frame;
}

std::vector<float> GxNodeTest::outputPixels(NodeGraxpert& node) {
  Frame frame = node.output(0).frame;
  node.materialize(0, frame);
  if (!frame.image) return {};
  std::vector<float> pixels(static_cast<size_t>(frame.image->width()) * frame.image->height() * 4);
  frame.image->readback(pixels.data());
  return pixels;
}

}  // namespace kelvo::test
