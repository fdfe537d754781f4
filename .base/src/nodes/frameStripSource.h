#pragma once
// FrameStripSource: what a node that feeds the frame strip (the deep-sky stacker)
// offers the application. The application owns the strip and the frame preview and
// attaches one source at a time; the source shows its frames through the preview and
// hands each shown frame back through `show`, and asks to be closed through `close`.
// The node's own side of the strip (FrameStripOwner) stays inside the node.
// User-interface thread only.
#include <functional>

namespace kelvo {

class FramePreview;
struct Frame;
struct Port;

namespace ui {
class FrameStripDisplay;
}  // namespace ui

class FrameStripSource {
public:
  // A frame to show in the viewport; null for none.
  using ShowFrame = std::function<void(const Frame*)>;
  // Closes the strip; the viewport then shows `result` (an output of the source, such
  // as a stack just made) when given, else what it showed before.
  using CloseStrip = std::function<void(const Port* result)>;

  virtual ~FrameStripSource() = default;
  // Detaches first, stores everything and shows the first frame.
  virtual void attachStrip(ui::FrameStripDisplay& strip, FramePreview& preview, ShowFrame show,
                           CloseStrip close) = 0;
  // The input whose frames the strip shows.
  virtual const Port& stripFrames() const = 0;
  // Forgets the strip, the preview and both callbacks; nothing when detached.
  virtual void detachStrip() = 0;
  // The frame `delta` away from the shown one, clamped to the sequence.
  virtual void stepStrip(int delta) = 0;
  // The first frame, or the last when `last` is set.
  virtual void jumpStrip(bool last) = 0;
};

}  // namespace kelvo
