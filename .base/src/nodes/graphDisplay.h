#pragma once
// GraphDisplay: the per-frame publishing of the graph's preview as the application
// runs it, and what the viewport is showing because of it: the shown image (a counted
// reference), its view space and the display generation, which grows by one each
// time an image (or none) is presented, so that readers can tell a new image.
//
// Owned by the application; holds no pointer into the graph between calls.
// UI thread only.
#include <cstdint>

#include "gpu/imageRef.h"
#include "nodes/frame.h"

namespace kelvo {

class Graph;

class GraphDisplay {
public:
  // Takes every node's parameters-dirty flag, in graph order; true when one of the
  // dirty nodes was in the preview cone. Flags outside the cone are cleared too.
  static bool takeParametersDirty(Graph& graph);

  // The per-frame step: publish when a node in the preview cone changed; true then.
  bool publishChanges(Graph& graph, bool frameStripOpen);
  // Takes the dirty flags, evaluates the preview and, unless the frame strip shows
  // its own frame, makes the preview resident and presents it (or no image).
  void publish(Graph& graph, bool frameStripOpen);
  // Shows an image (or none), increases the generation and tells every node of the
  // graph (when there is one) the view space and whether it is the previewed node or
  // upstream of it; frames not from the graph make every node inactive.
  void present(Graph* graph, const ImageRef& image, const ImageGeometry& geometry, bool fromGraph);

  Image* shownImage() const { return shownImage_.image(); }
  const ImageViewSpace& viewSpace() const { return viewSpace_; }
  uint64_t generation() const { return generation_; }

private:
  ImageRef shownImage_;
  ImageViewSpace viewSpace_;
  uint64_t generation_ = 0;
};

}  // namespace kelvo
