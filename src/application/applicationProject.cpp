// Application: loading, saving and reopening project files, with the viewport and
// window state they keep and the cache folder their nodes use.
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "application/application.h"
#include "application/settings.h"
#include "common/error.h"
#include "common/log.h"
#include "common/openedFolder.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "project/projectDocument.h"
#include "project/projectPaths.h"
#include "ui/context.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

// The failure's text with the path on a line of its own, unless it names the file
// already.
error_t withPath(const std::exception& failure, const std::string& path) {
  std::string message = failure.what();
  const std::string name = std::filesystem::path(path).filename().string();
  if (!path.empty() && message.find(name.empty() ? path : name) == std::string::npos) message += "\n" + path;
  return error_t("%s", message.c_str());
}

// The nodes whose cache folders belong to the project: the graph's, and those kept
// unopened, which keep their work for the build that can open them.
std::vector<std::string> cachedNodeIds(const Graph& graph) {
  std::vector<std::string> ids;
  for (const auto& node : graph.nodes()) ids.push_back(node->id());
  for (const json::value& entry : graph.unopenedNodes()) ids.push_back(entry("id").as_string());
  return ids;
}

// What the graph's nodes' jobs make in their cache folders and take away, by node id.
std::map<std::string, std::vector<std::string>> cacheScratch(const Graph& graph) {
  std::map<std::string, std::vector<std::string>> scratch;
  for (const auto& node : graph.nodes()) {
    if (std::vector<std::string> files = node->cacheScratch(); !files.empty()) scratch[node->id()] = std::move(files);
  }
  return scratch;
}

// Removes the entries of the project's node cache folder that belong to no node of
// the graph; an error ends the walk.
void removeStaleNodeCaches(const std::string& projectId, const Graph& graph) {
  const std::string probe = ProjectDocument::nodeCachePath(projectId, "_");
  if (probe.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(probe).parent_path();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  const std::vector<std::string> kept = cachedNodeIds(graph);
  const std::unordered_set<std::string> ids(kept.begin(), kept.end());
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ids.count(it->path().filename().string())) stale.push_back(it->path());
  }
  for (const auto& path : stale) {
    std::filesystem::remove_all(path, ec);
    if (ec) return;
  }
}

// The last-project file lives in the data folder too: failing to write it costs
// only the reopening at the next start.
void noteLastProject(const std::string& path) {
  try {
    ProjectDocument::rememberLastProject(path);
  } catch (const std::exception& e) {
    log_file::global().warning("[project] last project not remembered: %s", e.what());
  }
}

}  // namespace

void Application::loadProject(const std::string& path) {
  LoadedProject loaded;
  try {
    loaded = ProjectDocument::loadProject(path, [this](const std::string& typeId) { return factory_->create(typeId); });
  } catch (const std::exception& e) {
    throw withPath(e, path);
  }
  try {
    std::string id;
    bool cached = true;
    try {
      id = ProjectDocument::resolveProjectCache(loaded.projectId, path);
    } catch (const std::exception& e) {
      // A full or read-only data folder costs the cache, never the project; the id
      // stays, so the next start finds its cache.
      log_file::global().warning("[project] opened without a cache: %s", e.what());
      id = ProjectDocument::validProjectId(loaded.projectId) ? loaded.projectId : std::string();
      cached = false;
    }
    if (id.empty()) id = ProjectDocument::makeProjectId();
    holdProject(path, id, cached);
    deletedNodes_.clear();  // reopening the same file brings its nodes back
    installGraph(std::move(loaded.graph));
    noteLastProject(path);
    publish();
    // The viewport clamps a view to its size: it needs a layout first (a project
    // opened from the command line arrives before the first frame).
    ui_->layoutFor(width_, height_);
    if (shell_) shell_->viewport().setView(loaded.ui.zoom, loaded.ui.pan);
    const ProjectUiState& ui = loaded.ui;
    if (ui.windowKnown && setWindowFrame)
      setWindowFrame(ui.windowX, ui.windowY, ui.windowWidth, ui.windowHeight, ui.maximized, ui.windowPositionKnown);
  } catch (const std::exception& e) {
    throw withPath(e, path);
  }
  if (loaded.ui.panelKnown && shell_) shell_->setPanelFraction(loaded.ui.panel, static_cast<float>(height_));
  markSaved();
  rememberOpenedFile(path);
  log_file::global().message("project opened: %s", path.c_str());
}

void Application::openProjectLater(const std::string& path) {
  postEdit("project open", [this, path] { loadProject(path); });
}

void Application::saveProject(const std::string& path) {
  if (path.empty()) throw error_t("project path is empty");
  if (!graph_) throw error_t("no graph");
  // The folder the file goes into may be the project's, moved: then it is its own file.
  writeProject(path, findProjectFolder(absoluteNormal(linkedFile(path)).parent_path()));
}

ProjectFolder::Place Application::findProjectFolder(const std::filesystem::path& candidate) {
  const ProjectFolder::Place folder = projectFolder_.place(candidate);
  // The files inside the folder went with it, whatever is saved now.
  if (folder.where == ProjectFolder::Where::moved) followMovedFolder(projectFolder_.path(), folder.path);
  return folder;
}

std::string Application::projectFileIn(const ProjectFolder::Place& folder) const {
  if (folder.where != ProjectFolder::Where::moved) return projectPath_;
  return (folder.path / std::filesystem::path(linkedFile(projectPath_)).filename()).string();
}

void Application::writeProject(const std::string& path, const ProjectFolder::Place& folder) {
  const bool ownFile = !projectPath_.empty() && ProjectDocument::sameProjectFile(projectFileIn(folder), path);
  if (ownFile) {
    // Saving would make up a folder under the old name holding only the project file.
    std::error_code ec;
    const std::filesystem::path parent = absoluteNormal(linkedFile(path)).parent_path();
    if (!std::filesystem::is_directory(parent, ec))
      throw error_t("project not saved: its folder %s is gone", parent.c_str());
  }
  std::string id = projectId_;
  // A save under another name starts a cache of its own.
  if (id.empty() || (!projectPath_.empty() && !ownFile)) id = ProjectDocument::makeProjectId();

  ProjectUiState state;
  if (savedView_) {
    state.pan = savedPan_;
    state.zoom = savedZoom_;
  } else if (shell_) {
    state.pan = shell_->viewport().pan;
    state.zoom = shell_->viewport().zoom;
  }
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  if (getWindowFrame && getWindowFrame(x, y, width, height, maximized)) {
    state.windowX = x;
    state.windowY = y;
    state.windowWidth = width;
    state.windowHeight = height;
    state.maximized = maximized;
    state.windowPositionKnown = true;
    state.windowKnown = width > 0 && height > 0;
  }
  if (shell_) {
    state.panel = shell_->panelFraction();
    state.panelKnown = state.panel > 0;
  }

  ProjectDocument::saveProject(path, *graph_, state, id);
  // Only a file written without them lets the deleted nodes' caches go.
  removeStaleNodeCaches(id, *graph_);
  deletedNodes_.clear();
  bool cached = true;
  try {
    ProjectDocument::rememberProjectOwner(id, path);
  } catch (const std::exception& e) {
    // The project is saved: a data folder that is full or read-only costs its cache.
    log_file::global().warning("[project] saved without a cache: %s", e.what());
    cached = false;
  }
  // A cache of its own starts with the nodes' work, before they are given its folders.
  if (cached && id != projectId_)
    ProjectDocument::copyNodeCaches(projectId_, id, cachedNodeIds(*graph_), cacheScratch(*graph_));
  assignProject(path, id, cached);
  markSaved();
  noteLastProject(path);
  log_file::global().message("project saved: %s", path.c_str());
}

void Application::followMovedFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& node : graph_->nodes()) {
    // The node's files as a graph document of it alone, stored against the folder
    // where they were and resolved against the one where they are.
    json::value entry;
    entry("type") = node->typeId();
    entry("projectState") = node->writeProjectState();
    json::value document;
    document("nodes").check_type(json::type::array);
    document("nodes").append(json::value(entry));
    rewriteImportPaths(document, from, true);
    rewriteImportPaths(document, to, false);
    const json::value& state = std::as_const(document)("nodes")[0]("projectState");
    if (state == std::as_const(entry)("projectState")) continue;
    node->readProjectState(state);
    node->parametersDirty = true;
    log_file::global().message("[project] %s follows its folder to %s", node->id().c_str(), to.c_str());
  }
}

void Application::requestProjectSave() {
  if (projectPath_.empty()) {
    if (saveProjectDialog) saveProjectDialog();
    return;
  }
  if (!graph_) throw error_t("no graph");
  const ProjectFolder::Place folder = findProjectFolder();
  if (folder.where == ProjectFolder::Where::moved) {
    const std::string question =
        "The project's folder was moved or renamed to '" + folder.path.string() + "'. Save the project there?";
    if (askSaveInMovedFolder && !askSaveInMovedFolder(question)) {
      log_file::global().message("[project] not saved: its folder moved to %s", folder.path.c_str());
      return;
    }
  } else if (folder.where == ProjectFolder::Where::notFound) {
    // Saving where it was would leave the work behind: the user says where.
    log_file::global().warning("[project] its folder %s was moved or is gone: asking where to save",
                               folder.path.c_str());
    if (showAlert)
      showAlert("The project's folder '" + folder.path.string() +
                "' was moved or is gone. Choose where to save the project.");
    if (saveProjectDialog) saveProjectDialog();
    return;
  }
  writeProject(projectFileIn(folder), folder);
}

void Application::openLastProject() {
  const std::string path = ProjectDocument::lastProject();
  if (path.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    loadProject(path);
  } else {
    log_file::global().warning("[project] last project is missing: %s", path.c_str());
  }
}

void Application::trimProjectCaches() {
  const uint64_t limit = Settings::cacheLimitBytes(Settings::current().diskCacheGb);
  if (limit > 0) ProjectDocument::trimProjectCaches(limit, projectId_);
}

}  // namespace kelvo
