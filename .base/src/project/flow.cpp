/*
 * Finds, saves and loads flow files. Listing scans each folder in turn, lets a later folder's flow
 * replace an earlier one of the same name, and sorts by name. Loading parses the BSON, checks its
 * format, and makes the nodes, leaving out those of unknown types along with their links. Every
 * link is then resolved to ports before any is connected. Each load failure is rethrown with the
 * path appended.
 */
#include "project/flow.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/platform.h"
#include "nodes/documentFields.h"
#include "nodes/documentNodes.h"
#include "nodes/node.h"
#include "project/documentFile.h"

namespace kelvo::flow {

namespace fs = std::filesystem;

namespace {

constexpr char kExtension[] = ".kelvoflow";
constexpr int32_t kFlowVersion = 1;

void scanFolder(const fs::path& folder, std::vector<Info>& flows) {
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return;
  // The error_code overloads keep an unreadable folder or entry from throwing, and
  // increment(error) below does the same for each step.
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end;) {
    std::error_code typeError;
    const fs::path& path = it->path();
    // Exactly this extension: "x.KELVOFLOW" is not a flow.
    if (path.extension().string() == kExtension && it->is_regular_file(typeError)) {
      Info info{path.stem().string(), path.string()};
      // Two files of one stem and extension can only come from different folders, so a match
      // belongs to an earlier folder; its path is replaced and it keeps its place.
      const auto same = std::find_if(flows.begin(), flows.end(), [&](const Info& f) { return f.name == info.name; });
      if (same != flows.end()) {
        same->path = std::move(info.path);
      } else {
        flows.push_back(std::move(info));
      }
    }
    if (it.increment(error); error) break;
  }
}

std::unique_ptr<Graph> readFlow(const json::value& doc, const std::string& path, const NodeMaker& makeNode) {
  if (!document::hasFormat(doc, "kelvo.flow", kFlowVersion)) throw error_t("unsupported flow: %s", path.c_str());
  const json::value& nodes = doc("nodes");
  const json::value& links = doc("links");
  if (nodes.get_type() != json::type::array || links.get_type() != json::type::array)
    throw error_t("flow nodes or links are missing");

  auto graph = std::make_unique<Graph>();
  // The same set goes to readNodeEntry and linkSkipped, so links touching a left-out node are
  // skipped rather than failing.
  std::unordered_set<std::string> skipped;
  for (const json::value& entry : nodes.array()) {
    document::NodeEntry read = document::readNodeEntry(entry, "flow", makeNode, skipped);
    if (!read.node) continue;
    if (read.positioned) read.node->setEditorPosition(read.position);
    graph->addNode(std::move(read.node), read.id);
  }
  // Nothing of it would be left to start from.
  if (!nodes.array().empty() && graph->nodes().empty()) throw error_t("flow has no node of a known type");
  // Links are only collected here; any bad link throws before connectLoaded runs, and the
  // half-built graph is discarded with its unique_ptr.
  std::vector<Graph::LoadedLink> made;
  for (const json::value& entry : links.array()) {
    if (entry.get_type() != json::type::object) throw error_t("invalid flow link");
    const std::string& from = entry("fromNode").as_string();
    const std::string& to = entry("toNode").as_string();
    if (document::linkSkipped(from, to, "flow", skipped)) continue;
    Node* source = graph->find(from);
    Node* target = graph->find(to);
    if (!source || !target) throw error_t("flow link references a missing node");
    const Port* output = document::portNamed(source->outputs(), entry("fromPort").as_string());
    Port* input = document::portNamed(target->inputs(), entry("toPort").as_string());
    if (!output || !input) throw error_t("flow link references a missing port");
    made.push_back({output, input});
  }
  // As in graph documents: a flow saved while a node passed another domain through
  // stays loadable.
  graph->connectLoaded(made);
  return graph;
}

}  // namespace

std::string directory() {
  const fs::path data = appDataDir();
  return data.empty() ? std::string() : (data / "flows").string();
}

std::vector<Info> listFolders(const std::vector<std::string>& folders) {
  std::vector<Info> flows;
  for (const std::string& folder : folders) scanFolder(folder, flows);
  // std::string compares bytes as unsigned values.
  std::sort(flows.begin(), flows.end(), [](const Info& a, const Info& b) { return a.name < b.name; });
  return flows;
}

std::vector<Info> list() {
  const fs::path shipped = executableDir();
  // Shipped first, then the user's, so the user's flow wins. A missing executable folder gives an
  // empty path, which scanFolder ignores.
  return listFolders({shipped.empty() ? std::string() : (shipped / "flows").string(), directory()});
}

std::string defaultPath() {
  const std::vector<Info> flows = list();
  return flows.empty() ? std::string() : flows.front().path;
}

void save(const std::string& path, const Graph& graph) {
  if (path.empty()) throw error_t("flow path is empty");
  const std::vector<uint8_t> bytes = graph.writeFlow().to_bytes();
  writeFileAtomically(path, bytes.data(), bytes.size());
}

std::unique_ptr<Graph> load(const std::string& path, const NodeMaker& makeNode) {
  try {
    return readFlow(readBsonFile(path), path, makeNode);
  } catch (const std::exception& e) {
    // The path tells the user which of the listed flows failed.
    std::string message = e.what();
    // Messages such as "failed to open <path>" already name it, so the path is not repeated.
    if (message.find(path) == std::string::npos) message += "\n" + path;
    throw error_t("%s", message.c_str());
  }
}

}  // namespace kelvo::flow
