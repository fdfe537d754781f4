// Application: installing a graph, binding its nodes and placing their interface
// pieces, and the project whose cache folder the nodes use.
#include <filesystem>
#include <system_error>

#include "application/application.h"

#include "application/astrometryControl.h"
#include "astrometry/views/astrometryViews.h"
#include "common/error.h"
#include "common/log.h"
#include "nodes/preview/framePreview.h"
#include "nodes/frameStripSource.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/operationQueue.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "ui/context.h"
#include "ui/views/nodeBox.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

// Node types whose queued operation evaluates the graph up to the node first, so that
// it runs on current inputs.
bool evaluatesOnRequest(const std::string& typeId) {
  for (const char* id : {nodeTypes::colorCalibration, nodeTypes::starnet, nodeTypes::graxpertBackground,
                         nodeTypes::graxpertDenoise, nodeTypes::graxpertDeconvolution}) {
    if (typeId == id) return true;
  }
  return false;
}

// The node's frame strip side, when it is a stacker that has one.
FrameStripSource* stripSource(Node& node) {
  // The node's type id must equal the stacker's exactly before the cast is tried, so no other node
  // type gets a frame strip, whatever it derives from.
  if (std::string(node.typeId()) != nodeTypes::dsoStacker) return nullptr;
  return dynamic_cast<FrameStripSource*>(&node);
}

}  // namespace

// The queue and cache folder are set for every node; at most one request action is then chosen, in
// this order: strip toggle, evaluation, then source preview. Nodes matching none keep whatever
// request they had. The cache folder depends on projectId_, so a new project id needs
// bindCacheDirectories afterwards.
void Application::bindNode(Node& node) {
  node.setOperationQueue(operations_.get());
  node.setCacheDirectory(ProjectDocument::nodeCachePath(projectId_, node.id()));
  if (FrameStripSource* source = stripSource(node)) {
    node.request = [this, source] { toggleFrameStrip(*source); };
  } else if (evaluatesOnRequest(node.typeId())) {
    node.request = [this, &node] {
      if (graph_) graph_->evaluate(node);
    };
  } else if (nodeTypes::isSource(node.typeId())) {
    // The card chose a file: with nothing previewed it would not even be read.
    node.request = [this, &node] {
      // The source is previewed only when nothing else is, so choosing a file does not take the
      // viewport from another node's preview.
      if (graph_ && !graph_->preview()) graph_->previewLastNode(&node);
    };
  }
}

// Tools are added after the sky overlay was placed, so each attach brings that overlay forward
// again.
void Application::attachNodeChrome(Node& node) {
  if (!shell_) return;
  shell_->nodes().addBox(node);
  node.buildTools(*shell_->viewport().tools);
  node.buildOverlay(*shell_->overlayLayer);
  // The sky overlay stays above every node's tools.
  if (astrometryOverlay_) shell_->viewport().tools->toFront(*astrometryOverlay_);
}

// Works without a shell: the box is then null. The tools and overlay are taken from the node
// before it lets go of its view, and every piece, null or not, passes through discardView.
void Application::detachNodeChrome(Node& node) {
  ui::View* box = shell_ ? shell_->nodes().takeBox(node) : nullptr;
  ui::View* tools = nullptr;
  ui::View* overlay = nullptr;
  node.takeChrome(tools, overlay);
  node.releaseView();
  discardView(box);
  discardView(tools);
  discardView(overlay);
}

void Application::discardView(ui::View* view) {
  if (!view) return;
  // The interface context drops the view while it is still attached; a view without a parent is
  // only dropped.
  ui_->dropInside(*view);
  if (view->parent) view->parent->remove(*view);
}

void Application::rebuildNodeSurfaces() {
  // Interaction is cleared even when there is no shell or graph to rebuild.
  ui_->clearInteraction();
  if (!shell_ || !graph_) return;
  shell_->nodes().build(*graph_);
  // Every node lets go of its tools and overlay before they are destroyed.
  for (const auto& node : graph_->nodes()) {
    ui::View* tools = nullptr;
    ui::View* overlay = nullptr;
    node->takeChrome(tools, overlay);
  }
  if (astrometry_) astrometry_->setOverlay(nullptr);
  astrometryOverlay_ = nullptr;
  // The cast gives the initializer list one element type. Children are removed from the back until
  // each layer is empty.
  for (ui::View* layer : {static_cast<ui::View*>(shell_->viewport().tools), shell_->overlayLayer}) {
    while (!layer->children.empty()) layer->remove(*layer->children.back());
  }
  for (const auto& node : graph_->nodes()) {
    node->buildTools(*shell_->viewport().tools);
    node->buildOverlay(*shell_->overlayLayer);
  }
  // The sky overlay is made after every node's tools, so it starts above them, hidden unless the
  // shell shows astrometry.
  if (astrometry_) {
    astrometryOverlay_ = &shell_->viewport().tools->add<ui::AstrometryOverlayView>();
    astrometryOverlay_->hidden = !shell_->astrometryVisible();
    astrometry_->setOverlay(astrometryOverlay_);
  }
}

void Application::bindCacheDirectories() {
  if (!graph_) return;
  for (const auto& node : graph_->nodes())
    node->setCacheDirectory(ProjectDocument::nodeCachePath(projectId_, node->id()));
}

// Ids are resolved before anything is removed; unknown ids are skipped. Each node's astrometry
// solve and frame strip end before its chrome and the node go. Only deleted nodes are recorded for
// cache removal.
void Application::discardNodes(const std::vector<std::string>& ids, bool deleted) {
  if (!graph_) return;
  std::vector<Node*> found;
  for (const std::string& id : ids) {
    if (Node* node = graph_->find(id)) found.push_back(node);
  }
  for (Node* node : found) {
    const std::string id = node->id();
    if (astrometry_ && astrometry_->solvingFor(id)) astrometry_->cancel();
    if (stripOwner_ && stripSource(*node) == stripOwner_) closeFrameStrip();
    detachNodeChrome(*node);
    graph_->removeNode(*node);
    if (deleted) deletedNodes_.push_back(id);
  }
}

// The list is emptied in every case. A project with a file keeps these folders here: saving it
// removes stale caches instead.
void Application::letDeletedNodesGo() {
  std::vector<std::string> ids = std::move(deletedNodes_);
  deletedNodes_.clear();
  if (!projectPath_.empty()) return;
  auto& log = log_file::global();
  for (const std::string& id : ids) {
    const std::string folder = ProjectDocument::nodeCachePath(projectId_, id);
    if (folder.empty()) continue;
    std::error_code ec;
    // The error_code overload does not throw; it returns 0 for a folder already absent, which logs
    // nothing.
    const auto removed = std::filesystem::remove_all(folder, ec);
    if (ec) {
      log.warning("[project] cache remove failed %s: %s", folder.c_str(), ec.message().c_str());
    } else if (removed > 0) {
      log.message("[project] cache removed %s", folder.c_str());
    }
  }
}

// The old nodes are discarded without being marked deleted, so their cache folders stay.
void Application::installGraph(std::unique_ptr<Graph> graph) {
  if (!graph) throw error_t("cannot install an empty graph");
  if (shell_ && shell_->stripShown) closeFrameStrip();
  if (graph_) {
    std::vector<std::string> ids;
    for (const auto& node : graph_->nodes()) ids.push_back(node->id());
    discardNodes(ids, false);
  }
  if (astrometry_) astrometry_->cancel();
  savedView_ = false;
  if (framePreview_) {
    // The display drops the preview's image before the preview is cleared, so it never shows a
    // cleared frame.
    if (display_.shownImage() && display_.shownImage() == framePreview_->frame().image.image())
      display_.present(nullptr, ImageRef{}, ImageGeometry{}, false);
    framePreview_->clear();
  }
  graph_ = std::move(graph);
  for (const auto& node : graph_->nodes()) bindNode(*node);
  // Whatever is still shown came from the old graph.
  if (display_.shownImage()) display_.present(nullptr, ImageRef{}, ImageGeometry{}, false);
  rebuildNodeSurfaces();
}

void Application::holdProject(std::string path, std::string id, bool withCache) {
  // Deleted nodes' folders are dealt with under the old id, before it is replaced; the old cache
  // is released only when the id changes.
  if (id != projectId_) letDeletedNodesGo();
  if (id != projectId_ && !projectId_.empty()) ProjectDocument::releaseProjectCache(projectId_);
  projectFolder_ = path.empty() ? ProjectFolder() : ProjectFolder(path);
  projectPath_ = std::move(path);
  projectId_ = std::move(id);
  // An empty id or withCache false holds no cache.
  if (!projectId_.empty() && withCache) ProjectDocument::holdProjectCache(projectId_);
  if (refreshTitle) refreshTitle();
}

void Application::assignProject(std::string path, std::string id, bool withCache) {
  holdProject(std::move(path), std::move(id), withCache);
  // Rebinding after the id change points every node at the new project's folders.
  bindCacheDirectories();
}

void Application::startEmpty() {
  holdProject("", ProjectDocument::makeProjectId());
  installGraph(std::make_unique<Graph>());
  // The layout comes before fitting, so the viewport and editor fit to their current sizes.
  ui_->layoutFor(width_, height_);
  if (shell_) {
    shell_->viewport().fit();
    shell_->nodes().fitView();
  }
  publish();
  markSaved();
}

void Application::startFlow(const std::string& path) {
  // Read before anything changes: a flow that fails to load leaves the project open.
  std::unique_ptr<Graph> graph =
      flow::load(path, [this](const std::string& typeId) { return factory_->create(typeId); });
  holdProject("", ProjectDocument::makeProjectId());
  installGraph(std::move(graph));
  graph_->previewLastNode();
  ui_->layoutFor(width_, height_);
  if (shell_) {
    shell_->viewport().fit();
    shell_->nodes().fitView();
  }
  publish();
  markSaved();
  log_file::global().message("flow %s", path.c_str());
}

// Writing a flow leaves the project path, id and saved state unchanged.
void Application::saveFlow(const std::string& path) {
  if (path.empty()) throw error_t("flow path is empty");
  if (!graph_) throw error_t("no graph");
  flow::save(path, *graph_);
  log_file::global().message("flow saved %s", path.c_str());
}

}  // namespace kelvo
