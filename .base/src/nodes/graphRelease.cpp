// Releasing rebuildable outputs when GPU memory runs short: the offers the graph makes
// to the image pool, and which outputs it keeps when the pool asks.
#include <algorithm>

#include "gpu/imagePool.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

Graph::Working::Working(Graph* graph, const Node& node, bool evaluation) : graph_(graph), evaluation_(evaluation) {
  if (!graph_) return;
  graph_->working_.push_back(&node);
  if (evaluation_) ++graph_->evaluations_;
}

Graph::Working::~Working() {
  if (!graph_) return;
  graph_->working_.pop_back();
  if (evaluation_) --graph_->evaluations_;
}

void Graph::offerRelease(Port& output) {
  const ImageRef& image = output.frame.image;
  const auto known = releasable_.find(&output);
  if (known != releasable_.end()) {
    if (known->second.image == image.image()) {
      known->second.pool->touchReclaim(known->second.id);
      return;
    }
    withdrawRelease(output);
  }
  if (!image) return;
  ImagePool* pool = image.pool();
  const uint64_t id = pool->offerReclaim(image.image(), [this, &output] { return releaseOutput(output); });
  if (id != 0) releasable_[&output] = {pool, image.image(), id};
}

void Graph::withdrawRelease(const Port& output) {
  const auto known = releasable_.find(&output);
  if (known == releasable_.end()) return;
  known->second.pool->withdrawReclaim(known->second.id);
  releasable_.erase(known);
}

void Graph::withdrawReleases(const Node& node) {
  for (const Port& output : node.outputs()) withdrawRelease(output);
}

void Graph::touchRelease(const Port& output) {
  const auto known = releasable_.find(&output);
  if (known != releasable_.end()) known->second.pool->touchReclaim(known->second.id);
}

bool Graph::keptFromRelease(const Port& output) const {
  // Outside a graph evaluation, code on this thread may hold input images it read
  // through Node::inputImage (an Auto fit, a histogram, a measurement over several
  // inputs): nothing is released.
  if (evaluations_ == 0) return true;
  const Port* picture = previewPicture();
  if (picture == &output) return true;
  const auto working = [this](const Node* node) {
    return std::find(working_.begin(), working_.end(), node) != working_.end();
  };
  if (working(output.owner)) return true;
  for (const Link& link : links_) {
    if (link.output != &output) continue;
    if (working(link.input->owner)) return true;
    // The previewed node is evaluated again on its inputs as they stand while the user
    // drags its controls.
    if (picture && link.input->owner == picture->owner) return true;
  }
  return false;
}

bool Graph::releaseOutput(Port& output) {
  const Image* image = output.frame.image.image();
  const auto known = releasable_.find(&output);
  if (known == releasable_.end() || known->second.image != image) {
    // The node replaced its output some other way: the offer is stale.
    withdrawRelease(output);
    return false;
  }
  if (keptFromRelease(output)) return false;
  withdrawRelease(output);
  for (const Link& link : links_) {
    if (link.output == &output && link.input->frame.image.image() == image) link.input->frame.image.reset();
  }
  output.frame.image.reset();
  output.owner->releaseWork(output.index);
  return true;
}

}  // namespace kelvo
