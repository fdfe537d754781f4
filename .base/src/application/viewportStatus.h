#pragma once
// The viewport's status line: what the user waits for, in order of precedence:
// "Saving" while an export writes a file, the status of a busy node at or upstream of
// the previewed node, the note the previewed frame carries, how many nodes of a type
// this build cannot make the project keeps unopened, "No image" when nothing is
// shown, else nothing. Pure functions over the graph; user-interface thread (nodes).
#include <string>
#include <unordered_set>

namespace kelvo {

class Graph;
class Node;

// "<type name>: <status>" of the first busy node with a status met walking upstream
// from `node` depth-first, inputs in port order, each node once; the walk does not
// pass a node that holds its upstream. Empty when none is busy.
std::string activeViewportNote(const Node& node, std::unordered_set<const Node*>& visited);

// The status text; `saving` counts only with a graph.
std::string viewportStatusText(const Graph* graph, bool saving, bool imageShown);

}  // namespace kelvo
