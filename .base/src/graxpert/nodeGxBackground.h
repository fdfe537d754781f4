#pragma once
// NodeGxBackground: removes the sky-background gradient of a linear image with the
// GraXpert background model (GxBackgroundPass does the run). Settings: the correction
// (subtraction or division) and the smoothing of the predicted map. Everything else
// (Apply, job, record, output) is NodeGraxpert's.
//
// Owns the pass (shared with a running job, so destroying the node while a job runs
// frees nothing the job uses); the card's controls belong to the view tree and are
// tracked. UI thread, except the run function (see NodeGraxpert).
#include <memory>

#include "graxpert/nodeGraxpert.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class GxBackgroundPass;

class NodeGxBackground : public NodeGraxpert {
public:
  NodeGxBackground(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu);
  ~NodeGxBackground() override;

  const char* typeName() const override { return "GraXpert Background"; }
  const char* typeId() const override { return nodeTypes::graxpertBackground; }
  float viewWidth() const override { return 170; }
  // {"correction": "subtraction" | "division", "smoothing"}.
  json::value writeSettings() const override;
  // Throws "graxpert background settings must be an object" and "unknown graxpert
  // background correction"; a smoothing that is not a finite number reads as 0.
  void readSettings(const json::value& settings) override;

  gxModelId modelId() const override { return gxModelId::background; }
  bool runnable() const override { return true; }
  RunFn makeRun() const override;
  void buildControls(ui::View& body) override;

  // Above 0 divides, otherwise subtracts.
  void setCorrection(int correction);
  // Clamped to [0, 1]; a value that is not a number counts as 0.
  void setSmoothing(float smoothing);
  int correction() const { return correction_; }
  float smoothing() const { return smoothing_; }

private:
  std::shared_ptr<GxBackgroundPass> pass_;
  int correction_ = 0;
  float smoothing_ = 0.5f;
};

}  // namespace kelvo
