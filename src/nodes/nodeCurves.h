#pragma once
// NodeCurves: four tone curves (master, then red, green and blue) applied to an image
// in one GPU pass that reads them from a 512 x 1 lookup image, texel i holding the
// four curves at the linear value i / 511. Curves are stored as linear points and
// interpolated in the sRGB-encoded space (nodes/toneCurve.h). The output is always
// labelled display-encoded; identity curves pass the input's image and hash through.
//
// Owns its "curves" shader instance, the four curves, the work image and the lookup
// image, rebuilt only after a curve changed (lutDirty). Every edit of a curve ends
// with `changed()`. UI thread only; the pass waits for the GPU.
#include <array>
#include <cstdint>
#include <memory>

#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/toneCurve.h"

namespace kelvo {

class GpuContext;
class Shader;

class NodeCurves : public Node {
public:
  using Point = CurvePoint;
  using Curve = ToneCurve;
  static constexpr int kCurves = 4;  // master, red, green, blue
  static constexpr int kLutSize = 512;

  explicit NodeCurves(GpuContext& context);
  ~NodeCurves() override;

  static Curve identity() { return identityCurve(); }

  const char* typeName() const override { return "Curves"; }
  const char* typeId() const override { return nodeTypes::curves; }
  float viewWidth() const override { return 100; }
  json::value writeSettings() const override;
  // Throws "curves settings must be an object", "curve must be an object", "curve
  // points must be an array" or "curve point must contain x and y", changing nothing;
  // otherwise takes the four curves, canonicalised, and sets lutDirty (not the
  // parameters-dirty flag).
  void readSettings(const json::value& settings) override;
  void evaluate() override;

  // Curve i, i clamped to 0..3. Whoever edits a curve calls changed() afterwards.
  Curve& curve(int i);
  const Curve& curve(int i) const;
  // Curve i back to its two end points (enabled flag kept); all four to the identity.
  void resetCurve(int i);
  void resetAll();
  // After any edit: lutDirty and parameters dirty.
  void changed();
  void canonicalize();
  bool neutral() const;
  uint64_t resultHash(uint64_t inputHash) const;
  // Canonicalises and uploads the four curves into the lookup image.
  void rebuildLut();

  bool lutDirty() const { return lutDirty_; }
  const ImageRef& lutImage() const { return lut_; }
  const ImageRef& workImage() const { return work_; }

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  std::array<Curve, kCurves> curves_;
  ImageRef work_;
  ImageRef lut_;
  bool lutDirty_ = true;
};

}  // namespace kelvo
