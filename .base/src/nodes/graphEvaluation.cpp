// Graph evaluation: wiring frames along links, evaluating upstream first with
// hash-based skipping in the nodes, dropping images that can be rebuilt, and the
// preview's side of it.
#include <vector>

#include "common/error.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

// Evaluates the target and, depth first, every node upstream of it. The visiting and done sets are
// made fresh per call, so a node reached along two paths runs once per call.
void Graph::evaluate(Node& node) {
  if (!contains(&node)) throw error_t("evaluation target is not in the graph");
  // Dropped images keep their frame hash, so wire can still rebuild them through materialize when
  // a downstream node reads them.
  releaseTransientOutputs();
  NodeSet visiting;
  NodeSet done;
  evaluateNode(node, visiting, done);
}

// Only nodes whose transientOutput() is true lose images here, and the port the preview shows
// keeps its image.
void Graph::releaseTransientOutputs() {
  const Port* kept = previewPicture();
  for (const auto& node : nodes_) {
    if (!node->transientOutput()) continue;
    for (Port& output : node->outputs())
      if (&output != kept) output.frame.image.reset();
  }
}

void Graph::evaluateNode(Node& node, NodeSet& visiting, NodeSet& done) {
  if (done.contains(&node)) return;
  // visiting holds the nodes on the current recursion path; meeting one again there means a link
  // loop.
  if (!visiting.insert(&node).second) throw error_t("node graph has a cycle");
  // An adjusting or holdUpstream node skips refreshing its upstream; wire still copies whatever
  // frames those outputs hold now.
  if (!node.adjusting && !node.holdUpstream) {
    for (const Port& input : node.inputs())
      if (input.source && input.source->owner) evaluateNode(*input.source->owner, visiting, done);
  }
  // While this lives, the node is on working_ and evaluations_ is raised, which keepFromRelease
  // reads to spare its images.
  const Working working(this, node, true);
  wire(node);
  node.evaluate();
  node.publishNote();
  // A copy rebuilt for this node alone does not outlive its use.
  for (Port& input : node.inputs())
    if (input.source && !input.source->frame.image) input.frame.image.reset();
  // A node joins done only after it evaluated without throwing.
  visiting.erase(&node);
  done.insert(&node);
}

// Each linked input gets copies of its source's frame and sequence; an unlinked one is reset to
// empty.
void Graph::wire(Node& node) {
  for (Port& input : node.inputs()) {
    if (!input.source) {
      input.frame = Frame{};
      input.sequence.reset();
      continue;
    }
    const Port& source = *input.source;
    touchRelease(source);
    input.frame = source.frame;
    input.sequence = source.sequence;
    // A nonzero hash with no image means the output was released; the owner rebuilds that output
    // index into this input's copy only.
    if (input.frame.hash != 0 && !input.frame.image && source.owner) source.owner->materialize(source.index, input.frame);
  }
}

void Graph::evaluatePreview() {
  const Port* picture = previewPicture();
  if (picture && picture->owner) evaluate(*picture->owner);
}

// The image is rebuilt into the previewed output's own frame, so displayFrame can return it.
void Graph::materializePreview() {
  Port* picture = previewPicture();
  if (!picture || picture->isInput || !picture->owner) return;
  Frame& frame = picture->frame;
  if (frame.hash != 0 && !frame.image) picture->owner->materialize(picture->index, frame);
}

const Frame* Graph::displayFrame() const {
  const Port* picture = previewPicture();
  if (!picture || picture->isInput || !picture->frame.image) return nullptr;
  return &picture->frame;
}

void Graph::refreshPreviewNotes() {
  const Port* picture = previewPicture();
  if (!picture || !picture->owner) return;
  NodeSet done;
  refreshNotes(*picture->owner, done);
}

// Each node is visited once; upstream notes are refreshed before being copied into the inputs, and
// nothing is evaluated.
void Graph::refreshNotes(Node& node, NodeSet& done) {
  if (!done.insert(&node).second) return;
  for (Port& input : node.inputs()) {
    if (!input.source || !input.source->owner) continue;
    refreshNotes(*input.source->owner, done);
    input.frame.note = input.source->frame.note;
  }
  node.publishNote();
}

bool Graph::inPreviewCone(const Node& node) const { return previewCone().contains(&node); }

// The result includes the node itself.
Graph::NodeSet Graph::upstreamOf(const Node& node) const {
  NodeSet visited{&node};
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* current = stack.back();
    stack.pop_back();
    for (const Port& input : current->inputs()) {
      const Node* upstream = input.source ? input.source->owner : nullptr;
      if (upstream && visited.insert(upstream).second) stack.push_back(upstream);
    }
  }
  return visited;
}

Graph::NodeSet Graph::previewCone() const {
  const Port* picture = previewPicture();
  return picture && picture->owner ? upstreamOf(*picture->owner) : NodeSet{};
}

}  // namespace kelvo
