// Application: opening frame files and projects dropped or named on the command line,
// and copying the shown image to the clipboard.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/clipboardPixels.h"
#include "common/error.h"
#include "common/openedFolder.h"
#include "fileIO/collectFramePaths.h"
#include "gpu/image.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/nodeTypeIds.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

// Source nodes fill columns of this many rows from the editor's visible top-left.
constexpr int kSourceRows = 8;
constexpr vec2 kSourceOrigin{24, 24};
constexpr vec2 kSourceStep{164, 48};

bool isProjectFile(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == ".kelvoproj";
}

}  // namespace

vec2 Application::freeSourceSlot(int first) const {
  const vec2 pan = shell_ ? shell_->nodes().panOffset : vec2{};
  // A slot is taken while a node's corner lies within one step of it: the new node
  // would hide that one, or be hidden by it.
  const auto taken = [this](vec2 slot) {
    return std::any_of(graph_->nodes().begin(), graph_->nodes().end(), [&](const auto& node) {
      const vec2 corner = node->editorPosition();
      return std::abs(corner.x - slot.x) < kSourceStep.x && std::abs(corner.y - slot.y) < kSourceStep.y;
    });
  };
  for (int n = first;; ++n) {
    const vec2 slot{kSourceOrigin.x + kSourceStep.x * static_cast<float>(n / kSourceRows) - pan.x,
                    kSourceOrigin.y + kSourceStep.y * static_cast<float>(n % kSourceRows) - pan.y};
    if (!taken(slot)) return slot;
  }
}

void Application::openFiles(const std::vector<std::string>& paths) {
  if (paths.empty() || !graph_ || !factory_) return;
  for (const std::string& path : paths) {
    if (isProjectFile(path)) {
      loadProject(path);
      return;
    }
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

  const auto sources = std::count_if(graph_->nodes().begin(), graph_->nodes().end(),
                                     [](const auto& node) { return nodeTypes::isSource(node->typeId()); });
  const vec2 position = freeSourceSlot(static_cast<int>(sources));

  const char* typeId = frames.size() == 1 ? nodeTypes::image : nodeTypes::sequence;
  std::unique_ptr<Node> made = factory_->create(typeId);
  if (!made) throw error_t("unknown node type: %s", typeId);
  made->setEditorPosition(position);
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
  node->parametersDirty = true;
  publish();
}

void Application::dropFiles(std::vector<std::string> paths) {
  if (!paths.empty()) droppedFiles_.push_back(std::move(paths));
}

void Application::openDroppedFiles() {
  std::vector<std::vector<std::string>> drops;
  drops.swap(droppedFiles_);
  for (const auto& paths : drops) guarded("open dropped files", [&] { openFiles(paths); });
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
