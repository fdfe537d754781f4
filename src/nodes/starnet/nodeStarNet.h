#pragma once
// NodeStarNet: the processing node that splits an image into a starless and a stars
// image by running the external StarNet tool. The split never runs by itself: Apply
// queues an operation, whose start evaluates the graph up to the node, and that
// evaluation starts a job on "background" (GPU steps through the GpuService). The
// split is held in host memory and handed to the graph on demand (the outputs are
// transient). With a cache folder every split is also kept on disk per domain and a
// later evaluation of the same input restores it without the tool.
//
// Owns the held split, the job bookkeeping (NodeJob: generation, cancel flag, busy
// count the destructor waits for, liveness, ticket). The card and button belong to the
// view tree and read as gone once destroyed. UI thread, but for the job.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gpu/hostImage.h"
#include "nodes/node.h"
#include "nodes/nodeJob.h"
#include "nodes/nodeTypeIds.h"
#include "ui/view.h"

namespace kelvo {

class GpuContext;
class GpuService;
class ThreadQueue;

namespace ui {
class NodeCard;
class OperationButton;
struct OperationState;
}  // namespace ui

class NodeStarNet : public Node {
public:
  // What a job hands back; written by the job only before it is posted.
  struct SplitResult {
    HostImage stars;
    HostImage starless;
    bool miss = false;  // a cache probe found nothing usable
    std::string error;  // empty on success
  };

  NodeStarNet(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu);
  ~NodeStarNet() override;

  const char* typeName() const override { return "StarNet"; }
  const char* typeId() const override { return nodeTypes::starnet; }
  float viewWidth() const override { return 100; }
  int settingsVersion() const override { return 2; }
  // An empty object.
  json::value writeSettings() const override;
  // Throws std::runtime_error "StarNet settings must be an object".
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  void portsChanged() override;
  void materialize(int output, Frame& frame) override;
  bool transientOutput() const override { return true; }
  // The card with its switch and the operation button.
  void buildView(ui::View& box) override;
  void releaseView() override;
  std::string viewportStatus() const override;
  bool viewportBusy() const override;
  // A split finished after the folder moved is carried into the new one; a new folder
  // is cleared of what runs that did not end left there, unless a run (of another
  // instance of the program) still claims it, and never through a link.
  void cacheReady() override;
  // Each domain's "in.fit" and "split.json.tmp".
  std::vector<std::string> cacheScratch() const override;
  void abortOperation() override;

  // Starts a compute job (withImage) or a restore job for the frame.
  void startSplit(const Frame& frame, bool withImage);
  void finishSplit(uint64_t generation, uint64_t hash, int domain, const std::shared_ptr<SplitResult>& result);
  bool splitHeld() const;
  bool splitStale() const;
  void releaseTicket();

  // The Apply button's action.
  void requestApply();

  bool running() const { return running_; }
  uint64_t ticket() const { return jobs_.ticket(); }
  const std::string& errorText() const { return errorText_; }
  ui::OperationButton* button() const;
  ui::NodeCard* card() const;

private:
  // What the Apply button shows, read by the button whenever it is laid out or drawn.
  ui::OperationState buttonState() const;

  void pass(const Frame& input);
  void publishSplit(const Frame& input);
  void publishRAM(int output, const Frame& frame, uint64_t hash);
  void showSource(const Frame& input);
  void clearOutputs();
  void clearSplit();
  // Switches the node off with `text` as its status and without a result: neither
  // output shows a picture until the node is switched on again.
  void fail(const std::string& text);
  // The frame of the input's source port when linked, else the input's own frame.
  const Frame& linkedFrame() const;
  // The hash output `output` carries for a split of (hash, domain).
  static uint64_t outputHash(uint64_t hash, int domain, int output);
  void setOutput(int output, Frame frame);
  bool knownMiss(const Frame& frame) const;

  GpuContext& context_;
  GpuService& gpu_;
  NodeJob jobs_;
  ui::ViewRef card_;
  ui::ViewRef button_;
  HostImage stars_;
  HostImage starless_;
  uint64_t splitHash_ = 0;
  int splitDomain_ = 3;
  uint64_t pendingHash_ = 0;
  int pendingDomain_ = 3;
  uint64_t missHash_ = 0;
  int missDomain_ = 3;
  bool running_ = false;
  bool applyRequested_ = false;
  bool inStart_ = false;
  std::string errorText_;
};

}  // namespace kelvo
