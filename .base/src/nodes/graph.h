#pragma once
// Graph: owns the nodes of one document and the links between their ports, and is
// the only place where links are made or broken. Enforces the link rules, infers the
// image domain of every connected set of image ports, keeps the preview port and the
// node editor's pan, and evaluates nodes on demand with hash-based skipping.
//
// Invariants: an input is the input of at most one link and its `source` is that
// link's output (null without one); a link joins ports of equal kind on two different
// nodes of this graph; the links form no cycle; the ends of an image link shared a
// domain when it was made (links read back from a document may not: see
// connectLoaded); `preview` is null or a port of a node of this graph.
// Outputs a node publishes from a work image it keeps are offered to the image pool
// for reclaim: when GPU memory runs short the pool asks for the least recently used,
// and the graph releases it (with the node's work image and its consumers' copies)
// during a graph evaluation, unless it is the previewed output, an input of the previewed
// node, or an input or output of a node being evaluated or rebuilt; the owner
// rebuilds it with materialize.
// Every refused call throws error_t and leaves the graph exactly as it was.
// UI thread only, no locks; evaluation submits the nodes' GPU work and waits for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/vecmath.h"
#include "nodes/frame.h"
#include "nodes/portSets.h"

namespace kelvo {

class Image;
class ImagePool;
class Node;
struct Port;

// Makes a node of the type id with its default parameters, no id and no position;
// null for a type it does not know. The application passes NodeFactory::create.
using NodeMaker = std::function<std::unique_ptr<Node>(const std::string& typeId)>;

class Graph {
public:
  struct Link {
    const Port* output = nullptr;
    Port* input = nullptr;
  };
  // Draws one 32-bit value for a node id.
  using IdSource = std::function<uint32_t()>;

  // While alive, the node's outputs and the outputs feeding its inputs are kept: the
  // node is being evaluated by the graph (`evaluation`) or rebuilt. A null graph
  // makes it do nothing.
  class Working {
  public:
    Working(Graph* graph, const Node& node, bool evaluation);
    ~Working();
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

  private:
    Graph* graph_;
    bool evaluation_;
  };

  Graph();
  // Unlinks every input, drops the links and destroys every node.
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Takes the node (destroying it when the call fails). An empty id is generated:
  // the type id, "-" and 8 lower-case hex digits of a fresh random value, lowest
  // nibble first. Throws "cannot add an empty node", "cannot allocate node id",
  // "invalid node id: %s", "duplicate node id: %s". An unplaced node lands right of
  // the last node.
  Node* addNode(std::unique_ptr<Node> node, const std::string& id = {});
  Node* find(const std::string& id) const;
  // Cancels the node's operation, unlinks it (its consumers' inputs become empty and
  // are told) and destroys it. Throws "node is not in the graph".
  void removeNode(Node& node);

  // Links output to input, replacing the input's link; throws the first rule that fails:
  // "link must go from an output to an input", "port kind mismatch", "node cannot
  // connect to itself", "image domain mismatch", "link would create a cycle".
  void connect(const Port& output, Port& input);
  struct LoadedLink {
    const Port* output = nullptr;
    Port* input = nullptr;
  };
  // As connect on each link in order, for links read back from a saved document: a
  // link failing only the domain rule is made anyway with a warning, because a node's
  // output mask may have changed at run time after the link was made (a disabled node
  // passing its input through). The other rules still throw, and then no link is
  // made; a cycle is judged on the links as they stand once all are made. Time linear
  // in the size of the graph, so large documents open at once.
  void connectLoaded(std::span<const LoadedLink> links);
  // Whether connect would accept the link (also true for an existing link).
  bool canConnect(const Port& output, const Port& input) const;
  // Throws "only input ports can be disconnected"; an unlinked input is left alone.
  // A preview on the input moves to the former source.
  void disconnect(Port& input);
  // An input: whether it has a source; an output: whether a link starts at it.
  bool connected(const Port& port) const;

  // Throws "preview must be an image port" and "preview input is not connected".
  void setPreview(const Port& port);
  Port* preview() const { return preview_; }
  // The output whose frame is previewed: the preview, or a previewed input's source.
  Port* previewPicture() const;
  // Previews the last node's first image output: among the nodes with no outgoing
  // link and an image output (downstream of `from` when given), the one furthest right
  // in the editor, the later added on a tie. Nothing when none qualifies; false then.
  bool previewLastNode(const Node* from = nullptr);

  // AND of the domain masks of every port reached from `port` through links (both
  // directions, links into `ignoredInput` skipped) and same-group siblings; 3 for a
  // sequence port.
  int domainMask(const Port& port, const Port* ignoredInput) const;
  // 1 or 2 when exactly that bit survives, otherwise either.
  ImageDomain imageDomain(const Port& port) const;
  // The domain sets of every image port at once, in one pass over the graph (a view
  // coloring every port asks this once per frame, not imageDomain per port).
  PortSets domainSets() const;

  // Whether `to` is downstream of `from` (or is `from`); false when either is null.
  bool pathExists(const Node* from, const Node* to) const;
  // Layers of links from `from` down to `to`: 0 for the same node, -1 when unreachable.
  int distance(const Node& from, const Node& to) const;

  // Evaluates the node after everything upstream of it, depth-first, each node at
  // most once. Throws "evaluation target is not in the graph", "node graph has a cycle"
  // and whatever a node lets escape.
  void evaluate(Node& node);
  // evaluate of the previewed output's owner; nothing without a preview.
  void evaluatePreview();
  // Rebuilds the previewed output's image when it holds a hash without an image.
  void materializePreview();
  // The previewed output's frame when it holds an image, else null.
  const Frame* displayFrame() const;
  // Whether the node is the previewed output's owner or upstream of it.
  bool inPreviewCone(const Node& node) const;
  // Brings the notes along the preview's cone up to what the nodes report now,
  // without evaluating: a status that changed since the last evaluation (an
  // operation that ended, failed or was cancelled) does not stay on the frames.
  void refreshPreviewNotes();

  using NodeSet = std::unordered_set<const Node*>;
  // The node and every node upstream of it, in one walk over the inputs.
  NodeSet upstreamOf(const Node& node) const;
  // upstreamOf the previewed output's owner; empty without a preview.
  NodeSet previewCone() const;

  const std::vector<std::unique_ptr<Node>>& nodes() const { return nodes_; }
  const std::vector<Link>& links() const { return links_; }

  // Documents (graphDocument.cpp). The graph document: every node with its settings
  // (and, when asked, its project state), the links in creation order, the pan and
  // the preview. The flow document: the nodes' ids, types and positions and the links.
  json::value writeDocument(bool withProjectState) const;
  json::value writeFlow() const;
  // A new graph from a graph document, its nodes made by `makeNode`. Nodes of a type
  // `makeNode` does not know are kept unopened (below) with the links that touch
  // them, each with a warning; a preview on one is dropped. A non-finite position
  // reads as none (the node is placed), a non-finite pan as the default. Links
  // failing only the domain rule are made (connectLoaded). Any other
  // fault throws error_t ("unsupported graph document", "graph nodes or links are
  // missing", "graph pan is missing", "invalid graph node", "graph node id or type is
  // missing", "graph node position is missing", "unsupported settings version for %s",
  // "graph link references a missing node", "output port not found: %s.%s", "input
  // port not found: %s.%s", "preview references a missing node", and those of
  // addNode, connectLoaded and setPreview); the nodes' settings and project-state
  // readers throw their own failures. Nothing of a failed read survives.
  static std::unique_ptr<Graph> readDocument(const json::value& document, const NodeMaker& makeNode,
                                             bool withProjectState);

  // The node entries of a read document whose type could not be made, as read, and
  // the link entries that touch them. Neither shown nor evaluated; written back
  // unchanged after the graph's own nodes and links, so a save loses none of them.
  // Removing a node drops the kept links that touch it; linking an input drops a kept
  // link into it. Their ids stay taken.
  const std::vector<json::value>& unopenedNodes() const { return unopenedNodes_; }
  const std::vector<json::value>& unopenedLinks() const { return unopenedLinks_; }

  // Test seam: where generated ids draw their values (default: a fresh random device
  // per draw).
  void setIdSource(IdSource source);

  // The node editor's scroll offset, stored with the graph.
  vec2 pan{20, 18};

private:
  friend class Node;
  struct Releasable {
    ImagePool* pool = nullptr;
    const Image* image = nullptr;
    uint64_t id = 0;
  };

  bool contains(const Node* node) const;
  // Digits, ASCII letters, "_" and "-" only.
  static bool validId(const std::string& id);
  // Whether a node, or a node kept unopened, has the id.
  bool idTaken(const std::string& id) const;
  std::string generateId(const Node& node) const;
  // The message of the first rule the link breaks, or null; the domain rule only
  // when `domainRule` is set.
  const char* refusal(const Port& output, const Port& input, bool domainRule) const;
  // The rules a link breaks on its own (direction, kind, owners), or null.
  static const char* shapeRefusal(const Port& output, const Port& input);
  bool domainsMeet(const Port& output, const Port& input) const;
  void warnDomains(const Port& output, const Port& input, int outputMask, int inputMask) const;
  // Whether the links, with `added` made in order (each replacing any link into its
  // input), would form a cycle.
  bool wouldCycle(std::span<const LoadedLink> added) const;
  void dropUnopenedLinks(const std::string& nodeId, const char* inputName);
  void link(const Port& output, Port& input);
  void unlinkInput(Port& input);
  void releaseTransientOutputs();
  void wire(Node& node);
  void evaluateNode(Node& node, NodeSet& visiting, NodeSet& done);
  void refreshNotes(Node& node, NodeSet& done);
  // Memory release (graphRelease.cpp).
  void offerRelease(Port& output);
  void withdrawRelease(const Port& output);
  void withdrawReleases(const Node& node);
  void touchRelease(const Port& output);
  bool keptFromRelease(const Port& output) const;
  bool releaseOutput(Port& output);

  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Link> links_;
  std::vector<json::value> unopenedNodes_;
  std::vector<json::value> unopenedLinks_;
  Port* preview_ = nullptr;
  IdSource idSource_;
  std::unordered_map<const Port*, Releasable> releasable_;
  std::vector<const Node*> working_;
  int evaluations_ = 0;  // graph evaluations among working_
};

}  // namespace kelvo
