// Application: opening frame files, projects and flows dropped or named on the command
// line, placing the cards it adds, and copying the shown image to the clipboard.
#include <algorithm>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/clipboardPixels.h"
#include "common/error.h"
#include "common/openedFolder.h"
#include "fileIO/collectFramePaths.h"
#include "fileIO/frameFile.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/nodeTypeIds.h"
#include "ui/context.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

bool hasExtension(const std::string& path, const char* wanted) { return lowerExtension(path) == wanted; }

// The project, else the flow, among the paths: what replaces the open project when they
// are opened. Empty when there is neither.
std::string documentAmong(const std::vector<std::string>& paths) {
  for (const char* extension : {".kelvoproj", ".kelvoflow"}) {
    const auto found = std::find_if(paths.begin(), paths.end(),
                                    [&](const std::string& path) { return hasExtension(path, extension); });
    if (found != paths.end()) return *found;
  }
  return {};
}

}  // namespace

void Application::placeNewCard(Node& node) {
  if (!shell_) return;
  // The card's size as its content now makes it.
  ui_->layoutFor(width_, height_);
  node.setEditorPosition(shell_->nodes().freePlace(node));
}

void Application::openFiles(const std::vector<std::string>& paths) {
  if (paths.empty() || !graph_ || !factory_) return;
  if (const std::string document = documentAmong(paths); !document.empty()) {
    if (hasExtension(document, ".kelvoproj")) {
      loadProject(document);
    } else {
      startFlow(document);
    }
    return;
  }
  const std::vector<std::string> frames = collectFramePaths(paths);
  rememberOpenedFile(frames.front());

  // A lone frame fills an Image node still waiting for its file (the one a flow starts
  // with) instead of landing a second source on top of it, outside the flow.
  if (frames.size() == 1) {
    for (const auto& candidate : graph_->nodes()) {
      auto* waiting = dynamic_cast<NodeImage*>(candidate.get());
      if (!waiting || !waiting->path().empty()) continue;
      waiting->open(frames.front());
      graph_->setPreview(waiting->output(0));
      waiting->parametersDirty = true;
      publish();
      return;
    }
  }

  const char* typeId = frames.size() == 1 ? nodeTypes::image : nodeTypes::sequence;
  std::unique_ptr<Node> made = factory_->create(typeId);
  if (!made) throw error_t("unknown node type: %s", typeId);
  Node* node = graph_->addNode(std::move(made));
  bindNode(*node);
  attachNodeChrome(*node);
  if (auto* imageNode = dynamic_cast<NodeImage*>(node)) {
    imageNode->open(frames.front());
    graph_->setPreview(node->output(0));
  } else if (auto* sequenceNode = dynamic_cast<NodeSequence*>(node)) {
    sequenceNode->open(frames);
    graph_->setPreview(node->output(1));
  }
  placeNewCard(*node);
  node->parametersDirty = true;
  publish();
}

void Application::dropFiles(std::vector<std::string> paths) {
  if (!paths.empty()) droppedFiles_.push_back(std::move(paths));
}

void Application::openDroppedFiles() {
  std::vector<std::vector<std::string>> drops;
  drops.swap(droppedFiles_);
  for (const auto& paths : drops) {
    guarded("open dropped files", [&] {
      const std::string document = documentAmong(paths);
      const WorkExit exit = hasExtension(document, ".kelvoflow") ? WorkExit::newProject : WorkExit::openProject;
      if (!document.empty() && !confirmLeaving(exit)) return;
      openFiles(paths);
    });
  }
}

void Application::copyFrame() {
  if (!setClipboardImage) return;
  bool srgb = false;
  Image* image = viewportImage(srgb);
  if (!image || image->width() <= 0 || image->height() <= 0) return;
  const int channels = image->format() == VK_FORMAT_R32_SFLOAT ? 1 : 4;
  std::vector<float> pixels(static_cast<size_t>(image->width()) * static_cast<size_t>(image->height()) *
                            static_cast<size_t>(channels));
  image->readback(pixels.data());
  setClipboardImage(image->width(), image->height(),
                    clipboardPixels(pixels.data(), image->width(), image->height(), channels, srgb));
}

}  // namespace kelvo
