#pragma once
// NodeAdjustments: five colour adjustments of one image in one GPU pass: green-cast
// removal, colour temperature, tint, vibrance and saturation. At its neutral settings
// it passes its input through untouched (same image, same hash); otherwise it
// publishes its work image in the input's domain.
//
// Owns its "adjustments" shader instance and the work image (kept between
// evaluations, released on pass-through). Parameters always hold finite values inside
// their ranges. UI thread only; the pass blocks until the GPU is done.
#include <memory>

#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class GpuContext;
class Shader;

class NodeAdjustments : public Node {
public:
  explicit NodeAdjustments(GpuContext& context);
  ~NodeAdjustments() override;

  const char* typeName() const override { return "Adjustments"; }
  const char* typeId() const override { return nodeTypes::adjustments; }
  float viewWidth() const override { return 130; }
  json::value writeSettings() const override;
  // Null changes nothing; another non-object throws "adjustments settings must be an
  // object". Members are applied as their setters do; a missing one reads as 0.
  void readSettings(const json::value& settings) override;
  void evaluate() override;

  // Each clamps to its range (a NaN is ignored) and marks the node dirty on a change.
  void setGreen(float value);       // [0, 1]
  void setTemp(float value);        // [-1, 1]
  void setTint(float value);        // [-1, 1]
  void setVibrance(float value);    // [-1, 1]
  void setSaturation(float value);  // [0, 10]

  float green() const { return green_; }
  float temp() const { return temp_; }
  float tint() const { return tint_; }
  float vibrance() const { return vibrance_; }
  float saturation() const { return saturation_; }
  bool neutral() const;
  // The content hash of the result for an input of hash `inputHash`.
  uint64_t resultHash(uint64_t inputHash) const;
  const ImageRef& workImage() const { return work_; }

private:
  void store(float& parameter, float value, float lo, float hi);

  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  ImageRef work_;
  float green_ = 0;
  float temp_ = 0;
  float tint_ = 0;
  float vibrance_ = 0;
  float saturation_ = 1;
};

}  // namespace kelvo
