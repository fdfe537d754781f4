#pragma once
// Node: the abstract base of every node of the graph. Owns the node's ports (made by
// the subclass constructor and never changed after it), its id and editor position,
// its flags and its cache folder; binds the node to the application's operation
// queue; declares the virtual operations through which the graph, the documents and
// the interface drive every node.
//
// A liveness token lives exactly as long as the node: work the node started on
// another thread posts its result to "main" wrapped by `whileAlive`, which does
// nothing once the node has been removed or its project closed.
//
// UI thread only; the wrapper `whileAlive` returns may be copied on any thread but
// runs on the UI thread (the "main" queue).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/vecmath.h"
#include "nodes/frame.h"
#include "nodes/port.h"

namespace kelvo {

class Graph;
class Image;
class OperationQueue;

namespace ui {
class View;
}  // namespace ui

class Node {
public:
  using Operation = std::function<void()>;

  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Display name ("Image", "DSO Stacker", ...).
  virtual const char* typeName() const = 0;
  // One of the shared constants of nodes/nodeTypeIds.h: callers may compare addresses.
  virtual const char* typeId() const = 0;
  // Width of the node's card in the node editor, in points.
  virtual float viewWidth() const { return 240; }
  virtual int settingsVersion() const { return 1; }
  // Parameters for documents; null when the node has none.
  virtual json::value writeSettings() const { return {}; }
  // The argument may be the null value.
  virtual void readSettings(const json::value& /*settings*/) {}
  // State kept only in project files (a source node's files); null for none.
  virtual json::value writeProjectState() const { return {}; }
  virtual void readProjectState(const json::value& /*state*/) {}
  // The files the node reads its data from (a source node's image or frames): an
  // export never replaces one. None by default.
  virtual std::vector<std::string> sourceFiles() const { return {}; }
  // Computes the outputs from the wired inputs, skipping work when `sameHash` holds.
  virtual void evaluate() {}
  // After the graph linked, unlinked or cleared one of the inputs.
  virtual void portsChanged() {}
  // Rebuilds the image of output `output` into `frame`, which holds that output's
  // hash but no image (the output's own frame or a copy on a downstream input). The
  // base rebuilds an output the graph released to save memory (see keepWork) by
  // rebuilding the inputs and evaluating again; anything else is left alone.
  virtual void materialize(int output, Frame& frame);
  // True when the output images may be dropped before each evaluation.
  virtual bool transientOutput() const { return false; }
  // Adds exactly one ui::NodeCard to `box` and fills it with the node's controls.
  virtual void buildView(ui::View& /*box*/) {}
  // Forgets every pointer into the card before the caller destroys it.
  virtual void releaseView() {}
  // Adds the node's tools to the viewport's tool layer.
  virtual void buildTools(ui::View& /*tools*/) {}
  // Adds the node's floating views to the interface's overlay layer.
  virtual void buildOverlay(ui::View& /*overlay*/) {}
  // Hands back (and forgets) the views added by buildTools and buildOverlay, or null.
  virtual void takeChrome(ui::View*& tools, ui::View*& overlay);
  // After every display change: the displayed image's view space (null when nothing
  // is shown) and whether this node is the previewed node or upstream of it.
  virtual void updateTools(const ImageViewSpace* /*space*/, bool /*active*/) {}
  virtual std::string viewportStatus() const { return {}; }
  virtual bool viewportBusy() const { return false; }
  // After the cache folder changed.
  virtual void cacheReady() {}
  // What the node's jobs make in its cache folder and take away however they end
  // (paths relative to the folder): Save As copies the folder without them. None by
  // default.
  virtual std::vector<std::string> cacheScratch() const { return {}; }
  // Stops the running long operation; the node then calls finishOperation.
  virtual void abortOperation() {}

  // Ports. A negative index or one past the end throws "input port %d is out of range"
  // (or "output ...").
  Port& input(int i);
  const Port& input(int i) const;
  Port& output(int i);
  const Port& output(int i) const;
  std::span<Port> inputs() { return inputs_; }
  std::span<const Port> inputs() const { return inputs_; }
  std::span<Port> outputs() { return outputs_; }
  std::span<const Port> outputs() const { return outputs_; }
  // The image on input i, first rebuilt by the source's owner when the input holds a
  // hash without an image; null when there is none.
  Image* inputImage(int i);

  // The graph assigns the id when the node is added.
  const std::string& id() const { return id_; }

  // Stores the flag; a change sets parametersDirty.
  void setEnabled(bool value);
  // Returns parametersDirty and clears it.
  bool takeParametersDirty();

  bool placed() const { return placed_; }
  vec2 editorPosition() const { return editorPosition_; }
  // Rounds each coordinate to the nearest multiple of 0.5 (halfway away from zero)
  // and marks the node placed.
  void setEditorPosition(vec2 position);

  const std::string& cacheDirectory() const { return cacheDirectory_; }
  // Calls cacheReady when the folder changes.
  void setCacheDirectory(const std::string& folder);

  // Output `output` shows the image `work` holds, a work image the node keeps between
  // evaluations (framePublish.h). The graph may then release both when GPU memory runs
  // short; evaluate rebuilds them. forgetWork: the output no longer shows it.
  void keepWork(int output, ImageRef& work);
  void forgetWork(int output);

  // True when output `output` holds hash h, and an image exactly when h is not 0.
  bool sameHash(int output, uint64_t h) const;
  // Writes one note into every output frame: the first non-empty note of the inputs,
  // else "<typeName>: <viewportStatus>" when there is a status, else empty.
  void publishNote();

  // Long operations. Without a bound queue, enqueueOperation runs `start` at once
  // (its failure propagates) and returns true.
  void setOperationQueue(OperationQueue* queue) { operationQueue_ = queue; }
  OperationQueue* operationQueue() const { return operationQueue_; }
  bool enqueueOperation(Operation start, Operation cancel);
  bool operationPending() const;
  void finishOperation();
  // Withdraws the queued ticket (running its cancel function), else abortOperation().
  void cancel();

  // The token that expires when the node is destroyed.
  std::weak_ptr<const void> liveness() const { return alive_; }
  // `task` wrapped so that it does nothing once this node is gone; for results that
  // work on other threads posts back to the "main" queue.
  std::function<void()> whileAlive(std::function<void()> task) const;

  bool enabled = true;
  // Set while the user drags one of the node's own controls (and around the enable
  // toggle's setEnabled call).
  bool adjusting = false;
  // Set while a control asks that the upstream results stay as they are (the
  // stacker's and the AI nodes' sliders); unlike `adjusting`, the search for a busy
  // upstream node's status line also stops here. Either flag makes evaluation skip
  // the nodes upstream of this one.
  bool holdUpstream = false;
  // Set by anything that changes the node's output; taken once per frame.
  bool parametersDirty = false;
  // Bound by the application per node type (opens the stacker's frame strip,
  // evaluates the graph up to the node, or, after a source's card chose its files,
  // gives the graph a preview when it has none); empty for the other types.
  std::function<void()> request;

protected:
  Node() = default;

  // Constructors only: appends a port with the next index and the empty frame. A null
  // name is stored as the empty text.
  void addInput(PortKind kind, const char* name, ImageDomain domains, int group);
  void addOutput(PortKind kind, const char* name, ImageDomain domains, int group);

private:
  friend class Graph;

  // The work image behind an output, and whether the graph released it.
  struct OutputWork {
    ImageRef* work = nullptr;
    bool released = false;
  };
  OutputWork* outputWork(int output);
  // Graph side: drops the output's work image, leaving its hash to be rebuilt.
  void releaseWork(int output);

  void addPort(std::vector<Port>& ports, bool isInput, PortKind kind, const char* name,
               ImageDomain domains, int group);

  std::string id_;
  std::vector<Port> inputs_;
  std::vector<Port> outputs_;
  bool placed_ = false;
  vec2 editorPosition_;
  std::string cacheDirectory_;
  OperationQueue* operationQueue_ = nullptr;
  std::vector<OutputWork> outputWork_;
  Graph* graph_ = nullptr;  // set while the node is in a graph
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace kelvo
