#pragma once
// NodeBackground: the processing node that removes the sky-background gradient of a
// linear image. It measures a grid of sample boxes (BackgroundSampleGenerator),
// rejects the boxes on bright structure, fits a smooth surface per channel through
// the rest (BackgroundRBFModel), renders it at full size and runs "backgroundApply",
// which takes the surface out and puts the sky back at its mean level per channel.
// The measurement is cached for the input: a tolerance change re-runs only the
// rejection, a smoothing change only the fit. A failed rebuild passes the input on
// under the node's hash, so it is not retried until the input or a setting changes.
// The accepted and rejected boxes can be drawn over the displayed image.
//
// Owns its shader instance, the generator and the model (made at the first rebuild),
// the result and surface images (released whenever the input is passed through) and
// the pass's chunk state. The card's controls and the overlay view are owned by the
// view tree; the node tracks them and reads them as gone once destroyed. UI thread
// only; the passes block it chunk by chunk.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/parameters.h"
#include "ui/view.h"

namespace kelvo {

class BackgroundRBFModel;
class BackgroundSampleGenerator;
class GpuContext;
class Image;
class Shader;

namespace ui {
class CanvasRecorder;
}  // namespace ui

// A pixel position of one frame in the pixels of another frame derived from the same
// source: to^-1 * from * (p, 1); the identity stands in for an inverse when
// |det(to)| <= 1e-12.
vec2 mapImagePoint(vec2 point, const ImageGeometry& from, const ImageGeometry& to);

class NodeBackground : public Node {
public:
  // Where the overlay draws the sample boxes, in its own points.
  struct SampleMarks {
    std::vector<vec2> rejected;
    std::vector<vec2> accepted;
  };

  explicit NodeBackground(GpuContext& context);
  ~NodeBackground() override;

  const char* typeName() const override { return "Background"; }
  const char* typeId() const override { return nodeTypes::background; }
  float viewWidth() const override { return 140; }
  // {"samples", "tolerance", "smoothing"}.
  json::value writeSettings() const override;
  // Throws std::runtime_error "background settings must be an object". A member that
  // is not a finite number counts as 0 before clamping.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // The card: enable switch, "Tolerance", "Smoothing" and "Samples" sliders, "Show".
  void buildView(ui::View& box) override;
  // The sample overlay on the viewport's tool surface, shown while overlayVisible().
  void buildTools(ui::View& surface) override;
  void takeChrome(ui::View*& tools, ui::View*& overlay) override;
  void updateTools(const ImageViewSpace* space, bool previewed) override;

  // Each rounds (samples) or clamps to its range; a change marks the parameters dirty.
  void setSamples(float value);
  void setTolerance(float value);
  void setSmoothing(float value);
  // Turning it on before the samples of the input are known asks for an evaluation.
  void setShowSamples(bool show);

  // Measures (or re-accepts from the cache), fits and renders the surface; false
  // after a logged failure.
  bool rebuild(Image& image, uint64_t inputHash);

  // The marks for an overlay of that size; none unless the samples belong to the
  // frame now on the input and an image is shown.
  SampleMarks sampleMarks(vec2 overlaySize) const;
  // Draws the marks: rejected boxes orange, accepted green with a dot.
  void drawSamples(ui::CanvasRecorder& canvas, vec2 overlaySize) const;
  // Whether the overlay should be visible: samples shown and the node previewed.
  bool overlayVisible() const { return showSamples_ && previewed_; }

  int samples() const;
  float tolerance() const;
  float smoothing() const;
  bool showSamples() const { return showSamples_; }
  float backgroundMean() const { return backgroundMean_; }
  // The surface of the last successful rebuild; empty while the input is passed through.
  const ImageRef& surface() const { return surface_; }

  // Work done since construction: box measurements, re-acceptances on the cache, fits,
  // surface renderings and apply passes.
  struct Counters {
    int measurements = 0;
    int reacceptances = 0;
    int fits = 0;
    int rasterizations = 0;
    int passes = 0;
  };
  const Counters& counters() const { return counters_; }

private:
  void forgetMeasurement();

  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  std::unique_ptr<BackgroundSampleGenerator> generator_;
  std::unique_ptr<BackgroundRBFModel> model_;
  ImageRef result_;
  ImageRef surface_;
  GpuChunkState chunks_;
  float backgroundMean_ = 0;
  Parameters values_;
  // The measurement's cache key.
  uint64_t cachedHash_ = 0;
  int cachedSamples_ = -1;
  float cachedTolerance_ = -1.0f;
  bool measured_ = false;
  bool overlayReady_ = false;
  bool showSamples_ = false;
  bool previewed_ = false;
  ImageGeometry inputGeometry_;
  ImageGeometry displayGeometry_;
  int displayWidth_ = 0;
  int displayHeight_ = 0;
  Counters counters_;
  ui::ViewRef overlay_;
};

}  // namespace kelvo
