#pragma once
// What graph documents and flows read alike: each "nodes" element checked and made
// by the factory, links to a skipped node left out with a warning, ports found by
// name. `kind` is the document's word ("graph" or "flow"): it opens the messages
// and is the log tag. Free functions without state; any thread.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json.h"
#include "common/vecmath.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo::document {

struct NodeEntry {
  std::string id;
  vec2 position;
  bool positioned = false;     // false for a non-finite position: the graph places it
  std::unique_ptr<Node> node;  // null for a type the factory does not know
};

// One element of "nodes": fails on a non-object, an empty id or type, or a missing
// position; an unknown type is warned about, joins `skipped`, and comes back without
// a node.
NodeEntry readNodeEntry(const json::value& entry, std::string_view kind, const NodeMaker& makeNode,
                        std::unordered_set<std::string>& skipped);

// Whether the link touches a skipped node (then warned about and to be left out).
bool linkSkipped(const std::string& from, const std::string& to, std::string_view kind,
                 const std::unordered_set<std::string>& skipped);

template <typename PortT>
PortT* portNamed(std::span<PortT> ports, const std::string& name) {
  for (PortT& port : ports)
    if (name == port.name) return &port;
  return nullptr;
}

}  // namespace kelvo::document
