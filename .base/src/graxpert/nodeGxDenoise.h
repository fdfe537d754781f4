#pragma once
// NodeGxDenoise: removes noise from a linear image with the GraXpert denoise model,
// tile by tile (gxDenoiseTiles.h), mixed with the input by a strength. Everything
// else (Apply, job, record, output) is NodeGraxpert's.
//
// Owns its strength; the card's slider belongs to the view tree and is tracked. UI
// thread, except the run function (see NodeGraxpert).
#include "graxpert/nodeGraxpert.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class NodeGxDenoise : public NodeGraxpert {
public:
  NodeGxDenoise(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu);

  const char* typeName() const override { return "GraXpert Denoise"; }
  const char* typeId() const override { return nodeTypes::graxpertDenoise; }
  float viewWidth() const override { return 140; }
  // {"strength"}.
  json::value writeSettings() const override;
  // Throws "graxpert denoise settings must be an object"; a strength that is not a
  // finite number reads as 0.
  void readSettings(const json::value& settings) override;

  gxModelId modelId() const override { return gxModelId::denoise; }
  bool runnable() const override { return true; }
  RunFn makeRun() const override;
  void buildControls(ui::View& body) override;

  // Clamped to [0, 1]; a value that is not a number counts as 0.
  void setStrength(float strength);
  float strength() const { return strength_; }

private:
  float strength_ = 1;
};

}  // namespace kelvo
