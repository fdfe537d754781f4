// Application: the node edits the node editor asks for (add, clone, delete). The
// editor posts them to "main", so they run at the next frame and never destroy the
// editor's views under its own event handling.
#include <map>
#include <set>

#include "application/application.h"
#include "common/error.h"
#include "common/json.h"
#include "common/threadQueue.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

// A clone lands this far right and down of its source, in editor points.
constexpr vec2 kCloneOffset{32, 32};

}  // namespace

// The edit is moved into the queued task and runs later on the main queue inside guarded, labelled
// by what; only the pointer is captured, so the text must outlive the task.
void Application::postEdit(const char* what, std::function<void()> edit) {
  mainQueue_->post([this, what, edit = std::move(edit)] { guarded(what, edit); });
}

void Application::addNode(const std::string& typeId, vec2 position) {
  // A type the factory does not offer returns quietly, while a creatable type it then fails to
  // make throws.
  if (!NodeFactory::creatable(typeId)) return;
  std::unique_ptr<Node> made = factory_->create(typeId);
  if (!made) throw error_t("unknown node type: %s", typeId.c_str());
  made->setEditorPosition(position);
  Node* node = graph_->addNode(std::move(made));
  bindNode(*node);
  attachNodeChrome(*node);
  publish();
}

void Application::cloneNodes(const std::vector<std::string>& ids) {
  if (!graph_ || !factory_) return;
  std::vector<Node*> sources;
  std::set<const Node*> seen;
  for (const std::string& id : ids) {
    Node* node = graph_->find(id);
    // The set drops repeated ids and unknown ids are skipped, so each source node is cloned once.
    if (node && seen.insert(node).second) sources.push_back(node);
  }

  std::vector<std::pair<Node*, Node*>> pairs;
  std::map<const Node*, Node*> cloneOf;
  std::vector<std::string> cloneIds;
  for (Node* source : sources) {
    const std::string typeId = source->typeId();
    if (!NodeFactory::creatable(typeId)) continue;
    std::unique_ptr<Node> made = factory_->create(typeId);
    if (!made) throw error_t("unknown node type: %s", typeId.c_str());
    made->setEnabled(source->enabled);
    made->setEditorPosition(source->editorPosition() + kCloneOffset);
    const json::value settings = source->writeSettings();
    // Settings and project state are carried over only when they come back as JSON objects.
    if (settings.get_type() == json::type::object) made->readSettings(settings);
    const json::value state = source->writeProjectState();
    if (state.get_type() == json::type::object) made->readProjectState(state);
    Node* clone = graph_->addNode(std::move(made));
    bindNode(*clone);
    attachNodeChrome(*clone);
    pairs.emplace_back(source, clone);
    cloneOf[source] = clone;
    cloneIds.push_back(clone->id());
  }
  // With nothing creatable among the sources, the graph, selection and publish are left untouched.
  if (pairs.empty()) return;

  // Wiring waits until every clone exists, so an input fed by another cloned node connects to that
  // node's clone, while a source outside the set keeps feeding the clone directly: cloning A and B
  // of A→B gives A'→B', cloning B alone gives A→B'.
  for (const auto& [source, clone] : pairs) {
    for (const Port& input : source->inputs()) {
      const Port* from = input.source;
      if (!from) continue;
      const auto cloned = cloneOf.find(from->owner);
      const Port& output = cloned != cloneOf.end() ? cloned->second->output(from->index) : *from;
      graph_->connect(output, clone->input(input.index));
    }
  }
  // Selection moves to the clones only with a shell; the graph edits and publish happen either
  // way.
  if (shell_) shell_->nodes().setSelection(cloneIds);
  publish();
}

void Application::deleteNodes(const std::vector<std::string>& ids) {
  discardNodes(ids, true);
  publish();
}

}  // namespace kelvo
