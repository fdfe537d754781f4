/*
 * Groups a graph's image ports into sets using union-find. index gives each port a slot and stores
 * its own domain mask there. join links two sets under the lower-numbered root and ANDs their
 * masks. root finds a set's representative by path halving. The constructor joins each grouped
 * image port of a node to the first port of its group, and mask and domain then read the AND held
 * at the port's root.
 */
#include "nodes/portSets.h"

#include <unordered_map>
#include <utility>

#include "nodes/node.h"
#include "nodes/port.h"

namespace kelvo {

PortSets::PortSets(const std::vector<std::unique_ptr<Node>>& nodes) {
  for (const auto& node : nodes) {
    // The first port seen of each group stands for the group.
    std::unordered_map<int32_t, const Port*> groups;
    const auto add = [&](const Port& port) {
      if (port.kind != PortKind::image) return;
      index(port);
      if (port.group < 0) return;
      // try_emplace keeps the first port seen of a group, so each later port joins that one: a
      // group of n ports takes n - 1 joins.
      const auto [first, added] = groups.try_emplace(port.group, &port);
      if (!added) join(*first->second, port);
    };
    for (const Port& port : node->inputs()) add(port);
    for (const Port& port : node->outputs()) add(port);
  }
}

size_t PortSets::index(const Port& port) {
  const auto [it, added] = index_.try_emplace(&port, parent_.size());
  if (added) {
    parent_.push_back(it->second);
    masks_.push_back(static_cast<int>(port.domains));
  }
  return it->second;
}

size_t PortSets::root(size_t at) {
  while (parent_[at] != at) {
    parent_[at] = parent_[parent_[at]];  // halving keeps the paths short
    at = parent_[at];
  }
  return at;
}

int PortSets::mask(const Port& port) { return masks_[root(index(port))]; }

ImageDomain PortSets::domain(const Port& port) {
  const int bits = mask(port);
  // Only a set whose surviving bits are exactly 1 or exactly 2 is pinned; a mask of 0 (no common
  // domain) or 3 both give either.
  if (bits == 1) return ImageDomain::linear;
  if (bits == 2) return ImageDomain::nonlinear;
  return ImageDomain::either;
}

void PortSets::join(const Port& a, const Port& b) {
  size_t ra = root(index(a));
  size_t rb = root(index(b));
  if (ra == rb) return;
  // The lower index becomes the root, so the earliest indexed port stays its set's representative
  // and the merged mask lives there.
  if (ra > rb) std::swap(ra, rb);
  parent_[rb] = ra;
  masks_[ra] &= masks_[rb];
}

}  // namespace kelvo
