// Graph documents: writing the graph and flow documents, and building a graph back
// from a graph document.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "nodes/documentFields.h"
#include "nodes/documentNodes.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

namespace {

// The version written into each document, and the version passed to hasFormat when a graph
// document is read.
constexpr int32_t kGraphVersion = 4;
constexpr int32_t kFlowVersion = 1;

// Each link is stored by owner id and port name, so on reading its ports are found again by name.
json::value linkValue(const Graph::Link& link) {
  json::value out;
  out("fromNode") = link.output->owner->id();
  out("fromPort") = link.output->name;
  out("toNode") = link.input->owner->id();
  out("toPort") = link.input->name;
  return out;
}

json::value linksValue(const std::vector<Graph::Link>& links) {
  json::value out(json::type::array);
  for (const Graph::Link& link : links) out.append(linkValue(link));
  return out;
}

}  // namespace

// The graph's own nodes and links are written first, in graph order, and the kept unopened entries
// follow exactly as they were read.
json::value Graph::writeDocument(bool withProjectState) const {
  json::value doc;
  doc("format") = "kelvo.graph";
  doc("version") = kGraphVersion;
  json::value& nodes = doc("nodes");
  nodes.check_type(json::type::array);
  for (const auto& node : nodes_) {
    json::value entry;
    entry("id") = node->id();
    entry("type") = node->typeId();
    entry("version") = static_cast<int32_t>(node->settingsVersion());
    entry("enabled") = node->enabled;
    entry("position") = document::pointValue(node->editorPosition());
    entry("params") = node->writeSettings();
    if (withProjectState) {
      json::value state = node->writeProjectState();
      // A null project state is left out, so the key appears only for nodes that have state.
      if (state.get_type() != json::type::null) entry("projectState") = std::move(state);
    }
    nodes.append(std::move(entry));
  }
  for (const json::value& entry : unopenedNodes_) nodes.append(json::value(entry));
  doc("links") = linksValue(links_);
  for (const json::value& entry : unopenedLinks_) doc("links").append(json::value(entry));
  doc("pan") = document::pointValue(pan);
  if (preview_) {
    json::value& preview = doc("preview");
    preview("node") = preview_->owner->id();
    preview("port") = preview_->name;
    // This flag tells readDocument to look the port up among the node's inputs rather than its
    // outputs.
    preview("input") = preview_->isInput;
  }
  return doc;
}

json::value Graph::writeFlow() const {
  json::value doc;
  doc("format") = "kelvo.flow";
  doc("version") = kFlowVersion;
  json::value& nodes = doc("nodes");
  nodes.check_type(json::type::array);
  for (const auto& node : nodes_) {
    json::value entry;
    entry("id") = node->id();
    entry("type") = node->typeId();
    entry("position") = document::pointValue(node->editorPosition());
    nodes.append(std::move(entry));
  }
  for (const json::value& unopened : unopenedNodes_) {
    json::value entry;
    // Only the three flow keys are copied from a kept entry; its version, settings and any other
    // keys stay out of the flow.
    for (const char* key : {"id", "type", "position"}) entry(key) = unopened(key);
    nodes.append(std::move(entry));
  }
  doc("links") = linksValue(links_);
  for (const json::value& entry : unopenedLinks_) doc("links").append(json::value(entry));
  return doc;
}

std::unique_ptr<Graph> Graph::readDocument(const json::value& doc, const NodeMaker& makeNode,
                                           bool withProjectState) {
  if (!document::hasFormat(doc, "kelvo.graph", kGraphVersion)) throw error_t("unsupported graph document");
  const json::value& nodes = doc("nodes");
  const json::value& links = doc("links");
  if (nodes.get_type() != json::type::array || links.get_type() != json::type::array)
    throw error_t("graph nodes or links are missing");
  vec2 pan;
  if (!document::readPoint(doc("pan"), pan)) throw error_t("graph pan is missing");

  auto graph = std::make_unique<Graph>();
  // A pan that reads but is not finite leaves the default {20, 18} in place.
  if (document::finitePoint(pan)) graph->pan = pan;
  std::unordered_set<std::string> skipped;
  std::unordered_map<std::string, Node*> byId;
  std::vector<json::value> unopened;

  // Any throw in this loop or below destroys the partly built graph when the unique_ptr goes out
  // of scope, so nothing of a failed read survives.
  for (const json::value& entry : nodes.array()) {
    document::NodeEntry read = document::readNodeEntry(entry, "graph", makeNode, skipped);
    if (!read.node) {
      unopened.push_back(entry);
      continue;
    }
    Node& node = *read.node;
    // Any mismatch throws, whether the stored version is older or newer; settings are read only at
    // the exact version.
    if (entry("version").as_int() != node.settingsVersion())
      throw error_t("unsupported settings version for %s", entry("type").as_string().c_str());
    node.setEnabled(document::isTrue(entry("enabled")));
    // An unpositioned node keeps no position, so addNode places it right of the previous node.
    if (read.positioned) node.setEditorPosition(read.position);
    node.readSettings(entry("params"));
    if (withProjectState && entry.has_key("projectState")) node.readProjectState(entry("projectState"));
    // addNode throws on an invalid or duplicate id, and that aborts the whole read.
    byId[read.id] = graph->addNode(std::move(read.node), read.id);
  }
  // Kept when its id could be written back and read again beside the others.
  std::unordered_set<std::string> keptIds;
  for (json::value& entry : unopened) {
    const std::string id = std::as_const(entry)("id").as_string();
    // An unknown entry is dropped when its id is invalid, is held by an opened node, or repeats a
    // kept entry. For example, of two unknown entries both named x-1, only the first is kept.
    if (!validId(id) || byId.contains(id) || !keptIds.insert(id).second) {
      log_file::global().warning("[graph] dropped unknown node %s: its id is not usable", id.c_str());
      continue;
    }
    graph->unopenedNodes_.push_back(std::move(entry));
  }
  // An id an opened node holds is that node's, also in the links, whatever unknown
  // node was dropped for it.
  for (const auto& [id, node] : byId) skipped.erase(id);

  std::vector<LoadedLink> made;
  const auto nodeNamed = [&byId](const std::string& id) {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  };
  for (const json::value& entry : links.array()) {
    const std::string& from = entry("fromNode").as_string();
    const std::string& to = entry("toNode").as_string();
    Node* source = nodeNamed(from);
    Node* target = nodeNamed(to);
    // This is tested before the missing-node check, so a link to a skipped id is dropped with a
    // warning and never fails the read.
    if (document::linkSkipped(from, to, "graph", skipped)) {
      // Written back when each end is a kept node or a port of an opened one, so the
      // document stays readable.
      const bool fromKept = keptIds.contains(from) || (source && document::portNamed(source->outputs(),
                                                                                     entry("fromPort").as_string()));
      const bool toKept =
          keptIds.contains(to) || (target && document::portNamed(target->inputs(), entry("toPort").as_string()));
      // A skipped link whose end is neither a kept id nor a real port of an opened node is
      // discarded after the warning.
      if (fromKept && toKept) graph->unopenedLinks_.push_back(entry);
      continue;
    }
    // Reached only when an end is neither an opened node nor a skipped id.
    if (!source || !target) throw error_t("graph link references a missing node");
    const std::string& fromPort = entry("fromPort").as_string();
    const std::string& toPort = entry("toPort").as_string();
    const Port* output = document::portNamed(source->outputs(), fromPort);
    if (!output) throw error_t("output port not found: %s.%s", from.c_str(), fromPort.c_str());
    Port* input = document::portNamed(target->inputs(), toPort);
    if (!input) throw error_t("input port not found: %s.%s", to.c_str(), toPort.c_str());
    // Collected rather than connected one at a time, so that connectLoaded can judge cycles on the
    // complete set and relax only the domain rule.
    made.push_back({output, input});
  }
  // Output masks may have changed at run time after the links were made.
  graph->connectLoaded(made);

  const json::value& preview = doc("preview");
  if (preview.get_type() == json::type::object) {
    const std::string& id = preview("node").as_string();
    // A preview on an opened node must name a real port; a preview on a skipped id is dropped with
    // a warning; any other id fails the read.
    if (Node* node = graph->find(id)) {
      const std::string& name = preview("port").as_string();
      if (document::isTrue(preview("input"))) {
        const Port* port = document::portNamed(node->inputs(), name);
        if (!port) throw error_t("input port not found: %s.%s", id.c_str(), name.c_str());
        // setPreview itself throws when the port is not an image port or the previewed input has
        // no link, so a preview on an input is set only after connectLoaded.
        graph->setPreview(*port);
      } else {
        const Port* port = document::portNamed(node->outputs(), name);
        if (!port) throw error_t("output port not found: %s.%s", id.c_str(), name.c_str());
        graph->setPreview(*port);
      }
    } else if (skipped.contains(id)) {
      log_file::global().warning("[graph] skipped preview on %s", id.c_str());
    } else {
      throw error_t("preview references a missing node");
    }
  }
  return graph;
}

}  // namespace kelvo
