// Application: whether the graph holds work not saved yet, the title that shows it,
// and the question asked before that work would be lost.
#include <filesystem>
#include <string>

#include "application/application.h"
#include "nodes/graph.h"

namespace kelvo {
namespace {

// What a save keeps of the graph that the user made: the nodes with their settings
// and files, and the links.
json::value graphContent(const Graph* graph) {
  json::value content;
  if (!graph) return content;
  json::value document = graph->writeDocument(true);
  content("nodes") = std::move(document("nodes"));
  content("links") = std::move(document("links"));
  return content;
}

}  // namespace

void Application::markSaved() {
  savedGraph_ = graphContent(graph_.get());
  const bool was = unsaved_;
  unsaved_ = false;
  if (was && refreshTitle) refreshTitle();
}

void Application::updateUnsaved() {
  const bool unsaved = !(graphContent(graph_.get()) == savedGraph_);
  if (unsaved == unsaved_) return;
  unsaved_ = unsaved;
  if (refreshTitle) refreshTitle();
}

std::string Application::windowTitle() const {
  const std::string stem = std::filesystem::path(projectPath_).stem().string();
  const std::string name = projectPath_.empty() || stem.empty() ? "Kelvo" : stem;
  return unsaved_ ? "*" + name : name;
}

bool Application::confirmLeaving(WorkExit exit) {
  updateUnsaved();
  if (!unsaved_ || !askUnsavedChanges) return true;
  const char* question = exit == WorkExit::quit ? "The project has unsaved changes. Save them before quitting?"
                         : exit == WorkExit::newProject
                             ? "The project has unsaved changes. Save them before starting a new project?"
                             : "The project has unsaved changes. Save them before opening another project?";
  switch (askUnsavedChanges(question)) {
    case UnsavedChoice::discard: return true;
    case UnsavedChoice::cancel: return false;
    case UnsavedChoice::save: break;
  }
  guarded("project save", [this] { requestProjectSave(); });
  updateUnsaved();
  return !unsaved_;
}

}  // namespace kelvo
