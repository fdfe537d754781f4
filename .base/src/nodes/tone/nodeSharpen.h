#pragma once
// NodeSharpen: boosts detail at three scales. The input is copied into a result image,
// then one "sharpen" pass per scale, from the first up to the highest active one,
// smooths the previous pass's low-pass image (the input for the first) a scale
// further and adds that scale's detail, times its weight, to the result. Passes run in
// timed chunks. A node with no active scale passes its input through.
//
// Owns its "sharpen" shader instance, two low-pass images used alternately, the result
// image and the chunk state learned across evaluations; refers to the three sliders of
// the card it last built through view references, which read as null once the card is
// gone. Weights always hold finite values in [0, 3]. UI thread only; each pass waits
// for the GPU.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/parameters.h"
#include "ui/view.h"

namespace kelvo {

class GpuContext;
class Shader;

namespace ui {
class Slider;
}  // namespace ui

// One pass of the sharpen shader: its "step", "taps" and "boost" uniforms.
struct SharpenPass {
  int step = 0;
  int taps = 3;
  float boost = 0;
  bool operator==(const SharpenPass&) const = default;
};

// The passes for three scale weights and the on/off bits (bit i: scale i + 1): scales
// 0 up to the highest one switched on with a weight above 1e-6, a scale switched off
// or without weight running with boost 0 because the next one smooths its output
// further. Empty when no scale is active.
std::vector<SharpenPass> sharpenPassPlan(const std::array<float, 3>& weights, uint32_t onMask);

class NodeSharpen : public Node {
public:
  static constexpr int kScales = 3;
  static constexpr float kMaxWeight = 3;

  explicit NodeSharpen(GpuContext& context);
  ~NodeSharpen() override;

  const char* typeName() const override { return "Sharpen"; }
  const char* typeId() const override { return nodeTypes::sharpen; }
  float viewWidth() const override { return 130; }
  json::value writeSettings() const override;
  // Throws "sharpen settings must contain three weights" unless "weights" is an array
  // of three; weights and the low three bits of "onMask" are applied as the setters do.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // The card: the enable switch and one slider with its own switch per scale.
  void buildView(ui::View& box) override;
  void releaseView() override;

  // A scale outside 0 to 2 is ignored; the weight is clamped to [0, 3] (a NaN is
  // ignored); a change marks the node dirty.
  void setWeight(int scale, float weight);
  void setScaleEnabled(int scale, bool on);

  float weight(int scale) const { return weights_[scale]; }
  std::array<float, kScales> weights() const;
  uint32_t onMask() const { return onMask_; }
  bool neutral() const;
  uint64_t resultHash(uint64_t inputHash) const;
  // Releases both low-pass images and the result image.
  void dropWork();
  const ImageRef& resultImage() const { return result_; }
  const GpuChunkState& chunkState() const { return chunks_; }
  ui::Slider* slider(int scale) const;

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef low_[2];
  ImageRef result_;
  Parameters weights_;
  uint32_t onMask_ = 7;
  GpuChunkState chunks_;
  std::array<ui::ViewRef, kScales> sliders_;
};

}  // namespace kelvo
