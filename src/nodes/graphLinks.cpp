// Graph links: the link rules, domain inference, linking and unlinking, the preview
// port and reachability between nodes.
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

namespace {

// The graph's ports belong to its own nodes, which it may change; callers hand ports
// in as const where a call only reads them.
Port& owned(const Port& port) { return const_cast<Port&>(port); }

// Names a domain mask for warnings; 0, meaning no common domain, reads as "none".
const char* domainName(int mask) {
  switch (mask) {
    case 1: return "linear";
    case 2: return "nonlinear";
    case 3: return "either";
    default: return "none";
  }
}

}  // namespace

// Flood-fills across every port tied to this one, through links in both directions and same-group
// image ports on a node, ANDing their domain masks. Linear (1) meeting either (3) gives 1, and
// adding nonlinear (2) gives 0. Links into ignoredInput are skipped. Non-image ports give 3.
int Graph::domainMask(const Port& port, const Port* ignoredInput) const {
  if (port.kind != PortKind::image) return 3;
  int mask = 3;
  std::unordered_set<const Port*> visited;
  std::vector<const Port*> stack{&port};
  const auto push = [&](const Port* p) {
    if (visited.insert(p).second) stack.push_back(p);
  };
  visited.insert(&port);
  while (!stack.empty()) {
    const Port* p = stack.back();
    stack.pop_back();
    mask &= static_cast<int>(p->domains);
    // Only a group of 0 or more ties siblings; a negative group joins nothing.
    if (p->group >= 0 && p->owner) {
      for (const Port& sibling : p->owner->inputs())
        if (sibling.kind == PortKind::image && sibling.group == p->group) push(&sibling);
      for (const Port& sibling : p->owner->outputs())
        if (sibling.kind == PortKind::image && sibling.group == p->group) push(&sibling);
    }
    for (const Link& link : links_) {
      if (link.input == ignoredInput) continue;
      if (link.output == p) push(link.input);
      if (link.input == p) push(link.output);
    }
  }
  return mask;
}

// Masks 0 and 3 both map to either.
ImageDomain Graph::imageDomain(const Port& port) const {
  const int mask = domainMask(port, nullptr);
  if (mask == 1) return ImageDomain::linear;
  if (mask == 2) return ImageDomain::nonlinear;
  return ImageDomain::either;
}

bool Graph::domainsMeet(const Port& output, const Port& input) const {
  // Both floods ignore the link now entering the input: a replaced link does not count.
  return (domainMask(output, &input) & domainMask(input, &input)) != 0;
}

// Returns the first failing rule's message, or null when the link is allowed. The cycle test asks
// whether the input's node already reaches the output's node.
const char* Graph::refusal(const Port& output, const Port& input, bool domainRule) const {
  if (output.isInput || !input.isInput) return "link must go from an output to an input";
  if (output.kind != input.kind) return "port kind mismatch";
  if (!output.owner || !input.owner || output.owner == input.owner) return "node cannot connect to itself";
  if (domainRule && output.kind == PortKind::image && !domainsMeet(output, input)) return "image domain mismatch";
  if (pathExists(input.owner, output.owner)) return "link would create a cycle";
  return nullptr;
}

bool Graph::canConnect(const Port& output, const Port& input) const { return !refusal(output, input, true); }

void Graph::connect(const Port& output, Port& input) {
  if (const char* message = refusal(output, input, true)) throw error_t("%s", message);
  link(output, input);
}

// Structural rules still throw, but a domain clash only warns and the saved link is kept.
void Graph::connectLoaded(const Port& output, Port& input) {
  if (const char* message = refusal(output, input, false)) throw error_t("%s", message);
  if (output.kind == PortKind::image && !domainsMeet(output, input)) {
    log_file::global().warning("[graph] link %s.%s -> %s.%s joins %s to %s; kept as saved", output.owner->id().c_str(),
                               output.name, input.owner->id().c_str(), input.name,
                               domainName(domainMask(output, &input)), domainName(domainMask(input, &input)));
  }
  link(output, input);
}

// An input has at most one link: relinking to the same output does nothing, and any other link
// into it is replaced. The input's frame and sequence are cleared so it cannot show the old
// source's data.
void Graph::link(const Port& output, Port& input) {
  if (input.source == &output) return;
  std::erase_if(links_, [&input](const Link& l) { return l.input == &input; });
  links_.push_back({&output, &input});
  input.source = &owned(output);
  input.frame = Frame{};
  input.sequence.reset();
  input.owner->portsChanged();
}

void Graph::unlinkInput(Port& input) {
  input.source = nullptr;
  input.frame = Frame{};
  input.sequence.reset();
  if (input.owner) input.owner->portsChanged();
}

void Graph::disconnect(Port& input) {
  if (!input.isInput) throw error_t("only input ports can be disconnected");
  Port* former = input.source;
  if (!former) return;
  std::erase_if(links_, [&input](const Link& l) { return l.input == &input; });
  // A preview on the input moves to its former source when that is an image port, so the shown
  // picture stays the same.
  if (preview_ == &input) preview_ = former->kind == PortKind::image ? former : nullptr;
  unlinkInput(input);
}

bool Graph::connected(const Port& port) const {
  if (port.isInput) return port.source != nullptr;
  return std::any_of(links_.begin(), links_.end(), [&port](const Link& l) { return l.output == &port; });
}

void Graph::setPreview(const Port& port) {
  if (port.kind != PortKind::image) throw error_t("preview must be an image port");
  if (port.isInput && !port.source) throw error_t("preview input is not connected");
  preview_ = &owned(port);
}

// Among nodes reachable from `from` (or all nodes when it is null; `from` itself counts), it
// considers those with no linked output and some image output. It picks the largest editor x, with
// ties going to the later node, and shows that node's first image output.
bool Graph::previewLastNode(const Node* from) {
  const Node* last = nullptr;
  const Port* shown = nullptr;
  for (const auto& node : nodes_) {
    if (from && !pathExists(from, node.get())) continue;
    const auto outputs = node->outputs();
    if (std::any_of(outputs.begin(), outputs.end(), [this](const Port& port) { return connected(port); })) continue;
    const auto image = std::find_if(outputs.begin(), outputs.end(),
                                    [](const Port& port) { return port.kind == PortKind::image; });
    if (image == outputs.end()) continue;
    if (last && node->editorPosition().x < last->editorPosition().x) continue;
    last = node.get();
    shown = &*image;
  }
  if (!shown) return false;
  setPreview(*shown);
  return true;
}

Port* Graph::previewPicture() const {
  if (!preview_) return nullptr;
  // An input preview shows the output feeding it.
  return preview_->isInput ? preview_->source : preview_;
}

// Depth-first search along links from output owners to input owners. A node reaches itself, so
// pathExists(n, n) is true.
bool Graph::pathExists(const Node* from, const Node* to) const {
  if (!from || !to) return false;
  std::unordered_set<const Node*> visited{from};
  std::vector<const Node*> stack{from};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node == to) return true;
    for (const Link& link : links_)
      if (link.output->owner == node && visited.insert(link.input->owner).second) stack.push_back(link.input->owner);
  }
  return false;
}

// Breadth-first search by link count: with A→B→C, distance(A, C) is 2. It returns -1 when `to` is
// unreachable.
int Graph::distance(const Node& from, const Node& to) const {
  if (&from == &to) return 0;
  std::unordered_set<const Node*> visited{&from};
  std::vector<const Node*> layer{&from};
  for (int depth = 1; !layer.empty(); ++depth) {
    std::vector<const Node*> next;
    for (const Node* node : layer) {
      for (const Link& link : links_) {
        if (link.output->owner != node || !visited.insert(link.input->owner).second) continue;
        if (link.input->owner == &to) return depth;
        next.push_back(link.input->owner);
      }
    }
    layer = std::move(next);
  }
  return -1;
}

}  // namespace kelvo
