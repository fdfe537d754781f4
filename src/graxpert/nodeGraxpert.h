#pragma once
// NodeGraxpert: the abstract base of the GraXpert nodes (background, denoise,
// deconvolution). One linear image in, one out. The model pass never runs during
// evaluation by itself: Apply queues a long operation whose start asks for an
// evaluation, and that evaluation launches a compute job on the "background" queue.
// The result is held in host memory and, when the node has a cache folder, stored as
// a record ("image.fit" and "result.bson", gxCacheRecord.h) that a later evaluation,
// or a later opening of the project, restores with a load job instead of running the
// model again. The output carries the held result under a hash of the input and the
// settings it was made with, so a changed setting shows "Apply*" while the output
// keeps the old result until Apply makes a new one.
//
// A subclass gives its model, its settings and controls, and a run function that
// turns the input image into the output pixels. The run function runs on "background"
// after the node may have changed or, during destruction, lost its subclass part: it
// captures copies of what it needs, never the subclass's members.
//
// Owns the held result, the job bookkeeping (NodeJob: generation, cancel flag, busy
// count the destructor waits for, liveness, operation ticket) and what it knows of
// the record. The card's button belongs to the view tree and is tracked, read as gone
// once destroyed. UI thread, except the job, which runs on "background" with its GPU
// steps on the GPU service's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "gpu/hostImage.h"
#include "graxpert/gxModels.h"
#include "nodes/node.h"
#include "nodes/nodeJob.h"
#include "ui/view.h"

namespace kelvo {

class GpuContext;
class GpuService;
class Image;
class ThreadQueue;

namespace ui {
class OperationButton;
struct OperationState;
}  // namespace ui

class NodeGraxpert : public Node {
public:
  // Fills the output with width x height x 4 floats (the input's size); may report
  // progress fractions and test the cancel flag; throws on failure.
  using RunFn = std::function<void(const ImageRef& input, std::vector<float>& output, const std::atomic<bool>& cancel,
                                   const std::function<void(float)>& progress)>;
  enum class CacheJob { probe = 0, load = 1, compute = 2 };

  // What a job hands to its completion; written by the job only.
  struct Outcome {
    std::string error;
    bool noRecord = false;
    bool recordValid = false;
    bool computed = false;
    double elapsed = -1;
    json::value settings;
    std::string missText;
    HostImage image;
  };

  NodeGraxpert(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu);
  ~NodeGraxpert() override;

  virtual gxModelId modelId() const = 0;
  virtual bool runnable() const { return false; }
  virtual std::string pendingStatus() const { return "GraXpert runtime is not linked"; }
  virtual RunFn makeRun() const { return {}; }
  virtual void buildControls(ui::View& /*body*/) {}

  void evaluate() override;
  void portsChanged() override;
  void materialize(int output, Frame& frame) override;
  bool transientOutput() const override;
  void buildView(ui::View& box) override;
  void releaseView() override;
  std::string viewportStatus() const override;
  bool viewportBusy() const override;
  // A record finished after the folder moved is carried into the new one.
  void cacheReady() override;
  void abortOperation() override;

  // The output's content hash: the held result's input mixed with its settings.
  uint64_t resultHash() const;
  bool resultHeld() const;
  // Held, and made with the current settings (within 1e-4).
  bool resultFresh() const;
  bool cachedSettingsMatch() const;
  bool cacheFilePresent() const;

  // The Apply button's action: queues the operation unless one runs or the node is off.
  void requestApply();
  bool running() const { return running_; }
  bool computing() const { return computing_; }
  uint64_t ticket() const { return job_.ticket(); }
  float progress() const { return progress_; }
  // The card's Apply button; null without a card.
  ui::OperationButton* button() const;
  const std::string& errorText() const { return errorText_; }

protected:
  // Every setting change ends here: parameters dirty, button updated.
  void touch();
  // A number setting: the value clamped to [0, high] (0 when it is not a number) is,
  // when it differs, stored and touched.
  void setNumber(float& setting, float value, float high);
  // A slider from 0 to high with two decimals showing `setting` (a member of the node)
  // and changing it through `set`; its drag holds the upstream nodes.
  void addSlider(ui::View& body, const char* label, const char* suffix, float high, const float& setting,
                 std::function<void(float)> set);
  // Replaces pixels with the image (width x height x 4 floats), read on the GPU thread
  // straight into fresh room, written once; background thread.
  void readbackImage(Image& image, std::vector<float>& pixels) const;

  GpuContext& context() const { return context_; }
  GpuService& gpu() const { return gpu_; }
  ThreadQueue& mainQueue() const { return mainQueue_; }
  ThreadQueue& backgroundQueue() const { return backgroundQueue_; }

private:
  // One job as launched; carried to the background queue.
  struct Order {
    uint64_t generation = 0;
    CacheJob kind = CacheJob::load;
    RunFn run;
    ImageRef image;
    json::value settings;
    std::string folder;
    int width = 0;
    int height = 0;
    uint64_t hash = 0;
    ResultVersion results;  // of the model at launch
    double start = -1;
  };

  const Frame& linkedFrame() const;
  bool recallCache(const Frame& input);
  bool launch(const Frame& input, CacheJob kind);
  // Background thread: touches only the order, the outcome and the GPU service.
  void runJob(Order& order, const std::atomic<bool>& cancel, Outcome& outcome);
  // Writes the record into the order's folder; false (logged) when it could not.
  bool storeRecord(const Order& order, Outcome& outcome) const;
  void finish(uint64_t generation, uint64_t hash, CacheJob kind, const json::value& launchSettings, Outcome& outcome);
  void startApply();
  // What the Apply button shows, read by the button whenever it is laid out or drawn.
  ui::OperationState buttonState() const;
  void pass(const Frame& input);
  void publishResult(const Frame& input);
  void clearOutput();
  void dropHeld();
  void clearProbe();
  void stopJob();
  void cancelRunning();

  GpuContext& context_;
  GpuService& gpu_;
  ThreadQueue& mainQueue_;
  ThreadQueue& backgroundQueue_;
  NodeJob job_;

  HostImage result_;
  bool resultKept_ = false;
  uint64_t resultInput_ = 0;
  json::value resultSettings_;

  uint64_t recordHash_ = 0;
  bool recordValid_ = false;
  bool noRecord_ = false;
  json::value recordSettings_;
  int cachedWidth_ = 0;
  int cachedHeight_ = 0;

  uint64_t pendingHash_ = 0;
  uint64_t lastInputHash_ = 0;
  bool running_ = false;
  bool computing_ = false;
  bool applyRequested_ = false;
  bool inStart_ = false;
  float progress_ = -1;
  ui::ViewRef button_;
  std::string errorText_;
};

}  // namespace kelvo
