// Application: source cards holding a file not loaded yet. Publishing loads only what
// the preview needs, so a card outside the preview's cone would wait for ever; it
// shows "Loading…" for one frame and is loaded at the next.
#include <string>
#include <vector>

#include "application/application.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"

namespace kelvo {
namespace {

bool fileWaiting(const Node& node) {
  if (const auto* image = dynamic_cast<const NodeImage*>(&node)) return image->fileWaiting();
  if (const auto* sequence = dynamic_cast<const NodeSequence*>(&node)) return sequence->fileWaiting();
  return false;
}

}  // namespace

void Application::loadWaitingSources() {
  std::vector<std::string> ids;
  ids.swap(waitingSources_);
  if (!graph_) return;
  for (const std::string& id : ids) {
    Node* node = graph_->find(id);
    if (!node || !fileWaiting(*node)) continue;
    guarded("file load", [this, node] { graph_->evaluate(*node); });
    // When the preview needs it after all, the display takes the loaded frame.
    node->parametersDirty = true;
  }
}

void Application::noteWaitingSources() {
  waitingSources_.clear();
  if (!graph_) return;
  for (const auto& node : graph_->nodes())
    if (fileWaiting(*node)) waitingSources_.push_back(node->id());
}

}  // namespace kelvo
