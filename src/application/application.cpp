/*
 * Implements the Application's life: building its services and views, tearing them down, running
 * each frame and routing the pointer. The constructor makes the UI first, because the settings,
 * astrometry and export panels attach to the Shell. It then starts the threads, makes the
 * catalogue and node factory, loads the default flow as an unsaved project and binds the export
 * panel. Each frame first runs prepareFrame, which pumps "main", publishes and lays out, and then
 * draws. The destructor cancels work, stops every thread, and only then frees the objects those
 * threads could still reach. User actions from the Shell run through guarded or postEdit, so a
 * throw becomes an alert instead of ending the program.
 */
#include "application/application.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "application/astrometryControl.h"
#include "astrometry/views/astrometryPanel.h"
#include "astrometry/views/astrometryViews.h"
#include "application/settings.h"
#include "astrometry/astapInstall.h"
#include "astrometry/catalog.h"
#include "common/httpClient.h"
#include "common/log.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "export/exportConverter.h"
#include "export/exportPanel.h"
#include "export/exportTarget.h"
#include "nodes/preview/framePreview.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/offscreenTarget.h"
#include "gpu/shader.h"
#include "graxpert/gxInstall.h"
#include "graxpert/gxModels.h"
#include "nodes/frameStripSource.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/operationQueue.h"
#include "project/flow.h"
#include "project/projectDocument.h"
#include "starnet/starnetInstall.h"
#include "ui/context.h"
#include "ui/views/frameViewBox.h"
#include "ui/views/nodeEditor.h"
#include "ui/pixelScale.h"
#include "ui/rgbHistogram.h"
#include "ui/views/settingsView.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

// Calls a window hook when the window layer set it.
template <class Hook>
void callWindowHook(const Hook& hook) {
  if (hook) hook();
}

// The drawable size in device pixels for a window size in points; 0 or less stays.
int drawablePixels(int points) {
  // Zero or negative sizes are returned unchanged rather than scaled. Otherwise lround rounds half
  // away from zero: at a scale of 1.5, 101 points make 151.5, which becomes 152 pixels.
  if (points <= 0) return points;
  return static_cast<int>(std::lround(static_cast<double>(points) * ui::kDevicePixelsPerPoint));
}

}  // namespace

Application::Application(GpuContext& gpu, int width, int height) : gpu_(gpu), width_(width), height_(height) {
  ui_ = std::make_unique<ui::Context>(gpu_);
  ui_->resize(width_, height_);
  buildUi();
  checkImageFormat(gpu_);

  // "main" has no thread of its own: prepareFrame pumps it on this thread, so completions posted
  // from other threads run between frames.
  mainQueue_ = std::make_unique<ThreadQueue>();
  mainQueue_->startPassive("main");
  backgroundQueue_ = std::make_unique<ThreadQueue>();
  backgroundQueue_->start("background", false);
  operations_ = std::make_unique<OperationQueue>();
  // hardware_concurrency may report 0; the floor of 1 keeps workerCount from being given zero
  // cores.
  const size_t hardware = std::max(std::thread::hardware_concurrency(), 1u);
  pool_ = std::make_unique<ThreadPool>(Settings::workerCount(Settings::current().threadPool, hardware), "workers");
  // A wait of the window's thread for the GPU thread keeps reading its events.
  gpuService_ = std::make_unique<GpuService>(mainQueue_.get(), &gpu_);
  gpuService_->start("gpu");
  httpClient_ = std::make_unique<HttpClient>(*mainQueue_);
  // Each entry is placed at its Addon's index, so the array's size must cover every Addon value.
  // Only gx gets a third entry, the hand-placement hint; the others leave it empty.
  std::array<ui::AddonInstaller, 3> installers;
  installers[size_t(ui::Addon::astap)] = {astapInstalled, astapInstall, {}};
  installers[size_t(ui::Addon::gx)] = {gxInstalled, gxInstall, gxPlaceByHandHint};
  installers[size_t(ui::Addon::starnet)] = {starnetInstalled, starnetInstall, {}};
  settingsView_ = &ui::attachSettings(*shell_, *httpClient_, *mainQueue_, *backgroundQueue_, std::move(installers));
  // graph_ is tested because this hook lives as long as the settings view, which may outlive the
  // graph.
  settingsView_->onAddonInstalled = [this] {
    if (graph_) publish();
  };
  settingsView_->onCacheLimitChanged = [this] { trimProjectCaches(); };
  // projectId_ is read when the hook runs, so the clear always targets the current project, not
  // the one open at construction.
  settingsView_->onClearCaches = [this] { return ProjectDocument::clearProjectCaches(projectId_); };
  catalog_ = std::make_unique<Catalog>(*httpClient_);
  shell_->setAstrometryContent<ui::AstrometryView>();
  astrometry_ = std::make_unique<AstrometryPanel>(
      gpu_, *mainQueue_, *backgroundQueue_, *gpuService_, *catalog_, *shell_, [this] {
        // The node id is empty when nothing is previewed or the previewed port has no owner. The
        // display generation lets the panel notice that the shown frame changed.
        const Port* preview = graph_ ? graph_->preview() : nullptr;
        return AstrometryPanelInput{displayFrame(), false, displayGeneration(),
                                    preview && preview->owner ? preview->owner->id() : std::string()};
      });
  // The factory needs the catalogue, queues, pool and GPU service made above. loadDefaultFlow
  // below creates nodes through it, so it must exist first.
  factory_ = std::make_unique<NodeFactory>(gpu_, *catalog_, *mainQueue_, *backgroundQueue_, *pool_, *gpuService_);
  shell_->nodes().setNodeTypes(NodeFactory::types());

  // An empty path with a fresh id gives an untitled project. markSaved then records the default
  // flow as the saved state, so a new window starts with no unsaved changes.
  holdProject("", ProjectDocument::makeProjectId());
  loadDefaultFlow();
  markSaved();

  frameView_ = Shader::create(gpu_, "frameView");
  frameView_->uniform("srgb", 1);
  frameViewBox_ = std::make_unique<ui::FrameViewBox>(gpu_);
  exportConverter_ = std::make_unique<ExportConverter>(gpu_);
  exportPanel_ = &shell_->setExportContent<ui::ExportPanel>();
  // When the export asks for a resident image and no frame strip is open, the preview is
  // materialized first. The second field tells whether any image is shown at all.
  exportPanel_->bind(*mainQueue_, *backgroundQueue_, *gpuService_, *exportConverter_, *shell_, [this](bool resident) {
    if (resident && graph_ && !stripOwner_) graph_->materializePreview();
    return ui::ExportInput{displayFrame(), display_.shownImage() != nullptr};
  });
  exportPanel_->onSave = [this] { callWindowHook(saveImageDialog); };
  exportPanel_->onError = [this](const std::string& message) {
    if (showAlert) showAlert(message);
  };
  // changing() polls this hook to keep drawing while a save runs.
  exportSaving = [this] { return exportPanel_->saving; };
  framePreview_ = std::make_unique<FramePreview>(gpu_);
}

Application::~Application() {
  auto& log = log_file::global();
  log.message("[app] shutting down");
  // A save still running finishes without reporting back; installs stop.
  exportPanel_->shutdown();
  settingsView_->cancel();
  // Cancelling the nodes' jobs comes before the queues and pool stop, so no queued job is left
  // waiting on a thread that is gone.
  operations_->close();
  // A frame load the strip queued then ends without loading.
  if (stripOwner_) stripOwner_->detachStrip();
  stripOwner_ = nullptr;
  if (graph_) {
    for (const auto& node : graph_->nodes()) node->cancel();
  }
  if (astrometry_) astrometry_->cancel();
  backgroundQueue_->stop(false);
  pool_->stop(false);
  gpuService_->stop(false);
  // "main" stops last: the stops above may still post completions to it, and those are dropped
  // here rather than run.
  mainQueue_->stop(true);
  // With every thread stopped, nothing can still be writing into the cache folders that are let go
  // here.
  letDeletedNodesGo();
  if (!projectId_.empty()) ProjectDocument::releaseProjectCache(projectId_);
  // Waiting for the GPU to go idle keeps command buffers in flight from using images that the
  // resets below free.
  if (gpu_.device()) gpu_.waitIdle();

  astrometry_.reset();
  exportConverter_.reset();
  framePreview_.reset();
  if (graph_) {
    // The nodes forget their cards and tools before the views or the nodes go.
    std::vector<std::string> ids;
    for (const auto& node : graph_->nodes()) ids.push_back(node->id());
    for (const std::string& id : ids) {
      if (Node* node = graph_->find(id)) detachNodeChrome(*node);
    }
    // The editor's graph pointer is cleared before the graph is destroyed, so the editor never
    // holds a dangling pointer.
    if (shell_) shell_->nodes().graph = nullptr;
    graph_.reset();
  }
  factory_.reset();
  gpuService_.reset();
  pool_.reset();
  backgroundQueue_.reset();
  httpClient_.reset();
  mainQueue_.reset();
  // Last: completions still queued for "main" refer to the catalogue's service.
  catalog_.reset();
  log.message("[app] shut down");
}

void Application::buildUi() {
  shell_ = &ui_->root()->add<ui::Shell>();
  ui::Shell& shell = *shell_;
  shell.onPopup = [this] { ui_->setPopup(shell_); };
  shell.onOpenProject = [this] {
    // The unsaved-work question comes before the dialog, so Cancel opens no dialog.
    if (confirmLeaving(WorkExit::openProject)) callWindowHook(openProjectDialog);
  };
  shell.onSaveProject = [this] { guarded("project save", [this] { requestProjectSave(); }); };
  shell.onSaveProjectAs = [this] { callWindowHook(saveProjectDialog); };
  shell.listFlows = [] {
    std::vector<std::pair<std::string, std::string>> flows;
    for (const flow::Info& info : flow::list()) flows.emplace_back(info.name, info.path);
    return flows;
  };
  shell.onNewEmpty = [this] {
    guarded("new project", [this] {
      if (confirmLeaving(WorkExit::newProject)) startEmpty();
    });
  };
  shell.onStartFlow = [this](const std::string& path) {
    guarded("flow", [this, path] {
      if (confirmLeaving(WorkExit::newProject)) startFlow(path);
    });
  };
  shell.onCopyImage = [this] { guarded("copy image", [this] { copyFrame(); }); };
  shell.onSolve = [this] {
    if (astrometry_) astrometry_->run();
  };
  shell.onAstrometryShown = [this] {
    if (astrometry_) astrometry_->ensure();
  };
  // The display combo lists the modes in their enum order; any other index is Auto.
  shell.onDisplayMode = [this](int index) {
    // For example, index 1 gives srgb, 2 gives linear, and 0 or any out-of-range value gives
    // automatic.
    setDisplayMode(index == 1 ? DisplayMode::srgb : index == 2 ? DisplayMode::linear : DisplayMode::automatic);
  };
  shell.onMinimize = [this] { callWindowHook(minimizeWindow); };
  shell.onMaximize = [this] { callWindowHook(zoomWindow); };
  shell.onClose = [this] { callWindowHook(closeWindow); };

  ui::NodeEditor& editor = shell.nodes();
  editor.onSaveFlow = [this] { callWindowHook(saveFlowDialog); };
  editor.onGraphChanged = [this] { guarded("graph change", [this] { publish(); }); };
  editor.canCreate = [](const std::string& typeId) { return NodeFactory::creatable(typeId); };
  // Edits are deferred to "main" and run at the next frame. Type, position and ids are captured by
  // value because the editor's arguments do not outlive this call.
  editor.onAddNode = [this](const std::string& typeId, vec2 position) {
    postEdit("add node", [this, typeId, position] { addNode(typeId, position); });
  };
  editor.onClone = [this](const std::vector<std::string>& ids) {
    postEdit("clone", [this, ids] { cloneNodes(ids); });
  };
  editor.onDelete = [this](const std::vector<std::string>& ids) {
    postEdit("delete", [this, ids] { deleteNodes(ids); });
  };
}

void Application::loadDefaultFlow() {
  auto& log = log_file::global();
  const std::string path = flow::defaultPath();
  // With no default flow, or one that fails to load, the graph is empty. A failure is only logged
  // as a warning here, unlike startFlow, which throws.
  if (path.empty()) {
    log.message("no flows");
    installGraph(std::make_unique<Graph>());
    return;
  }
  std::unique_ptr<Graph> loaded;
  try {
    loaded = flow::load(path, [this](const std::string& typeId) { return factory_->create(typeId); });
  } catch (const std::exception& e) {
    log.warning("[graph] flow skipped: %s", e.what());
    installGraph(std::make_unique<Graph>());
    return;
  }
  installGraph(std::move(loaded));
  // A flow keeps no preview: its last node shows what the flow makes.
  graph_->previewLastNode();
  log.message("flow %s", path.c_str());
}

void Application::setAstrometry(std::unique_ptr<AstrometryControl> astrometry) { astrometry_ = std::move(astrometry); }

// ---- one frame

void Application::prepareFrame() {
  // Drops are opened before "main" is pumped, so edits they post run in this same frame. Sources
  // noted waiting in the last frame load before publishing, so their images can appear now.
  openDroppedFiles();
  mainQueue_->pump();
  operations_->pumpFrame();
  loadWaitingSources();
  if (graph_) {
    const uint64_t before = display_.generation();
    // showPresented runs only when the generation moved, meaning a new image (or none) was
    // presented.
    display_.publishChanges(*graph_, stripOwner_ != nullptr);
    if (display_.generation() != before) showPresented();
  }
  updateViewportStatus();
  if (astrometry_) astrometry_->update();
  exportPanel_->update();
  updateImageInfo();
  updateUnsaved();
  // Sources are noted after the frame's changes and loaded in the next frame. Meanwhile this
  // frame's layout shows their cards as loading.
  noteWaitingSources();
  ui_->layoutFor(width_, height_);
}

// A frame whose content equals what the window or the target already shows is not
// drawn again: an event that changes nothing on screen costs no drawing. The display
// passes and the draw go in the window frame's turn on the queue: behind another
// thread's batch they would keep this thread, and the window's events, waiting.
bool Application::frame() {
  prepareFrame();
  // Without the queue turn, nothing is drawn and false is returned. changing() then reports false
  // until the wake hook asks for another pass.
  frameWaiting_ = !gpu_.takeFrameTurn();
  if (frameWaiting_) return false;
  uint64_t content = 0;
  try {
    updateFrameView();
    updateHistogram();
    const VkExtent2D extent = gpu_.extent();
    content = frameContent(extent.width, extent.height);
  } catch (...) {
    // The turn is handed back before rethrowing, so a failed display pass does not keep the queue
    // from other threads.
    gpu_.endFrameTurn();
    throw;
  }
  // The draw receives the content number, which lets it skip a frame whose pixels would not
  // change.
  frameWaiting_ = !gpu_.draw(&Application::recordFrame, this, content);
  return !frameWaiting_;
}

void Application::frame(OffscreenTarget& target) {
  prepareFrame();
  updateFrameView();
  updateHistogram();
  // No queue turn is taken, so the offscreen frame is never put off.
  target.draw(&Application::recordFrame, this, frameContent(target.width(), target.height()));
}

void Application::recordFrame(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height, uint32_t frameSlot,
                              void* user) {
  // user is the Application passed as the draw argument in both frame() overloads.
  static_cast<Application*>(user)->record(commandBuffer, width, height, frameSlot);
}

void Application::resize(int width, int height) {
  // An unchanged size returns early, so the GPU swapchain is not resized for nothing. The GPU
  // takes device pixels while the UI keeps points.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  gpu_.resize(drawablePixels(width), drawablePixels(height));
  ui_->resize(width, height);
}

bool Application::changing() const {
  // The frame wake hook asks for the next pass once the queue is free.
  if (frameWaiting_) return false;
  if (operations_ && operations_->active()) return true;
  if (exportSaving && exportSaving()) return true;
  if (astrometry_ && astrometry_->busy()) return true;
  if (!waitingSources_.empty()) return true;
  if (graph_) {
    for (const auto& node : graph_->nodes()) {
      if (node->viewportBusy()) return true;
    }
  }
  return false;
}

double Application::secondsToTimedChange() const {
  if (!ui_->tooltipView()) return std::numeric_limits<double>::infinity();
  // For example, with a tooltip since 10.0 s, a delay of 0.5 s and a clock of 10.2 s, 0.3 s are
  // left. Once the delay has passed, nothing is left to wait for, hence infinity.
  const double left = ui_->tooltipSince() + ui::Context::kTooltipDelay - ui_->clock();
  return left > 0 ? left : std::numeric_limits<double>::infinity();
}

bool Application::takeParametersDirty() { return graph_ ? GraphDisplay::takeParametersDirty(*graph_) : false; }

void Application::publish() {
  if (!graph_) return;
  const uint64_t before = display_.generation();
  display_.publish(*graph_, stripOwner_ != nullptr);
  if (display_.generation() != before) showPresented();
}

// ---- failures of the user's actions

void Application::guarded(const char* what, const std::function<void()>& action) {
  // Only std::exception is caught; anything else thrown still propagates to the caller.
  try {
    action();
  } catch (const std::exception& e) {
    reportFailure(what, e);
  }
}

const char* Application::saveAs(const std::string& path) {
  // A path that names a file the work reads throws here, before the panel writes anything.
  checkExportTarget(path, sourceFiles());
  return exportPanel_->save(path);
}

std::vector<std::string> Application::sourceFiles() const {
  std::vector<std::string> files;
  // The project file comes first, then the graph's files. Duplicates are kept as they are.
  if (!projectPath_.empty()) files.push_back(projectPath_);
  if (!graph_) return files;
  const std::vector<std::string> read = graph_->sourceFiles();
  files.insert(files.end(), read.begin(), read.end());
  return files;
}

bool Application::hasExportImage() { return exportPanel_ && exportPanel_->hasImage(); }

// Until the export panel exists, the dialog is offered "png".
const char* Application::exportExtension() const { return exportPanel_ ? exportPanel_->extension() : "png"; }

void Application::reportFailure(const char* what, const std::exception& failure) {
  log_file::global().error("[app] %s failed: %s", what, failure.what());
  if (showAlert) showAlert(failure.what());
}

// ---- pointer routing

void Application::pointerMove(vec2 p) {
  ui_->pointerMove(p);
  // The move also reaches the Shell, which drives an active middle-button pan.
  if (shell_) shell_->pointerMiddleMove(p);
}

void Application::pointerLeave() { ui_->pointerLeave(); }

void Application::pointerDown(vec2 p, bool control, bool shift) { ui_->pointerDown(p, control, shift); }

void Application::pointerUp(vec2 p) { ui_->pointerUp(p); }

void Application::pointerDouble(vec2 p) { ui_->pointerDouble(p); }

void Application::pointerSecondary(vec2 p) { ui_->pointerSecondary(p); }

void Application::pointerWheel(vec2 p, float steps) {
  if (shell_) shell_->pointerWheel(p, steps);
}

void Application::pointerMiddle(vec2 p) {
  if (shell_) shell_->pointerMiddle(p);
}

void Application::pointerMiddleUp(vec2 /*p*/) {
  if (shell_) shell_->pointerMiddleUp();
}

void Application::pointerPanBy(vec2 delta) {
  if (shell_) shell_->pointerPanBy(delta);
}

CursorStyle Application::cursorStyle() const {
  // An active middle-button pan overrides whatever cursor the view under the pointer asks for.
  if (middlePanning()) return CursorStyle::sizeAll;
  return ui_ ? ui_->cursorStyle() : CursorStyle::arrow;
}

bool Application::middlePanning() const { return shell_ && (shell_->editorPan || shell_->viewPan); }

bool Application::captionDrag(vec2 p) const { return shell_ && shell_->captionDrag(p); }

void Application::setCaption(std::string caption) {
  if (shell_) shell_->setCaption(std::move(caption));
}

}  // namespace kelvo
