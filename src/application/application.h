#pragma once
// Application: the controller that owns every long-lived service and view for the whole
// run: the task queues ("main", pumped here; "background"; the "workers" pool; the
// "gpu" service thread), the HTTPS client, the node factory, the operation queue, the
// current graph and project, the UI context with the Shell, and the display machinery
// (frame-view shader, frame view box, frame preview, histogram). The window layer makes
// one, fills the window hooks, forwards the pointer to it and calls frame() once per
// loop pass; headless, frame(OffscreenTarget&) draws the same frame off screen.
//
// Services are created in a fixed order in the constructor and stopped and destroyed in
// a fixed order in the destructor: jobs are cancelled before the threads that run them
// stop, "background" finishes its queued tasks, and "main" stops last, discarding
// whatever was posted to it, so no task runs against a half-destroyed Application.
// Work from other threads reaches it only as tasks posted to "main".
//
// A failing user action (a flow that will not load, a posted node edit that throws) is
// caught where it runs: logged as an error, shown through the alert hook, and the
// program goes on. User-interface thread only; nothing here takes a lock.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/vecmath.h"
#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "nodes/graphDisplay.h"
#include "project/projectFolder.h"
#include "ui/cursorStyle.h"

namespace kelvo {

class AstrometryControl;
class ExportConverter;
class FramePreview;
class FrameStripSource;
class GpuContext;
class GpuService;
class Graph;
class Catalog;
class HttpClient;
class Image;
class Node;
class NodeFactory;
class OffscreenTarget;
class OperationQueue;
struct Port;
class Shader;
class ThreadPool;
class ThreadQueue;

namespace ui {
class AstrometryOverlayView;
class Context;
class ExportPanel;
class FrameViewBox;
class RgbHistogram;
class SettingsView;
class Shell;
class View;
}  // namespace ui

// The user's answer when unsaved changes would be lost.
enum class UnsavedChoice : int { save = 0, discard = 1, cancel = 2 };

// What would let the current project's work go: quitting, a new project (empty or
// from a flow) or opening another project.
enum class WorkExit : int { quit = 0, newProject = 1, openProject = 2 };

// Display modes of the Shell's "Display" combo.
enum class DisplayMode : int { automatic = 0, srgb = 1, linear = 2 };

// The frame strip's keys: previous and next frame, first and last frame.
enum class FrameKey : int { previous = 0, next = 1, first = 2, last = 3 };

class Application {
public:
  // Builds everything in order (see application.cpp); throws when a service cannot
  // start. Sizes in window points.
  Application(GpuContext& gpu, int width, int height);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Window hooks, filled by the window layer after construction; every call site tests
  // for emptiness first.
  std::function<void()> saveImageDialog;
  std::function<void()> openProjectDialog;
  std::function<void()> saveProjectDialog;
  std::function<void()> saveFlowDialog;
  std::function<void()> refreshTitle;
  std::function<void()> minimizeWindow;
  std::function<void()> zoomWindow;
  std::function<void()> closeWindow;
  std::function<bool(int& x, int& y, int& width, int& height, bool& maximized)> getWindowFrame;
  std::function<void(int x, int y, int width, int height, bool maximized, bool positionKnown)> setWindowFrame;
  std::function<void(int width, int height, const std::vector<uint8_t>& rgb)> setClipboardImage;
  // Shows a failed action's message to the user (the window layer's alert).
  std::function<void(const std::string& message)> showAlert;
  // Whether the export panel is writing a file (set by the export panel's binding).
  std::function<bool()> exportSaving;
  // Asks the user `question`: what to do with unsaved changes before they are lost.
  std::function<UnsavedChoice(const std::string& question)> askUnsavedChanges;
  // Asks the user `question`: whether to save the project into its folder, which was
  // renamed since it was opened or saved. Without it the project is saved there.
  std::function<bool(const std::string& question)> askSaveInMovedFolder;

  // Exports the shown result to path with the export panel's format and depth (the
  // save dialog and the command line's second path); a failure reaches showAlert.
  // Gives the export panel's linear warning when it applies to this file, else null.
  // Throws checkExportTarget's error, having written nothing, when path names one of
  // sourceFiles.
  const char* saveAs(const std::string& path);
  // The files the open work reads: the project's file and every source node's files.
  std::vector<std::string> sourceFiles() const;
  // Whether saveAs has an image to write (the shown one, made resident).
  bool hasExportImage();
  // The export panel's file extension, for the save dialog.
  const char* exportExtension() const;

  // One frame: opens dropped files, pumps "main" and the operation queue, publishes
  // when a node in the preview cone changed, updates status and information, lays
  // out; then, in the window frame's turn on the queue (GpuContext::takeFrameTurn),
  // runs the display pass and the histogram and draws through GpuContext::draw
  // (nothing headless). While another thread's batch runs on the queue, the display
  // pass, the histogram and the draw are put off until the frame wake hook asks for
  // the next pass: false then.
  bool frame();
  // The same frame drawn into an offscreen target, never put off.
  void frame(OffscreenTarget& target);
  // Window size in points; the drawable follows at two device pixels per point.
  void resize(int width, int height);
  // Whether the program is still changing without input (an operation or a save runs,
  // a node is busy): the window loop draws again soon. False while the frame waits
  // for the queue: the frame wake hook ends that wait.
  bool changing() const;
  // Seconds until the interface changes on its own (a tooltip shows), infinity when
  // nothing waits: the window loop, idle otherwise, wakes then.
  double secondsToTimedChange() const;

  // Re-evaluates the graph and presents the preview (unless the frame strip shows its
  // own frame).
  void publish();
  // Clears every node's parameters-dirty flag; true when one of them was in the
  // preview cone.
  bool takeParametersDirty();

  // Pointer routing in window points; each does nothing without its target.
  void pointerMove(vec2 p);
  void pointerLeave();
  void pointerDown(vec2 p, bool control, bool shift);
  void pointerUp(vec2 p);
  void pointerDouble(vec2 p);
  void pointerSecondary(vec2 p);
  void pointerWheel(vec2 p, float steps);
  void pointerMiddle(vec2 p);
  void pointerMiddleUp(vec2 p);
  void pointerPanBy(vec2 delta);
  CursorStyle cursorStyle() const;
  bool middlePanning() const;
  bool captionDrag(vec2 p) const;
  void setCaption(std::string caption);

  // Graph and project (applicationGraph.cpp).
  void installGraph(std::unique_ptr<Graph> graph);
  // Operation queue, cache folder and request hook of one node.
  void bindNode(Node& node);
  void attachNodeChrome(Node& node);
  void detachNodeChrome(Node& node);
  // Detaches and removes the nodes. Nodes the user `deleted` keep their cache folders
  // until the project is saved without them, or closed without ever being saved: the
  // saved file still holds them until then.
  void discardNodes(const std::vector<std::string>& ids, bool deleted);
  // Makes the project current and holds its cache; without `withCache` (its folder
  // could not be made) the cache is left alone.
  void holdProject(std::string path, std::string id, bool withCache = true);
  void assignProject(std::string path, std::string id, bool withCache);
  void bindCacheDirectories();
  void startEmpty();
  // Loads the flow, then lets the current project go and installs and publishes the
  // flow's graph. Throws the flow's failures (the Shell's hook catches them) with the
  // current project left as it was.
  void startFlow(const std::string& path);
  // Throws "flow path is empty", "no graph" and the flow writer's failures.
  void saveFlow(const std::string& path);

  // Node edits (applicationNodes.cpp); the node editor posts them to "main".
  // Throws "unknown node type: %s"; nothing for a type the factory may not create now.
  void addNode(const std::string& typeId, vec2 position);
  // Clones in the given order, each 32 points right and down of its source; links
  // among the cloned nodes are repeated among the clones, links from outside feed the
  // clones as they fed the sources. The clones become the editor's selection.
  void cloneNodes(const std::vector<std::string>& ids);
  // Removes the nodes; their cache folders go with the next save.
  void deleteNodes(const std::vector<std::string>& ids);

  // Projects (applicationProject.cpp). Failures are thrown with the path on a line of
  // their own; the dialogs and the command line catch them.
  void loadProject(const std::string& path);
  // The project chosen in the Open dialog, loaded by the next frame: there the waits
  // for the jobs of the work it replaces keep reading the window's events, which a
  // dialog's callback may not. A failure is logged and shown through showAlert.
  void openProjectLater(const std::string& path);
  // Saves the project to `path` (Save As, the save dialog's choice). The frames inside
  // the project's folder follow it when it was moved or renamed (also when `path` lies
  // in it, wherever it went); the project's own file is never written into a folder
  // made up under its old name. Throws "project path is empty", "no graph",
  // "project not saved: its folder %s is gone" and the writer's failures.
  void saveProject(const std::string& path);
  // Save: to the project's file where its folder is now. A folder renamed where it
  // was is saved into once the user agrees (askSaveInMovedFolder); one that cannot be
  // found is said to be moved or gone (showAlert), and the save dialog asks where to
  // save. A project without a file asks for one.
  void requestProjectSave();
  // Loads the last project when its file still exists.
  void openLastProject();
  // Trims the project caches to the "disk_cache_gb" setting.
  void trimProjectCaches();

  // Unsaved work (applicationUnsaved.cpp). Whether the graph's nodes, their settings
  // and files, or its links differ from what was last saved or opened; the editor's
  // pan and the previewed port do not count.
  bool unsavedChanges() const { return unsaved_; }
  // What the graph is now counts as saved.
  void markSaved();
  // Compares the graph with the saved one; a change of the answer refreshes the title.
  void updateUnsaved();
  // The project file's stem ("Kelvo" without one), marked with a leading "*" while
  // there are unsaved changes.
  std::string windowTitle() const;
  // Whether the current work may go for `exit`. With unsaved changes it asks
  // (askUnsavedChanges): Save writes the project, through the save dialog when it has
  // no file, and lets it go only once that saved it; Discard lets it go; Cancel keeps
  // it.
  bool confirmLeaving(WorkExit exit);
  bool confirmQuit() { return confirmLeaving(WorkExit::quit); }

  // Files (applicationFiles.cpp). A project file among the paths is loaded alone, else
  // a flow file is started alone; otherwise one frame file becomes an "image" node and
  // several (or a folder) a "sequence" node, previewed. Throws the frame collector's
  // failures.
  void openFiles(const std::vector<std::string>& paths);
  // Files dropped on the window: opened as openFiles does by the next frame, where the
  // waits of a long load keep reading the window's events; a project or flow among
  // them asks first about unsaved work (confirmLeaving). A failure is logged and
  // shown through showAlert; the frame goes on.
  void dropFiles(std::vector<std::string> paths);
  // The shown image, as the viewport's display mode shows it, to the clipboard hook.
  void copyFrame();

  // Frame strip (applicationStrip.cpp): opens the source's strip, or closes it when
  // the source already has it.
  void toggleFrameStrip(FrameStripSource& source);
  // `result`, when given, is an output of the strip's owner to preview from now on.
  void closeFrameStrip(const Port* result = nullptr);
  // Steps the open strip; nothing while it is closed.
  void frameKey(FrameKey key);

  // Display (applicationDisplay.cpp).
  void presentImage(const ImageRef& image, const ImageGeometry& geometry, bool fromGraph);
  // The frame the viewport shows: the frame strip's while its row is shown and holds
  // one, else the graph's preview; null when none.
  const Frame* displayFrame() const;
  // The image to draw or copy and whether it takes the sRGB encoding; null when no
  // image is shown.
  Image* viewportImage(bool& srgb);
  // Whether the automatic screen stretch tones `image`; sets whether it is sRGB-encoded.
  bool screenStretched(const Image& image, bool& srgb) const;
  void updateViewportStatus();
  void updateHistogram();
  void updateImageInfo();
  void updateFrameView();
  void record(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height, uint32_t frameSlot);
  // What the frame draws into width x height device pixels, as a number that changes
  // whenever its pixels would (the interface's records, the image quad's image, content,
  // place and encoding); records the interface for `record`. Never 0.
  uint64_t frameContent(uint32_t width, uint32_t height);
  // Whether an image of imageWidth x imageHeight is reduced before it is drawn into
  // w x h device pixels.
  static bool reducedForScreen(int imageWidth, int imageHeight, int w, int h);

  // A plate-solving panel (its subsystem comes later): solve, panel shown, per-frame
  // update and cancellation go to it. Null until one is given.
  void setAstrometry(std::unique_ptr<AstrometryControl> astrometry);

  // State the tests and the window layer read.
  Graph* graph() const { return graph_.get(); }
  ui::Shell* shell() const { return shell_; }
  ui::Context& context() const { return *ui_; }
  ThreadQueue& mainQueue() const { return *mainQueue_; }
  ThreadQueue& backgroundQueue() const { return *backgroundQueue_; }
  ThreadPool& pool() const { return *pool_; }
  GpuService& gpuService() const { return *gpuService_; }
  NodeFactory& factory() const { return *factory_; }
  OperationQueue& operations() const { return *operations_; }
  FramePreview& framePreview() const { return *framePreview_; }
  ui::FrameViewBox& frameViewBox() const { return *frameViewBox_; }
  ui::ExportPanel& exportPanel() const { return *exportPanel_; }
  ui::SettingsView& settingsView() const { return *settingsView_; }
  Image* shownImage() const { return display_.shownImage(); }
  const ImageViewSpace& viewSpace() const { return display_.viewSpace(); }
  uint64_t displayGeneration() const { return display_.generation(); }
  uint64_t histogramGeneration() const { return histogramGeneration_; }
  DisplayMode displayMode() const { return displayMode_; }
  void setDisplayMode(DisplayMode mode) { displayMode_ = mode; }
  const std::string& projectPath() const { return projectPath_; }
  const std::string& projectId() const { return projectId_; }
  FrameStripSource* stripOwner() const { return stripOwner_; }
  // The image drawn under the interface by the last display pass and its "srgb" flag.
  Image* frameViewImage() const { return frameViewImage_; }
  bool frameViewSrgb() const { return frameViewSrgb_; }

private:
  static void recordFrame(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height, uint32_t frameSlot,
                          void* user);
  void buildUi();
  // Everything of a frame before its display pass, histogram and draw.
  void prepareFrame();
  // The image quad's rectangle and clip in device pixels; false when none is drawn.
  bool imageQuad(vec4& rect, vec4& clip) const;
  // Opens what was dropped since the last frame, each drop guarded.
  void openDroppedFiles();
  // After the display presented a new image (or none): the viewport's image size, and
  // the histogram emptied when there is no image.
  void showPresented();
  // Previews `result` unless the preview already shows it or a node below it.
  void showResult(const Port& result);
  // Source cards with a file not loaded yet (applicationSources.cpp): noted after a
  // frame's changes, loaded at the next frame, so that they show "Loading…" meanwhile.
  void noteWaitingSources();
  void loadWaitingSources();
  void rebuildNodeSurfaces();
  void discardView(ui::View* view);
  // Moves a node the program added where its card covers no other card, in view when
  // there is room (applicationFiles.cpp).
  void placeNewCard(Node& node);
  // The current project is let go: a project never saved takes its deleted nodes'
  // cache folders with it, a saved one keeps them for the file that holds the nodes.
  void letDeletedNodesGo();
  void loadDefaultFlow();
  // Where the project's folder is now (looking at `candidate` too); the source nodes'
  // files inside it follow it when it moved.
  ProjectFolder::Place findProjectFolder(const std::filesystem::path& candidate = {});
  // The project's folder moved from `from` to `to`: the source nodes' files inside it
  // are now below `to`.
  void followMovedFolder(const std::filesystem::path& from, const std::filesystem::path& to);
  // The project's own file in its folder as `folder` finds it.
  std::string projectFileIn(const ProjectFolder::Place& folder) const;
  // Writes the project to `path`, which keeps the project's id (and cache) when it is
  // the project's own file in its folder as `folder` finds it.
  void writeProject(const std::string& path, const ProjectFolder::Place& folder);
  // Runs an action the user started; a failure is logged as an error and shown.
  void guarded(const char* what, const std::function<void()>& action);
  // Posts a node edit to "main"; it runs at the next frame, guarded.
  void postEdit(const char* what, std::function<void()> edit);
  void reportFailure(const char* what, const std::exception& failure);

  GpuContext& gpu_;
  int width_;
  int height_;
  std::unique_ptr<ThreadQueue> mainQueue_;
  std::unique_ptr<ThreadQueue> backgroundQueue_;
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<GpuService> gpuService_;
  std::unique_ptr<HttpClient> httpClient_;
  std::unique_ptr<Catalog> catalog_;  // lives as long as the client it queries through
  std::unique_ptr<NodeFactory> factory_;
  std::unique_ptr<OperationQueue> operations_;
  std::unique_ptr<Graph> graph_;
  std::unique_ptr<ui::Context> ui_;
  ui::Shell* shell_ = nullptr;
  GraphDisplay display_;
  std::shared_ptr<Shader> frameView_;
  std::unique_ptr<ui::FrameViewBox> frameViewBox_;
  std::unique_ptr<FramePreview> framePreview_;
  std::unique_ptr<ui::RgbHistogram> histogram_;
  std::unique_ptr<AstrometryControl> astrometry_;
  ui::AstrometryOverlayView* astrometryOverlay_ = nullptr;  // on the viewport's tool surface
  std::unique_ptr<ExportConverter> exportConverter_;
  ui::ExportPanel* exportPanel_ = nullptr;    // in the Shell's export panel
  ui::SettingsView* settingsView_ = nullptr;  // in its own floating panel
  Image* frameViewImage_ = nullptr;
  bool frameViewSrgb_ = true;
  bool frameWaiting_ = false;  // the last frame was put off for another thread's batch
  Image* screenLinear_ = nullptr;  // the image's values at screen size, for the histogram
  uint64_t histogramGeneration_ = 0;
  DisplayMode displayMode_ = DisplayMode::automatic;
  float savedZoom_ = 1;
  vec2 savedPan_;
  bool savedView_ = false;
  // The node whose frames the frame strip shows; null while the strip is closed.
  FrameStripSource* stripOwner_ = nullptr;
  std::string projectPath_;
  std::string projectId_;
  ProjectFolder projectFolder_;  // the folder of projectPath_'s file, as opened or saved
  // Ids of the nodes deleted since the project was last saved or opened.
  std::vector<std::string> deletedNodes_;
  std::vector<std::string> waitingSources_;  // ids of the source nodes noted waiting
  std::vector<std::vector<std::string>> droppedFiles_;  // each drop, opened in order by the next frame
  json::value savedGraph_;  // the graph's content when it was last saved or opened
  bool unsaved_ = false;
};

}  // namespace kelvo
