/*
 * Reads one node entry of a graph or flow document into its id, position and a node made by the
 * factory, and records any type the factory cannot make in a caller-owned skipped set. linkSkipped
 * then checks that same set, so a link that touches a skipped node is warned about and left out.
 * Neither function keeps state of its own.
 */
#include "nodes/documentNodes.h"

#include <string>

#include "common/error.h"
#include "common/log.h"
#include "nodes/documentFields.h"

namespace kelvo::document {

NodeEntry readNodeEntry(const json::value& entry, std::string_view kind, const NodeMaker& makeNode,
                        std::unordered_set<std::string>& skipped) {
  // Copied into a std::string so that c_str gives a terminated string for the formatted messages.
  const std::string word(kind);
  if (entry.get_type() != json::type::object) throw error_t("invalid %s node", word.c_str());
  NodeEntry read;
  read.id = entry("id").as_string();
  const std::string& type = entry("type").as_string();
  if (read.id.empty() || type.empty()) throw error_t("%s node id or type is missing", word.c_str());
  if (!readPoint(entry("position"), read.position)) throw error_t("%s node position is missing", word.c_str());
  read.positioned = finitePoint(read.position);
  // With an empty factory, every entry is treated as unknown: it is warned about, joins skipped
  // and comes back without a node.
  read.node = makeNode ? makeNode(type) : nullptr;
  if (!read.node) {
    log_file::global().warning("[%s] skipped unknown node %s (%s)", word.c_str(), type.c_str(), read.id.c_str());
    skipped.insert(read.id);
  }
  return read;
}

bool linkSkipped(const std::string& from, const std::string& to, std::string_view kind,
                 const std::unordered_set<std::string>& skipped) {
  if (!skipped.contains(from) && !skipped.contains(to)) return false;
  log_file::global().warning("[%s] skipped link %s -> %s", std::string(kind).c_str(), from.c_str(), to.c_str());
  return true;
}

}  // namespace kelvo::document
