// Deleting a DSO Stacker whose job waits for its batch behind another batch on the
// GPU's one queue (as a frame's star detection holds it for seconds under load), or
// opening another project in its place: the window's thread keeps running the
// context's wait hook, which reads the window's events, until the job has ended, and
// the node goes once it has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../nodes/stacker/stackerScene.h"
#include "application/application.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/sources/nodeSequence.h"
#include "project/projectDocument.h"
#include "queueHold.h"
#include "scopedAppData.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "watchdog.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

std::atomic<int> submissions{0};

VKAPI_ATTR VkResult VKAPI_CALL countingSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* infos, VkFence fence) {
  ++submissions;
  return vkQueueSubmit(queue, count, infos, fence);
}

class ApplicationStackerDeleteTest : public test::StackerJobsTest {
protected:
  // Starts Register while a batch of another thread holds the queue, then removes the
  // stacker with `remove` and draws the frame that carries it out.
  void removeHeldStacker(const std::function<void(Application&, const std::string&)>& remove);

  test::ScopedAppData data;
};

TEST_F(ApplicationStackerDeleteTest, RemovingAStackerWhoseJobWaitsOnTheQueueKeepsReadingEvents) {
  const std::string other = (data.folder() / "other.kelvoproj").string();
  ProjectDocument::saveProject(other, Graph(), ProjectUiState{}, ProjectDocument::makeProjectId());
  struct Case {
    const char* name;
    std::function<void(Application&, const std::string& id)> remove;
  };
  const Case cases[] = {
      {"Delete", [](Application& app, const std::string& id) { app.shell()->nodes().onDelete({id}); }},
      {"Project > Open", [&](Application& app, const std::string&) { app.openProjectLater(other); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeHeldStacker(c.remove);
  }
}

void ApplicationStackerDeleteTest::removeHeldStacker(const std::function<void(Application&, const std::string&)>& remove) {
  test::Watchdog watchdog(180s, "ApplicationStackerDelete");
  if (lights.empty()) writeSet();
  GpuContext& gpu = test::gpu();
  // Set while no other thread submits.
  gpu.setBatchSubmitter(countingSubmit);
  {
    Application app(gpu, 640, 480);
    auto graph = std::make_unique<Graph>();
    auto* stacker = static_cast<NodeDSOStacker*>(graph->addNode(app.factory().create(nodeTypes::dsoStacker)));
    auto* sequence = static_cast<NodeSequence*>(graph->addNode(app.factory().create(nodeTypes::sequence)));
    sequence->open(lights);
    graph->connect(sequence->output(0), stacker->input(0));
    app.installGraph(std::move(graph));
    ASSERT_TRUE(test::pollUntil([&] {
      app.frame();
      const auto lit = stacker->connectedSequence();
      return lit && lit->count() == test::kFrames;
    }));
    const std::string id = stacker->id();

    // The hook stands in for the window's event reading; the first time it runs, the
    // batch in front of the job's lets go, as a long pass ends.
    std::atomic<int> served{0};
    test::QueueHold hold(gpu);
    gpu.setWaitHook([&] {
      if (++served == 1) hold.release();
    });
    submissions = 0;
    stacker->start();
    // The look at the files ends on "main"; the job then begins.
    ASSERT_TRUE(test::pollUntil([&] {
      app.mainQueue().pump();
      return stacker->phase() != NodeDSOStacker::checking;
    }));
    // The job's first batch is on the queue behind the held one, and waits for it.
    const bool queued = test::pollUntil([&] { return submissions > 0; });
    if (queued) {
      remove(app, id);
      app.frame();
    }
    gpu.setWaitHook({});
    ASSERT_TRUE(queued) << "the job put no batch on the queue";
    EXPECT_EQ(app.graph()->find(id), nullptr);
    EXPECT_GT(served, 0) << "the window's thread read no events while the job ended";
    EXPECT_FALSE(hold.gaveUp()) << "the delete waited for the job without reading events";
  }
  gpu.setBatchSubmitter(vkQueueSubmit);
}

}  // namespace
}  // namespace kelvo
