// Application: the frame strip of a stacker node: opening it for one source at a
// time, closing it (which gives the viewport back its view and the graph's result),
// and the keys that step through its frames.
#include "application/application.h"
#include "nodes/preview/framePreview.h"
#include "nodes/frameStripSource.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/port.h"
#include "ui/views/frameStrip.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {

void Application::toggleFrameStrip(FrameStripSource& source) {
  if (&source == stripOwner_) {
    closeFrameStrip();
    return;
  }
  if (!shell_ || !framePreview_) return;
  if (stripOwner_) stripOwner_->detachStrip();
  stripOwner_ = &source;
  if (!savedView_) {
    savedZoom_ = shell_->viewport().zoom;
    savedPan_ = shell_->viewport().pan;
    savedView_ = true;
  }
  shell_->showFrameStrip(true);
  source.attachStrip(
      shell_->frameStrip(), *framePreview_,
      [this](const Frame* frame) {
        presentImage(frame ? frame->image : ImageRef{}, frame ? frame->geometry : ImageGeometry{}, false);
      },
      [this](const Port* result) { closeFrameStrip(result); });
}

void Application::closeFrameStrip(const Port* result) {
  FrameStripSource* owner = stripOwner_;
  if (owner && result && graph_) showResult(*result);
  stripOwner_ = nullptr;
  if (owner) owner->detachStrip();
  if (shell_) shell_->showFrameStrip(false);
  if (framePreview_) {
    if (display_.shownImage() && display_.shownImage() == framePreview_->frame().image.image())
      display_.present(nullptr, ImageRef{}, ImageGeometry{}, false);
    framePreview_->clear();
  }
  if (graph_) {
    const Frame* frame = graph_->displayFrame();
    presentImage(frame ? frame->image : ImageRef{}, frame ? frame->geometry : ImageGeometry{}, true);
  }
  // After presenting: an image of another size than the strip's last frame resets the
  // viewport's view, which would lose the one remembered.
  if (savedView_ && shell_) {
    shell_->viewport().setView(savedZoom_, savedPan_);
    savedView_ = false;
  }
}

void Application::showResult(const Port& result) {
  const Port* preview = graph_->preview();
  const Node* shown = preview ? preview->owner : nullptr;
  // A node below the result already shows it, processed.
  if (preview == &result || (shown && shown != result.owner && graph_->pathExists(result.owner, shown))) return;
  graph_->setPreview(result);
}

void Application::frameKey(FrameKey key) {
  if (!stripOwner_ || !shell_ || !shell_->stripShown) return;
  switch (key) {
    case FrameKey::previous:
      stripOwner_->stepStrip(-1);
      break;
    case FrameKey::next:
      stripOwner_->stepStrip(1);
      break;
    case FrameKey::first:
      stripOwner_->jumpStrip(false);
      break;
    case FrameKey::last:
      stripOwner_->jumpStrip(true);
      break;
  }
}

}  // namespace kelvo
