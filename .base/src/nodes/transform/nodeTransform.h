#pragma once
// NodeTransform: the processing node that flips an image, rotates it about its centre
// (0 and 180 degrees as exact pixel permutations, any other angle resampled with the
// zoom that keeps the frame covered) and crops it to a normalised rectangle, in one
// pass of the "transform" shader. The frame's geometry and WCS follow the same
// mapping, so overlays and sky positions stay on the same content. The crop is edited
// with the crop tool on the viewport; while the tool is open the node shows the whole
// transformed frame and leaving it applies the crop.
//
// Owns its shader instance and its work image (kept between evaluations, released
// whenever the input is passed through). The card's button and labels and the crop
// tool (nodes/cropTool.h) are owned by the view tree; the node tracks them and reads
// them as gone once destroyed. UI thread only; the pass waits for the GPU.
#include <cstdint>
#include <memory>
#include <string>

#include "common/vecmath.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "ui/view.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;

class NodeTransform : public Node {
public:
  explicit NodeTransform(GpuContext& context);
  ~NodeTransform() override;

  const char* typeName() const override { return "Transform"; }
  const char* typeId() const override { return nodeTypes::transform; }
  float viewWidth() const override { return 110; }
  // {"flipH", "flipV", "angle", "crop": [x0, y0, x1, y1]}.
  json::value writeSettings() const override;
  // Throws std::runtime_error "transform settings are invalid" for a non-object.
  // Malformed or non-finite members fall back (flips false, angle 0, the crop left as
  // it was); never marks the parameters dirty.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // The card: enable switch, "Edit" button, and the "Rotate", "Flip", "Crop" rows.
  void buildView(ui::View& box) override;
  // The crop tool on the viewport's tool surface, hidden unless editing.
  void buildTools(ui::View& surface) override;
  void takeChrome(ui::View*& tools, ui::View*& overlay) override;

  // Clamps and stores the crop rectangle; takes effect when editing ends.
  void setCropRect(vec4 rect);
  // Wraps into [0, 360); a non-finite angle is 0.
  void setAngle(float degrees);
  void toggleFlipH();
  void toggleFlipV();
  void toggleEdit();

  // false while editing or for the whole frame.
  bool cropApplied() const;
  bool passthrough() const;
  // The crop in pixels of an image of that size; true when it is not the whole image.
  bool cropWindow(int width, int height, int& x0, int& y0, int& x1, int& y1) const;
  // Runs the pass from `source` into `target`, whose size is the output's; waits.
  void render(Image& source, Image& target, int originX, int originY);

  vec4 cropRect() const { return crop_; }
  float angle() const { return angle_; }
  // The angle in (-180, 180].
  float signedAngle() const { return angle_ > 180 ? angle_ - 360 : angle_; }
  bool flipH() const { return flipH_; }
  bool flipV() const { return flipV_; }
  bool editing() const { return editing_; }

  // The card's texts: "Rotate" ("%.1f°"), "Flip" ("H+V", "H", "V", "—") and "Crop"
  // ("Full" or "<w>×<h>%").
  std::string rotateText() const;
  std::string flipText() const;
  std::string cropText() const;

  // Passes run since construction.
  int renders() const { return renders_; }

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef work_;
  vec4 crop_{0, 0, 1, 1};
  float angle_ = 0;
  bool flipH_ = false;
  bool flipV_ = false;
  bool editing_ = false;
  int renders_ = 0;
  ui::ViewRef cropTool_;
};

}  // namespace kelvo
