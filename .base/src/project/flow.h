#pragma once
// Flow templates: graphs of node types, editor positions and links, without settings
// or data, in ".kelvoflow" files (one BSON flow document each). They come from two
// folders, "flows" beside the executable (shipped with the program) and the user's
// "flows" in the application data folder; a user's flow hides a shipped one of the
// same name. The default flow is the first by name. Free functions without state;
// the UI thread.
#include <memory>
#include <string>
#include <vector>

#include "nodes/graph.h"

namespace kelvo::flow {

// One flow found on disk.
struct Info {
  std::string name;  // the file name without ".kelvoflow"
  std::string path;
};

// appData/"flows" (not created here); empty without an application data folder.
std::string directory();

// The flows of the shipped folder, then the user's, sorted by name (bytes ascending).
std::vector<Info> list();
// The same over the given folders, in order: a later folder's flow replaces an
// earlier one of the same name in its place. A missing folder adds nothing; the scan
// of a folder stops at its first error. Only regular files whose extension is
// exactly ".kelvoflow" count.
std::vector<Info> listFolders(const std::vector<std::string>& folders);

// The path of the first flow of list(), or empty.
std::string defaultPath();

// Writes the graph's flow document atomically. Throws error_t "flow path is empty",
// "failed to write %s", "failed to replace %s", or the file-system error of a failed
// folder creation.
void save(const std::string& path, const Graph& graph);

// A new graph from the flow file: its nodes made by `makeNode` with their default
// settings, enabled, at their positions, and its links; no preview. Nodes of a type
// `makeNode` does not know are left out with their links, each with a warning; a flow
// whose nodes are all left out fails. Every failure is thrown as error_t whose message
// ends with a line feed and the path (unless it names the path already): the file's
// read failures, "unsupported flow: %s", "flow nodes or links are missing", "invalid
// flow node", "flow node id or type is missing", "flow node position is missing",
// "flow has no node of a known type", "invalid flow link", "flow link references a
// missing node", "flow link references a missing port", and the graph's.
std::unique_ptr<Graph> load(const std::string& path, const NodeMaker& makeNode);

}  // namespace kelvo::flow
