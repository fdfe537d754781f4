/*
 * Picks the viewport status by checking, in order, saving, busy nodes upstream of the preview, the
 * preview picture's note and the count of unopened nodes, and returns the first that yields text.
 */
#include "application/viewportStatus.h"

#include <string>

#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

std::string activeViewportNote(const Node& node, std::unordered_set<const Node*>& visited) {
  // A node seen before ends its branch with no note, so a cycle, or a node reached by two paths,
  // is visited only once.
  if (!visited.insert(&node).second) return {};
  if (node.viewportBusy()) {
    const std::string status = node.viewportStatus();
    if (!status.empty()) return std::string(node.typeName()) + ": " + status;
  }
  // A node holding its upstream stops the walk here even when it is not busy itself; a busy node
  // with an empty status also falls through to this check.
  if (node.holdUpstream) return {};
  for (const Port& input : node.inputs()) {
    if (!input.source || !input.source->owner) continue;
    std::string note = activeViewportNote(*input.source->owner, visited);
    if (!note.empty()) return note;
  }
  return {};
}

std::string viewportStatusText(const Graph* graph, bool saving, bool imageShown) {
  if (graph) {
    if (saving) return "Saving";
    const Port* preview = graph->preview();
    if (preview && preview->owner) {
      std::unordered_set<const Node*> visited;
      std::string note = activeViewportNote(*preview->owner, visited);
      if (!note.empty()) return note;
    }
    if (const Port* picture = graph->previewPicture(); picture && !picture->frame.note.empty())
      return picture->frame.note;
    if (const size_t kept = graph->unopenedNodes().size(); kept > 0)
      return kept == 1 ? std::string("1 node kept unopened") : std::to_string(kept) + " nodes kept unopened";
  }
  return imageShown ? std::string() : std::string("No image");
}

}  // namespace kelvo
