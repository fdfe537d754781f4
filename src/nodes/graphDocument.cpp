// Graph documents: writing the graph and flow documents, and building a graph back
// from a graph document.
#include <string>
#include <unordered_set>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "nodes/documentFields.h"
#include "nodes/documentNodes.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo {

namespace {

// readDocument hands this to hasFormat together with "kelvo.graph" when checking a document.
constexpr int32_t kGraphVersion = 4;
constexpr int32_t kFlowVersion = 1;

// Links are stored by node id and port name, not pointers, so readDocument can resolve them after
// the nodes exist.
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
    // Project state is written only on request and only when the node returns a non-null value.
    if (withProjectState) {
      json::value state = node->writeProjectState();
      if (state.get_type() != json::type::null) entry("projectState") = std::move(state);
    }
    nodes.append(std::move(entry));
  }
  doc("links") = linksValue(links_);
  doc("pan") = document::pointValue(pan);
  // The preview records whether it sits on an input, because input and output ports are looked up
  // in different lists on read.
  if (preview_) {
    json::value& preview = doc("preview");
    preview("node") = preview_->owner->id();
    preview("port") = preview_->name;
    preview("input") = preview_->isInput;
  }
  return doc;
}

// A lighter layout document: ids, types, positions and links only, with no settings, enabled
// flags, pan or preview.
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
  doc("links") = linksValue(links_);
  return doc;
}

// The order is nodes, then links, then preview, because links and the preview look nodes up by id
// in the new graph. Any malformed part throws, and the partly built graph is discarded.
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
  graph->pan = pan;
  // Collects the ids that readNodeEntry declined to build, so links and the preview that touch
  // them are dropped instead of failing the load.
  std::unordered_set<std::string> skipped;

  for (const json::value& entry : nodes.array()) {
    document::NodeEntry read = document::readNodeEntry(entry, "graph", makeNode, skipped);
    // A null node means the entry was skipped and its id recorded.
    if (!read.node) continue;
    Node& node = *read.node;
    // The settings version must match exactly; any other value fails the whole load rather than
    // being migrated.
    if (entry("version").as_int() != node.settingsVersion())
      throw error_t("unsupported settings version for %s", entry("type").as_string().c_str());
    node.setEnabled(document::isTrue(entry("enabled")));
    node.setEditorPosition(read.position);
    node.readSettings(entry("params"));
    if (withProjectState && entry.has_key("projectState")) node.readProjectState(entry("projectState"));
    // addNode takes the saved id, so links and the preview resolve by the same ids that were
    // written.
    graph->addNode(std::move(read.node), read.id);
  }

  for (const json::value& entry : links.array()) {
    const std::string& from = entry("fromNode").as_string();
    const std::string& to = entry("toNode").as_string();
    if (document::linkSkipped(from, to, "graph", skipped)) continue;
    Node* source = graph->find(from);
    Node* target = graph->find(to);
    // A missing node that was not recorded as skipped means the document is inconsistent.
    if (!source || !target) throw error_t("graph link references a missing node");
    const std::string& fromPort = entry("fromPort").as_string();
    const std::string& toPort = entry("toPort").as_string();
    const Port* output = document::portNamed(source->outputs(), fromPort);
    if (!output) throw error_t("output port not found: %s.%s", from.c_str(), fromPort.c_str());
    Port* input = document::portNamed(target->inputs(), toPort);
    if (!input) throw error_t("input port not found: %s.%s", to.c_str(), toPort.c_str());
    // Output masks may have changed at run time after the link was made.
    graph->connectLoaded(*output, *input);
  }

  const json::value& preview = doc("preview");
  // A preview is optional; anything but an object means none.
  if (preview.get_type() == json::type::object) {
    const std::string& id = preview("node").as_string();
    if (Node* node = graph->find(id)) {
      const std::string& name = preview("port").as_string();
      if (document::isTrue(preview("input"))) {
        const Port* port = document::portNamed(node->inputs(), name);
        if (!port) throw error_t("input port not found: %s.%s", id.c_str(), name.c_str());
        // setPreview also throws for an unconnected input, so links must already be loaded here.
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
