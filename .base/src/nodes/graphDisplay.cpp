/*
 * Turns node parameter changes into a refreshed preview. takeParametersDirty clears each node's
 * dirty flag and reports whether a dirty node lay in the preview cone; publishChanges publishes
 * only in that case. publish evaluates the preview and presents its frame. present records the
 * shown image, its view space and a new generation, then tells each node its tool state.
 */
#include "nodes/graphDisplay.h"

#include <optional>

#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

bool GraphDisplay::takeParametersDirty(Graph& graph) {
  bool inCone = false;
  // Walked once, when the first dirty node needs it: a freshly opened graph has every
  // node dirty.
  std::optional<Graph::NodeSet> cone;
  for (const auto& node : graph.nodes()) {
    if (!node->parametersDirty) continue;
    // Once a dirty node in the cone has been found, the cone is not consulted again, but the
    // remaining flags are still taken.
    if (!inCone) {
      if (!cone) cone = graph.previewCone();
      inCone = cone->contains(node.get());
    }
    node->takeParametersDirty();
  }
  return inCone;
}

bool GraphDisplay::publishChanges(Graph& graph, bool frameStripOpen) {
  if (!takeParametersDirty(graph)) return false;
  publish(graph, frameStripOpen);
  return true;
}

void GraphDisplay::publish(Graph& graph, bool frameStripOpen) {
  // Taken here as well, so a direct call to publish, not made through publishChanges, also leaves
  // no flag set.
  takeParametersDirty(graph);
  graph.evaluatePreview();
  // The viewport shows the strip's frame meanwhile.
  if (frameStripOpen) return;
  graph.materializePreview();
  const Frame* frame = graph.displayFrame();
  present(&graph, frame ? frame->image : ImageRef{}, frame ? frame->geometry : ImageGeometry{}, true);
}

void GraphDisplay::present(Graph* graph, const ImageRef& image, const ImageGeometry& geometry, bool fromGraph) {
  shownImage_ = image;
  viewSpace_ = {geometry, image ? image->width() : 0, image ? image->height() : 0};
  ++generation_;
  if (!graph) return;
  const Port* preview = fromGraph ? graph->preview() : nullptr;
  const Graph::NodeSet active = preview && preview->owner ? graph->upstreamOf(*preview->owner) : Graph::NodeSet{};
  const ImageViewSpace* space = shownImage_ ? &viewSpace_ : nullptr;
  for (const auto& node : graph->nodes()) node->updateTools(space, active.contains(node.get()));
}

}  // namespace kelvo
