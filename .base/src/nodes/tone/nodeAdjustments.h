#pragma once
// NodeAdjustments: five color adjustments of one image in one GPU pass: green-cast
// removal, color temperature, tint, vibrance and saturation. At its neutral settings
// it passes its input through untouched (same image, same hash); otherwise it
// publishes its work image in the input's domain.
//
// Owns its "adjustments" shader instance and the work image (kept between
// evaluations, released on pass-through); refers to the five sliders of the card it
// last built through view references, which read as null once the card is gone.
// Parameters always hold finite values inside their ranges. UI thread only; the pass
// blocks until the GPU is done.
#include <array>
#include <memory>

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

class NodeAdjustments : public Node {
public:
  // The parameters in settings, hash and card order.
  enum Parameter { kGreen = 0, kTemp, kTint, kVibrance, kSaturation, kParameters };

  explicit NodeAdjustments(GpuContext& context);
  ~NodeAdjustments() override;

  const char* typeName() const override { return "Adjustments"; }
  const char* typeId() const override { return nodeTypes::adjustments; }
  float viewWidth() const override { return 130; }
  json::value writeSettings() const override;
  // Null changes nothing; another non-object throws "adjustments settings must be an
  // object". Members are read by readParameter and applied as their setters do.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // The card: the enable switch and one slider per parameter.
  void buildView(ui::View& box) override;
  void releaseView() override;

  // Each clamps to its range (a NaN or an infinity is ignored) and marks the node dirty
  // on a change; the card's sliders show the values they read.
  void setGreen(float value) { set(kGreen, value); }            // [0, 1]
  void setTemp(float value) { set(kTemp, value); }              // [-1, 1]
  void setTint(float value) { set(kTint, value); }              // [-1, 1]
  void setVibrance(float value) { set(kVibrance, value); }      // [-1, 1]
  void setSaturation(float value) { set(kSaturation, value); }  // [0, 10]
  void set(Parameter parameter, float value);

  float value(Parameter parameter) const { return values_[parameter]; }
  float green() const { return values_[kGreen]; }
  float temp() const { return values_[kTemp]; }
  float tint() const { return values_[kTint]; }
  float vibrance() const { return values_[kVibrance]; }
  float saturation() const { return values_[kSaturation]; }
  bool neutral() const;
  // The content hash of the result for an input of hash `inputHash`.
  uint64_t resultHash(uint64_t inputHash) const;
  const ImageRef& workImage() const { return work_; }
  ui::Slider* slider(Parameter parameter) const;

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef work_;
  Parameters values_;
  std::array<ui::ViewRef, kParameters> sliders_;
};

}  // namespace kelvo
