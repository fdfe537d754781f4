/*
 * Test bench for the StarNet node, with a fake tool copied to the tool's path. The constructor
 * starts the queues and the GPU service and installs the fake. Tests make nodes with makeNode,
 * steer the fake through a behaviour file in the tool's folder, press the node's button and pump
 * "main" until the node is idle. They then read last-call.txt and runs.txt from that folder and
 * the node's output pixels.
 */
#include "starnetTestBench.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "starnet/starnetInstall.h"
#include "ui/controls/operationButton.h"

namespace kelvo::test {

namespace fs = std::filesystem;

void installFakeStarnet() {
  fs::create_directories(starnetExePath().parent_path());
  fs::copy_file(KELVO_FAKE_STARNET, starnetExePath());
  // Refreshed so that the presence check sees the copy just made.
  starnetPresence().refresh();
}

StarNetTest::StarNetTest() {
  main.startPassive("main");
  background.start("background", false);
  gpuService.start();
  installFakeStarnet();
}

// Background and the GPU service are stopped before main.
StarNetTest::~StarNetTest() {
  background.stop(false);
  gpuService.stop(false);
  main.stop(true);
}

std::unique_ptr<NodeStarNet> StarNetTest::makeNode(const fs::path& cacheFolder, ThreadQueue* jobs) {
  // jobs lets a test give the node a queue of its own; without one it uses background.
  auto node = std::make_unique<NodeStarNet>(gpu(), main, jobs ? *jobs : background, gpuService);
  node->setOperationQueue(&operations);
  node->setCacheDirectory(cacheFolder.string());
  NodeStarNet* raw = node.get();
  // The raw pointer stays valid because the node owns this lambda, so the lambda cannot outlive
  // the node.
  node->request = [raw] { raw->evaluate(); };
  node->buildView(box);
  return node;
}

void StarNetTest::behave(const std::string& behaviour) { std::ofstream(toolFolder() / "behaviour") << behaviour; }

void StarNetTest::press(NodeStarNet& node) {
  // A failing ASSERT_TRUE returns only from press; the caller goes on, and gtest records the
  // failure.
  ASSERT_TRUE(node.button());
  node.button()->onAction();
}

void StarNetTest::applyAndWait(NodeStarNet& node) {
  press(node);
  waitIdle(node);
  node.evaluate();
}

// Checks done every 2 ms, pumping main each time, and fails after 60 seconds; the ASSERT_LT
// returns only from this method.
void StarNetTest::pumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    main.pump();
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "timed out";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void StarNetTest::waitIdle(NodeStarNet& node) {
  // Idle means no run in progress and a ticket of 0.
  pumpUntil([&] { return !node.running() && node.ticket() == 0; });
}

void StarNetTest::waitStarted() {
  pumpUntil([&] { return fs::exists(toolFolder() / "started"); });
}

fs::path StarNetTest::toolFolder() const { return starnetExePath().parent_path(); }

std::vector<std::string> StarNetTest::lastCall() const {
  std::vector<std::string> lines;
  std::ifstream in(toolFolder() / "last-call.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int StarNetTest::runs() const {
  int count = 0;
  std::ifstream in(toolFolder() / "runs.txt");
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

Frame StarNetTest::frameOf(int width, int height, const std::vector<float>& rgba, uint64_t hash,
                           ImageDomain domain) {
  Frame frame;
  // Four floats per pixel, so rgba must hold width × height × 4 values, for example 2 × 2 × 4 =
  // 16.
  frame.image = gpu().images().acquireRef("starnet.input", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  frame.image->upload(rgba.data());
  frame.hash = hash;
  frame.domain = domain;
  return frame;
}

std::vector<float> StarNetTest::outputPixels(NodeStarNet& node, int output) {
  Frame frame = node.output(output).frame;
  node.materialize(output, frame);
  // An output with no image after materialize gives an empty vector.
  if (!frame.image) return {};
  // Widened to size_t before multiplying, so that width × height × 4 is not computed in int.
  std::vector<float> pixels(static_cast<size_t>(frame.image->width()) * frame.image->height() * 4);
  frame.image->readback(pixels.data());
  return pixels;
}

}  // namespace kelvo::test
