// Graph links: the link rules, domain inference, linking and unlinking, the preview
// port and reachability between nodes.
#include <algorithm>
#include <unordered_map>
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

// Bit 1 is linear and bit 2 is nonlinear, as imageDomain reads them.
const char* domainName(int mask) {
  switch (mask) {
    case 1: return "linear";
    case 2: return "nonlinear";
    case 3: return "either";
    default: return "none";
  }
}

}  // namespace

// Floods outward from the port across links and across same-group image siblings on one node
// (group 0 or above), ANDing every reached port's domains. For example, if a linear output (1) is
// linked to an input grouped with an either output (3), the result is 1. Links entering
// ignoredInput are not followed.
int Graph::domainMask(const Port& port, const Port* ignoredInput) const {
  if (port.kind != PortKind::image) return 3;
  int mask = 3;
  std::unordered_set<const Port*> visited;
  std::vector<const Port*> stack{&port};
  const auto push = [&](const Port* p) {
    if (visited.insert(p).second) stack.push_back(p);
  };
  // The starting port is marked visited before the loop starts, so a link back to it does not
  // queue it again.
  visited.insert(&port);
  while (!stack.empty()) {
    const Port* p = stack.back();
    stack.pop_back();
    mask &= static_cast<int>(p->domains);
    if (p->group >= 0 && p->owner) {
      for (const Port& sibling : p->owner->inputs())
        if (sibling.kind == PortKind::image && sibling.group == p->group) push(&sibling);
      for (const Port& sibling : p->owner->outputs())
        if (sibling.kind == PortKind::image && sibling.group == p->group) push(&sibling);
    }
    // Every link is scanned for each reached port, which costs ports times links per flood.
    for (const Link& link : links_) {
      if (link.input == ignoredInput) continue;
      if (link.output == p) push(link.input);
      if (link.input == p) push(link.output);
    }
  }
  return mask;
}

// Both mask 0 (no common domain) and mask 3 give either.
ImageDomain Graph::imageDomain(const Port& port) const {
  const int mask = domainMask(port, nullptr);
  if (mask == 1) return ImageDomain::linear;
  if (mask == 2) return ImageDomain::nonlinear;
  return ImageDomain::either;
}

// The sets start from the graph's nodes and are joined along each existing image link, standing in
// for one flood per port.
PortSets Graph::domainSets() const {
  PortSets sets(nodes_);
  for (const Link& l : links_)
    if (l.output->kind == PortKind::image) sets.join(*l.output, *l.input);
  return sets;
}

bool Graph::domainsMeet(const Port& output, const Port& input) const {
  // Both floods ignore the link now entering the input: a replaced link does not count.
  return (domainMask(output, &input) & domainMask(input, &input)) != 0;
}

// Checks only the two ports: direction, kind and distinct owners. Links are not consulted, which
// lets connectLoaded call it before any link exists.
const char* Graph::shapeRefusal(const Port& output, const Port& input) {
  if (output.isInput || !input.isInput) return "link must go from an output to an input";
  if (output.kind != input.kind) return "port kind mismatch";
  if (!output.owner || !input.owner || output.owner == input.owner) return "node cannot connect to itself";
  return nullptr;
}

// The checks run in this order: shape, domain, then cycle. The new link closes a loop exactly when
// a path already leads from the input's owner to the output's owner.
const char* Graph::refusal(const Port& output, const Port& input, bool domainRule) const {
  if (const char* message = shapeRefusal(output, input)) return message;
  if (domainRule && output.kind == PortKind::image && !domainsMeet(output, input)) return "image domain mismatch";
  if (pathExists(input.owner, output.owner)) return "link would create a cycle";
  return nullptr;
}

bool Graph::canConnect(const Port& output, const Port& input) const { return !refusal(output, input, true); }

void Graph::connect(const Port& output, Port& input) {
  if (const char* message = refusal(output, input, true)) throw error_t("%s", message);
  link(output, input);
}

void Graph::connectLoaded(std::span<const LoadedLink> links) {
  // Every check before the first link is made, so a refused batch changes nothing.
  for (const LoadedLink& l : links)
    if (const char* message = shapeRefusal(*l.output, *l.input)) throw error_t("%s", message);
  // The cycle test runs over the batch as a whole, with later links replacing earlier ones into
  // the same input.
  if (wouldCycle(links)) throw error_t("link would create a cycle");

  // One flood per link would make a large document quadratic: the domain sets grow
  // as links join them instead. A link replacing another splits a set, which a union
  // cannot undo; from then on each link floods.
  PortSets sets = domainSets();
  bool setsHold = true;
  for (const LoadedLink& l : links) {
    const Port& output = *l.output;
    Port& input = *l.input;
    if (output.kind == PortKind::image) {
      // Once any input is relinked to a different source, setsHold stays false for the rest of the
      // batch.
      if (input.source && input.source != &output) setsHold = false;
      const int outputMask = setsHold ? sets.mask(output) : domainMask(output, &input);
      const int inputMask = setsHold ? sets.mask(input) : domainMask(input, &input);
      // A saved link whose domains do not meet is only logged; it is still made below.
      if ((outputMask & inputMask) == 0) warnDomains(output, input, outputMask, inputMask);
      if (setsHold) sets.join(output, input);
    }
    link(output, input);
  }
}

// The owners are not checked here because shapeRefusal has already refused ports without owners.
void Graph::warnDomains(const Port& output, const Port& input, int outputMask, int inputMask) const {
  log_file::global().warning("[graph] link %s.%s -> %s.%s joins %s to %s; kept as saved", output.owner->id().c_str(),
                             output.name, input.owner->id().c_str(), input.name, domainName(outputMask),
                             domainName(inputMask));
}

// Returns true when any link loop exists among the links as they will stand. For example, with A
// to B and B to A, both nodes have one feed, so nothing is ready, 0 nodes are ordered against 2
// involved, and the result is true.
bool Graph::wouldCycle(std::span<const LoadedLink> added) const {
  // The links as they will stand: each input keeps the last link into it.
  std::unordered_map<const Port*, const Port*> sourceOf;
  for (const Link& l : links_) sourceOf[l.input] = l.output;
  for (const LoadedLink& l : added) sourceOf[l.input] = l.output;
  // Kahn's order over the nodes: a node left unordered lies on a cycle.
  std::unordered_map<const Node*, std::vector<const Node*>> downstream;
  std::unordered_map<const Node*, int> feeds;
  for (const auto& [input, output] : sourceOf) {
    downstream[output->owner].push_back(input->owner);
    ++feeds[input->owner];
  }
  std::vector<const Node*> ready;
  for (const auto& [node, targets] : downstream)
    if (!feeds.contains(node)) ready.push_back(node);
  size_t ordered = 0;
  while (!ready.empty()) {
    const Node* node = ready.back();
    ready.pop_back();
    ++ordered;
    const auto it = downstream.find(node);
    if (it == downstream.end()) continue;
    for (const Node* target : it->second)
      if (--feeds[target] == 0) ready.push_back(target);
  }
  std::unordered_set<const Node*> involved;
  for (const auto& [node, targets] : downstream) {
    involved.insert(node);
    for (const Node* target : targets) involved.insert(target);
  }
  return ordered != involved.size();
}

// Relinking the same pair is a no-op. Otherwise the old link into the input is removed, along with
// any unopened saved link into the same node id and input name. The input's frame and sequence are
// cleared until the next wire.
void Graph::link(const Port& output, Port& input) {
  if (input.source == &output) return;
  // An input has a link exactly when it has a source.
  if (input.source) std::erase_if(links_, [&input](const Link& l) { return l.input == &input; });
  if (!unopenedLinks_.empty() && input.owner) dropUnopenedLinks(input.owner->id(), input.name);
  links_.push_back({&output, &input});
  input.source = &owned(output);
  input.frame = Frame{};
  input.sequence.reset();
  input.owner->portsChanged();
}

// Only the port's state is cleared; callers remove the entry from links_ themselves.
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
  // A preview on this input moves to the former source, so the same picture stays shown; a
  // non-image source clears the preview.
  if (preview_ == &input) preview_ = former->kind == PortKind::image ? former : nullptr;
  unlinkInput(input);
}

// With an input name, only entries into that input are removed. Without one, every entry touching
// the node on either end is removed.
void Graph::dropUnopenedLinks(const std::string& nodeId, const char* inputName) {
  std::erase_if(unopenedLinks_, [&](const json::value& l) {
    if (inputName) return l("toNode").as_string() == nodeId && l("toPort").as_string() == inputName;
    return l("fromNode").as_string() == nodeId || l("toNode").as_string() == nodeId;
  });
}

bool Graph::connected(const Port& port) const {
  if (port.isInput) return port.source != nullptr;
  return std::any_of(links_.begin(), links_.end(), [&port](const Link& l) { return l.output == &port; });
}

// An output can be previewed whether or not it is linked, but an input must have a source.
void Graph::setPreview(const Port& port) {
  if (port.kind != PortKind::image) throw error_t("preview must be an image port");
  if (port.isInput && !port.source) throw error_t("preview input is not connected");
  preview_ = &owned(port);
}

// Candidates are nodes reachable from from (from itself included), with no linked output and an
// image output. The one with the largest editor x wins, and on equal x the later one in nodes_
// wins. When there is no candidate, the preview is left unchanged and false is returned.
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
  // For a previewed input the picture is its source output.
  return preview_->isInput ? preview_->source : preview_;
}

// from equal to to returns true; a null end returns false.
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

// Counts links along the shortest downstream path, found breadth first. For example, with A to B
// to C, distance(A, C) is 2. The result is 0 for the same node and -1 when to cannot be reached.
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
