#pragma once
// Nodes for the application tests. A PaintNode's outputs show an image of one color
// (a pool image filled by upload; no image without a GPU context), changing with its
// color; it passes nothing through, but its hash mixes its inputs' hashes, so a
// change upstream reaches it. Busy state, status, domain and outputs are set by the
// test; every call the application makes on a node is counted, and the calls that
// matter for shutdown go to a shared event list. Test thread only.
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"

namespace kelvo {

class GpuContext;

namespace test {

inline constexpr char kPaintType[] = "paint";

class PaintNode : public Node {
public:
  // `inputs` image inputs and `outputs` image outputs named "image", "b", "c", ...
  PaintNode(GpuContext* gpu, int inputs = 0, int outputs = 1, const char* name = "Paint");

  const char* typeName() const override { return name_; }
  const char* typeId() const override { return kPaintType; }
  void evaluate() override;
  void releaseView() override { ++releases; }
  void updateTools(const ImageViewSpace* space, bool active) override;
  std::string viewportStatus() const override { return status; }
  bool viewportBusy() const override { return busy; }
  void abortOperation() override;

  void setColor(vec4 value);

  GpuContext* gpu = nullptr;
  int width = 8;
  int height = 6;
  vec4 color{0.5f, 0.25f, 0.125f, 1};
  ImageDomain domain = ImageDomain::nonlinear;
  ValueScale scale = ValueScale::Unit;  // its colors are in 0-1
  FrameProvenance provenance = FrameProvenance::derived;
  FrameAstrometry astrometry;
  std::string note;
  bool busy = false;
  std::string status;
  // When not empty, evaluate throws it.
  std::string failure;
  std::vector<std::string>* events = nullptr;

  int evaluations = 0;
  int releases = 0;
  int toolUpdates = 0;
  bool toolsActive = false;

private:
  const char* name_;
  ImageRef work_;  // the image its outputs show
};

}  // namespace test
}  // namespace kelvo
