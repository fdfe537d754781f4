#pragma once
// NodeCurves: four tone curves (master, then red, green and blue) applied to an image
// in one GPU pass that reads them from a 512 x 1 lookup image, texel i holding the
// four curves at the linear value i / 511. Curves are stored as linear points and
// interpolated in the sRGB-encoded space (nodes/toneCurve.h). The output is always
// labelled display-encoded; identity curves pass the input's image and hash through.
//
// The curves are edited in a floating panel (nodes/curveEditor.h) over the input's
// RGB histogram, which the node keeps while the panel is shown.
//
// Owns its "curves" shader instance, the four curves, the work image, the lookup image
// (rebuilt only after a curve changed: lutDirty), and the histogram counter with its
// last counts; refers to the panel's floating container without owning it (it goes
// back to the caller through takeChrome); the card's button reads its text from it.
// Every edit of a curve ends with `changed()`. UI thread only; the pass and the
// histogram wait for the GPU.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/curves/toneCurve.h"
#include "ui/view.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;

namespace ui {
class RgbHistogram;
}  // namespace ui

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
  // The card: the enable switch and the "Show editor" / "Hide editor" button.
  void buildView(ui::View& box) override;
  // The editor panel in a hidden floating container at (18, 64), 620 x 460 points.
  void buildOverlay(ui::View& overlay) override;
  // Hands back the floating container (as `overlay`) and forgets it.
  void takeChrome(ui::View*& tools, ui::View*& overlay) override;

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

  // While the editor is shown and the input has an image: the input's sRGB-encoded
  // red, green and blue counts, counted again only for another image or hash;
  // otherwise no counts.
  void refreshHistogram();
  const std::array<std::vector<unsigned>, 3>& histogramBins() const { return bins_; }
  // Whether the editor panel is shown.
  bool editorShown() const;
  // Shows or hides the editor panel, as the card's button does.
  void toggleEditor();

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
  std::unique_ptr<ui::RgbHistogram> histogram_;
  const Image* histogramImage_ = nullptr;
  uint64_t histogramHash_ = 0;
  std::array<std::vector<unsigned>, 3> bins_;
  ui::ViewRef floating_;
};

}  // namespace kelvo
