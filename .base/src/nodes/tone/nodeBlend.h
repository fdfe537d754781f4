#pragma once
// NodeBlend: combines two images of the same size pixel by pixel in one GPU pass, by
// one of six modes. The output is derived from the "base" input's frame (geometry,
// astrometry, name) whatever the overlay contributed. Missing inputs, a disabled
// node or a size mismatch pass one input through; a mismatch also shows a status.
//
// Owns its "blend" shader instance and the work image (released whenever a frame is
// passed through). UI thread only; the pass blocks until the GPU is done.
#include <cstdint>
#include <memory>
#include <string>

#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class GpuContext;
class Shader;

class NodeBlend : public Node {
public:
  enum Mode : int32_t { add = 0, screen = 1, multiply = 2, lighten = 3, darken = 4, difference = 5 };
  static constexpr int kModes = 6;

  explicit NodeBlend(GpuContext& context);
  ~NodeBlend() override;

  // The settings name of a mode ("add", "screen", ...); anything outside 1 to 5 is "add".
  static const char* modeId(int mode);
  // The card's label of a mode ("Add", "Screen", ...); anything outside 1 to 5 is "Add".
  static const char* modeLabel(int mode);
  // The mode named exactly `name`; throws "unknown blend mode" for any other text.
  static Mode parseMode(const std::string& name);

  const char* typeName() const override { return "Blend"; }
  const char* typeId() const override { return nodeTypes::blend; }
  float viewWidth() const override { return 150; }
  json::value writeSettings() const override;
  // Throws "blend settings must be an object" or "unknown blend mode"; marks nothing dirty.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  std::string viewportStatus() const override { return status_; }
  // The card: the enable switch and the "Mode" combo.
  void buildView(ui::View& box) override;

  // Clamps to 0..5; a change marks the node dirty.
  void setMode(int mode);
  Mode mode() const { return mode_; }
  uint64_t resultHash(uint64_t baseHash, uint64_t overlayHash) const;
  const ImageRef& workImage() const { return work_; }

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef work_;
  Mode mode_ = add;
  std::string status_;
};

}  // namespace kelvo
