// Graph membership: adding nodes with generated ids and placement, finding and
// removing them, and tearing the graph down.
#include "nodes/graph.h"

#include <algorithm>
#include <random>
#include <utility>

#include "common/error.h"
#include "nodes/node.h"

namespace kelvo {

namespace {

// The number of draws generateId makes before it throws; each draw that lands on a taken id uses
// one.
constexpr int kIdTries = 16;
// The horizontal space addNode leaves between an unplaced node and the right edge of the previous
// last node.
constexpr float kPlacementGap = 24;

bool validIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

Graph::Graph()
    : idSource_([] {
        // A fresh device per draw: ids must not repeat across graphs or runs.
        std::random_device device;
        return static_cast<uint32_t>(device());
      }) {}

// Releases are withdrawn and every back pointer is cleared before any node is destroyed, and every
// linked input's source is nulled, so node destructors run with graph_ already null.
Graph::~Graph() {
  for (const auto& node : nodes_) {
    withdrawReleases(*node);
    node->graph_ = nullptr;
  }
  preview_ = nullptr;
  for (Link& link : links_) link.input->source = nullptr;
  links_.clear();
  nodes_.clear();
}

void Graph::setIdSource(IdSource source) { idSource_ = std::move(source); }

bool Graph::contains(const Node* node) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [node](const auto& n) { return n.get() == node; });
}

bool Graph::validId(const std::string& id) { return std::all_of(id.begin(), id.end(), validIdCharacter); }

// Unopened entries count too, so a new node never takes an id that a kept unknown node will be
// written back with.
bool Graph::idTaken(const std::string& id) const {
  if (find(id)) return true;
  return std::any_of(unopenedNodes_.begin(), unopenedNodes_.end(),
                     [&id](const json::value& entry) { return entry("id").as_string() == id; });
}

std::string Graph::generateId(const Node& node) const {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < kIdTries; ++attempt) {
    uint32_t value = idSource_();
    std::string id = std::string(node.typeId()) + "-";
    // Lowest nibble first: the value 0x1234abcd gives dcba4321, so a node of type "blur" gets the
    // id "blur-dcba4321".
    for (int digit = 0; digit < 8; ++digit, value >>= 4) id += kHex[value & 0xf];
    if (!idTaken(id)) return id;
  }
  throw error_t("cannot allocate node id");
}

Node* Graph::addNode(std::unique_ptr<Node> node, const std::string& id) {
  if (!node) throw error_t("cannot add an empty node");
  std::string nodeId = id.empty() ? generateId(*node) : id;
  if (!validId(nodeId)) throw error_t("invalid node id: %s", nodeId.c_str());
  if (idTaken(nodeId)) throw error_t("duplicate node id: %s", nodeId.c_str());
  node->id_ = std::move(nodeId);
  // Example: if the last node sits at x 100 and is 180 wide, this node goes to (304, 0), that is
  // 100 + 180 + 24. The first node of a graph goes to (0, 0).
  if (!node->placed()) {
    float x = 0;
    if (!nodes_.empty()) {
      const Node& last = *nodes_.back();
      x = last.editorPosition().x + last.viewWidth() + kPlacementGap;
    }
    node->setEditorPosition({x, 0});
  }
  node->graph_ = this;
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

Node* Graph::find(const std::string& id) const {
  for (const auto& node : nodes_)
    if (node->id() == id) return node.get();
  return nullptr;
}

void Graph::removeNode(Node& node) {
  const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&node](const auto& n) { return n.get() == &node; });
  if (it == nodes_.end()) throw error_t("node is not in the graph");
  node.cancel();
  withdrawReleases(node);
  node.graph_ = nullptr;
  if (preview_ && preview_->owner == &node) preview_ = nullptr;
  // Walks backwards, so erasing index i leaves the indices still to visit in place. A link out of
  // the node empties its consumer's input through unlinkInput, after first clearing a preview on
  // that input. A link into the node is only erased, because its inputs go with the node.
  for (size_t i = links_.size(); i-- > 0;) {
    // Taken by value, because the erase below invalidates any reference into links_.
    const Link link = links_[i];
    if (link.output->owner == &node) {
      if (preview_ == link.input) preview_ = nullptr;
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
      unlinkInput(*link.input);
    } else if (link.input->owner == &node) {
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  dropUnopenedLinks(node.id(), nullptr);
  // Erase first, destroy after: the node's destructor must not see itself in the graph.
  std::unique_ptr<Node> removed = std::move(*it);
  nodes_.erase(it);
}

}  // namespace kelvo
