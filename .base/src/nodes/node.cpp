/*
 * Gives every node its shared behaviour: port access that checks the index, lazy refilling of
 * input images, the record of each output's work buffer that the graph may release, note passing,
 * and long operations sent through the shared operation queue or run at once when there is none.
 * inputImage and materialize work as a pair: an input whose frame has a hash but no image asks the
 * source's owner to materialize it. The owner re-evaluates only after that output's work was
 * released, and first pulls its own inputs the same way, so a chain of released outputs is rebuilt
 * from upstream down.
 */
#include "nodes/node.h"

#include <cmath>
#include <utility>

#include "common/error.h"
#include "nodes/graph.h"
#include "nodes/operationQueue.h"

namespace kelvo {

namespace {

// The negative test comes first in the same condition, so -1 is refused before the cast to size_t
// could turn it into a huge index.
template <typename Ports>
auto& portAt(Ports& ports, int i, const char* direction) {
  if (i < 0 || static_cast<size_t>(i) >= ports.size()) throw error_t("%s port %d is out of range", direction, i);
  return ports[static_cast<size_t>(i)];
}

// Worked: 10.3 becomes 20.6, rounds to 21 and gives 10.5; 10.2 becomes 20.4, rounds to 20 and
// gives 10.0.
float roundToHalf(float v) { return std::round(v * 2.0f) / 2.0f; }

}  // namespace

Node::~Node() {
  // Results still on their way to "main" must find the node gone.
  alive_.reset();
  // Drops this node's waiting tickets, without their cancel functions, and clears it as the active
  // node, so the queue never starts work for a destroyed node.
  if (operationQueue_) operationQueue_->abandon(this);
}

void Node::takeChrome(ui::View*& tools, ui::View*& overlay) {
  tools = nullptr;
  overlay = nullptr;
}

Port& Node::input(int i) { return portAt(inputs_, i, "input"); }
const Port& Node::input(int i) const { return portAt(inputs_, i, "input"); }
Port& Node::output(int i) { return portAt(outputs_, i, "output"); }
const Port& Node::output(int i) const { return portAt(outputs_, i, "output"); }

Image* Node::inputImage(int i) {
  Port& port = input(i);
  Frame& frame = port.frame;
  // A nonzero hash with no image means the source's image was released; materialize refills this
  // frame when it can, otherwise the result is null.
  if (frame.hash != 0 && !frame.image && port.source && port.source->owner)
    port.source->owner->materialize(port.source->index, frame);
  return frame.image.image();
}

void Node::materialize(int i, Frame& frame) {
  Port& out = output(i);
  // The output still holds the wanted image, so the frame only shares it; the address test skips a
  // self-assignment when the output's own frame is passed in.
  if (out.frame.image && out.frame.hash == frame.hash) {
    if (&frame != &out.frame) frame.image = out.frame.image;
    return;
  }
  // An output whose work was never released is not rebuilt here, and the frame stays empty.
  if (!outputWork(i)->released) return;
  const Graph::Working working(graph_, *this, false);
  // Inputs are pulled first so evaluate sees their images and does not find released ones.
  for (int k = 0; k < static_cast<int>(inputs_.size()); ++k) inputImage(k);
  evaluate();
  publishNote();
  // The image is copied only when re-evaluation reproduced the requested hash; otherwise the frame
  // stays empty.
  if (&frame != &out.frame && out.frame.hash == frame.hash) frame.image = out.frame.image;
}

Node::OutputWork* Node::outputWork(int i) {
  output(i);  // throws for an index out of range
  // The list grows lazily to the number of outputs, after output(i) has already checked the index.
  if (outputWork_.size() < outputs_.size()) outputWork_.resize(outputs_.size());
  return &outputWork_[static_cast<size_t>(i)];
}

void Node::keepWork(int i, ImageRef& work) {
  *outputWork(i) = {&work, false};
  // Records which buffer to drop and lets the graph consider this output for release.
  if (graph_) graph_->offerRelease(output(i));
}

void Node::forgetWork(int i) {
  OutputWork& held = *outputWork(i);
  // Nothing is held or released, so the graph has nothing to withdraw.
  if (!held.work && !held.released) return;
  held = {};
  if (graph_) graph_->withdrawRelease(output(i));
}

void Node::releaseWork(int i) {
  OutputWork& held = *outputWork(i);
  if (held.work) held.work->reset();
  // Marks the output released so a later materialize re-evaluates the node.
  held.released = true;
}

void Node::setEnabled(bool value) {
  // Only a real change marks the parameters dirty.
  if (value != enabled) parametersDirty = true;
  enabled = value;
}

bool Node::takeParametersDirty() { return std::exchange(parametersDirty, false); }

void Node::setEditorPosition(vec2 position) {
  editorPosition_ = {roundToHalf(position.x), roundToHalf(position.y)};
  placed_ = true;
}

void Node::setCacheDirectory(const std::string& folder) {
  if (folder == cacheDirectory_) return;
  cacheDirectory_ = folder;
  cacheReady();
}

bool Node::sameHash(int i, uint64_t h) const {
  const Frame& frame = output(i).frame;
  // Worked: with h = 0 and no image the result is true; with h = 0 but an image still held it is
  // false.
  return frame.hash == h && static_cast<bool>(frame.image) == (h != 0);
}

void Node::publishNote() {
  std::string note;
  // The first input with a note wins, so an upstream note passes through unchanged.
  for (const Port& port : inputs_) {
    if (!port.frame.note.empty()) {
      note = port.frame.note;
      break;
    }
  }
  if (note.empty()) {
    const std::string status = viewportStatus();
    if (!status.empty()) note = std::string(typeName()) + ": " + status;
  }
  // Every output gets the note, so an empty one clears a stale note.
  for (Port& port : outputs_) port.frame.note = note;
}

bool Node::enqueueOperation(Operation start, Operation cancel) {
  if (operationQueue_) return operationQueue_->enqueue(this, std::move(start), std::move(cancel));
  // With no queue the start runs at once, the cancel function is dropped, and the call always
  // succeeds.
  if (start) start();
  return true;
}

bool Node::operationPending() const { return operationQueue_ && operationQueue_->pending(this); }

void Node::finishOperation() {
  if (operationQueue_) operationQueue_->finish(this);
}

void Node::cancel() {
  // A waiting ticket is withdrawn and its cancel function runs; only when none waits, which
  // includes a running operation, is abortOperation called.
  if (operationQueue_ && operationQueue_->cancelQueued(this)) return;
  abortOperation();
}

std::function<void()> Node::whileAlive(std::function<void()> task) const {
  // The token expires once the destructor resets alive_, so a task posted for later does nothing
  // after the node is gone.
  return [token = liveness(), task = std::move(task)] {
    if (!token.expired()) task();
  };
}

void Node::addInput(PortKind kind, const char* name, ImageDomain domains, int group) {
  addPort(inputs_, true, kind, name, domains, group);
}

void Node::addOutput(PortKind kind, const char* name, ImageDomain domains, int group) {
  addPort(outputs_, false, kind, name, domains, group);
}

void Node::addPort(std::vector<Port>& ports, bool isInput, PortKind kind, const char* name,
                   ImageDomain domains, int group) {
  Port& port = ports.emplace_back();
  port.name = name ? name : "";
  port.kind = kind;
  port.domains = domains;
  port.group = group;
  port.isInput = isInput;
  // The index is the port's position in its list, which stays fixed because ports are never added
  // after construction.
  port.index = static_cast<int32_t>(ports.size() - 1);
  port.owner = this;
}

}  // namespace kelvo
