#pragma once
// NodeGxDeconvolution: sharpens a linear image with one of the GraXpert deconvolution
// models (object or stars), tile by tile (gxDeconvolutionTiles.h), told the stars'
// FWHM and a strength. The FWHM is typed in or measured ("Auto FWHM") with the star
// detector on the "background" queue, its GPU part on the GPU thread. Everything
// else (Apply, job, record, output) is NodeGraxpert's.
//
// Owns its settings, the measurement's bookkeeping (a NodeJob of its own: one
// measurement at a time, its result delivered only while the node lives, waited for
// by the destructor) and the star detector (made and used on the GPU thread only).
// The card's controls belong to the view tree and are tracked. UI thread, except the
// measurement and the run function.
#include <memory>
#include <string>

#include "graxpert/nodeGraxpert.h"
#include "nodes/nodeJob.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class StarDetector;

class NodeGxDeconvolution : public NodeGraxpert {
public:
  enum Target { object = 0, stars = 1 };

  NodeGxDeconvolution(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu);
  ~NodeGxDeconvolution() override;

  const char* typeName() const override { return "GraXpert Deconvolution"; }
  const char* typeId() const override { return nodeTypes::graxpertDeconvolution; }
  float viewWidth() const override { return 170; }
  // {"target": "object" | "stars", "strength", "fwhm"}.
  json::value writeSettings() const override;
  // Throws "graxpert deconvolution settings must be an object" and "unknown graxpert
  // deconvolution target"; a strength or FWHM that is not a finite number reads as 0.
  void readSettings(const json::value& settings) override;

  gxModelId modelId() const override;
  bool runnable() const override { return true; }
  RunFn makeRun() const override;
  void buildControls(ui::View& body) override;
  // The base's status, replaced by the FWHM measurement's text unless a job runs.
  std::string viewportStatus() const override;

  // Above 0 selects stars, otherwise object.
  void setTarget(int target);
  // Clamped to [0, 1] and [0, 10]; a value that is not a number counts as 0. Setting
  // the FWHM clears the measurement's text.
  void setStrength(float strength);
  void setFwhm(float fwhm);
  // The "Auto FWHM" button: measures the input's stars; nothing while a measurement runs.
  void measureFwhm();

  int target() const { return target_; }
  float strength() const { return strength_; }
  float fwhm() const { return fwhm_; }
  const std::string& fwhmStatus() const { return fwhmStatus_; }
  bool measuring() const { return measuring_; }

private:
  void measured(float fwhm, const std::string& error);

  int target_ = object;
  float strength_ = 0.5f;
  float fwhm_ = 3.5f;
  std::string fwhmStatus_;
  bool measuring_ = false;
  NodeJob measure_;
  std::unique_ptr<StarDetector> detector_;
};

}  // namespace kelvo
