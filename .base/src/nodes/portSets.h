#pragma once
// PortSets: the image ports of a graph partitioned into the sets that must share one
// image domain (same-group siblings of a node and the two ends of every image link),
// each set with the AND of its ports' domain masks: what Graph::domainMask finds by
// flooding one port, for every port at once, in time near linear in the graph's
// size. A snapshot: links made or masks changed afterwards are not seen, except
// through join. Plain value; one thread.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "nodes/frame.h"

namespace kelvo {

class Node;
struct Port;

class PortSets {
public:
  // The sets of the nodes' image ports with siblings joined; the caller joins the
  // ends of each link.
  explicit PortSets(const std::vector<std::unique_ptr<Node>>& nodes);

  // The AND of the domain masks of the port's set; a port not seen so far is a set
  // of its own.
  int mask(const Port& port);
  // What Graph::imageDomain gives: linear or nonlinear when exactly that bit of the
  // port's set survives, otherwise either.
  ImageDomain domain(const Port& port);
  // Merges the sets of the two ports (a link made between them).
  void join(const Port& a, const Port& b);

private:
  size_t index(const Port& port);
  size_t root(size_t at);

  std::unordered_map<const Port*, size_t> index_;
  std::vector<size_t> parent_;
  std::vector<int> masks_;  // valid at roots
};

}  // namespace kelvo
