#pragma once
// NodeStretch: the "stretch" node. Turns a linear image into a display-ready one with
// one of three tone curves (MTF, asinh, generalized hyperbolic), each with its own
// black and white points, as one GPU pass submitted in timed chunks; "Auto" measures
// the input and fits the current curve; the curve editor reads the node's parameters
// and its luminance histograms.
//
// Owns its three shaders ("stretch", "luma", "rgbMax") with one chunk state each, the
// output work image (kept between evaluations, dropped on pass-through), the fit's
// measurers (made on first use, kept) and the editor's histogram cache. The card's
// controls read the node whenever they are drawn; the editor panel lives in the
// overlay's view tree, and the node keeps a plain pointer to it from buildOverlay
// until takeChrome.
// UI thread only; every pass waits for the GPU.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "analyzers/unitRange.h"
#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "stretch/stretchSettings.h"

namespace kelvo {

class BackgroundMeasure;
class GpuContext;
class GpuHistogram;
class Image;
class Shader;

namespace ui {
class Floating;
class View;
}  // namespace ui

class NodeStretch : public Node {
public:
  explicit NodeStretch(GpuContext& context);
  ~NodeStretch() override;

  const char* typeName() const override { return "Stretch"; }
  const char* typeId() const override;
  float viewWidth() const override { return 120; }
  int settingsVersion() const override { return 2; }
  // "points" says which scale the points are on: "unit" (the frame's unit scale) or
  // "frame" (the frame's own values, as stored before the points were put on the unit
  // scale), so such a stretch keeps its output.
  json::value writeSettings() const override;
  // Throws std::runtime_error "stretch settings are invalid" (not an object, or "mtf",
  // "asinh" or "ghs" missing or not an object) and "unknown stretch mode". Members are
  // read by readParameter: one that is missing, not a number or not finite reads as
  // its default, one beyond the float range as the range's end; "points" other than
  // "unit", or none, reads as the frame's values. Nothing else is clamped and the node
  // is not marked dirty.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // One card: the enable switch, the "Curve" combo, "Auto" and the editor's toggle.
  void buildView(ui::View& box) override;
  // The curve editor's floating panel, hidden until the card's toggle shows it.
  void buildOverlay(ui::View& overlay) override;
  // Hands back the editor panel as the overlay view and forgets it.
  void takeChrome(ui::View*& tools, ui::View*& overlay) override;

  const stretch::Settings& settings() const { return settings_; }
  int mode() const { return settings_.mode; }
  // The current mode's black and white points.
  void plotLevels(float& black, float& white) const;

  // Each stores only a changed value and then marks the node dirty.
  // 1 and 2 stay, anything else becomes 0 (MTF).
  void setMode(int mode);
  // Unclamped; the pass floors white - black at 1e-6.
  void setLevels(float black, float midtone, float white);
  void setAsinhLevels(float black, float midtone, float white);
  void setGhsLevels(float black, float white);
  // Stores stretch::asinh::stretchFromUiPercent(percent).
  void setStrengthPercent(float percent);
  void setGhsStretch(float D);        // [0, 20]
  void setGhsLocal(float b);          // [-5, 15]
  void setGhsSymmetry(float SP);      // [lowProtect, highProtect]
  void setGhsLowProtect(float LP);    // [0, symmetry]
  void setGhsHighProtect(float HP);   // [symmetry, 1]

  // The "Auto" action: fits at once when the input holds an image (marking the node
  // dirty only when something was fitted), else asks the next evaluation with an
  // input to fit first.
  void autoStretch();
  // Measures the input and fits the current mode's parameters; false, with nothing
  // changed and a warning logged, for a flat image or a failed measurement. Does not
  // mark the node dirty. The luminance median comes from every sampleStep-th pixel
  // of every sampleStep-th row (autoSampleStep of the input without one); the
  // extremes, the background and the channel maxima's tail from every pixel.
  bool fitAuto();
  bool fitAuto(int sampleStep);
  // 1 up to about 8 megapixels, then the step that leaves about 2 megapixels: on a
  // 24-megapixel sky the fitted points stay within 1e-3 of the whole image's.
  static int autoSampleStep(int width, int height);
  bool autoPending() const { return autoPending_; }

  // Releases the work image, the fit images and the editor's histogram cache.
  void dropWork();
  // Brings the editor's histograms up to date with the input and the current points;
  // drops them while the editor is hidden or there is no input.
  void refreshPlot();

  // The map that brings the input's values onto the unit scale the points are on (the
  // identity for a frame already on it), by the input frame's value scale, measured
  // once per input image, hash and scale as the display and the export measure it
  // (GpuHistogram::findUnitRange: the luminance's range without the minority of values
  // far beyond the rest, which the pass then clamps).
  const UnitRange& inputRange(Image& input);

  // The editor's histograms: luminance over [fullMin, fullMax] (the input's range
  // without its spikes, widened to the points) and over [black, white], both on the points' scale; empty
  // when not made.
  const std::vector<uint32_t>& fullBins() const { return plot_.fullBins; }
  const std::vector<uint32_t>& zoomBins() const { return plot_.zoomBins; }
  float fullMin() const { return plot_.fullMin; }
  float fullMax() const { return plot_.fullMax; }

  // Whether the editor panel exists and is shown.
  bool editorShown() const;
  // The card's toggle: shows or hides the editor panel (centred over the viewport
  // area when shown) and brings its histograms up to date, or asks for an evaluation
  // when there is no input yet. Nothing without a panel.
  void toggleEditor();
  // Centres the editor panel over the viewport area of the window (over its parent's
  // area outside a shell), on the half-point grid.
  void placeEditor();

  // One pass of `shader` reading `input` and writing `output` over the output,
  // submitted in chunks sized by `chunks`.
  void dispatch(Shader& shader, const char* inputName, Image& input, const char* outputName, Image& output,
                GpuChunkState& chunks);

private:
  // The editor's histogram cache and what it was made from.
  struct PlotCache {
    ImageRef luma;
    std::unique_ptr<GpuHistogram> histogram;
    std::vector<uint32_t> zoomBins;
    std::vector<uint32_t> fullBins;
    const Image* image = nullptr;
    uint64_t inputHash = 0;
    float zoomBlack = 0;
    float zoomWhite = 0;
    float fullMin = 0;
    float fullMax = 1;
    bool fullValid = false;
    bool lumaValid = false;
  };

  uint64_t contentHash(uint64_t inputHash) const;
  // Stores the values in their members when every one is finite; marks the node dirty
  // on a change.
  void storeNumbers(std::initializer_list<std::pair<float stretch::Settings::*, float>> numbers);
  bool measureAndFit(Image& input, int sampleStep);
  void forgetPlot();

  GpuContext& context_;
  ImageRef work_;
  ImageRef fitImage_;  // the automatic fit's luminance, then its channel maxima
  std::unique_ptr<GpuHistogram> fitHistogram_;
  std::unique_ptr<BackgroundMeasure> fitBackground_;
  std::shared_ptr<Shader> stretchShader_;
  std::shared_ptr<Shader> lumaShader_;
  std::shared_ptr<Shader> rgbMaxShader_;
  GpuChunkState stretchChunks_;
  GpuChunkState lumaChunks_;
  GpuChunkState rgbMaxChunks_;
  stretch::Settings settings_;
  PlotCache plot_;
  UnitRange inputRange_;
  const Image* rangeImage_ = nullptr;  // compared only
  uint64_t rangeHash_ = 0;
  ValueScale rangeScale_ = ValueScale::Unknown;
  ui::Floating* editor_ = nullptr;  // owned by the overlay's view tree
  bool autoPending_ = false;
};

}  // namespace kelvo
