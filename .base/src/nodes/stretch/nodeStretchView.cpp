// The Stretch node's interface: its card in the node editor and the floating panel of
// its curve editor.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "nodes/stretch/nodeStretch.h"
#include "nodes/processingCard.h"
#include "stretch/stretchPlot.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/floating.h"
#include "ui/controls/nodeCard.h"
#include "ui/viewportHost.h"

namespace kelvo {

namespace {

// The curve editor's starting place and size; placeEditor recentres it each time it is shown.
constexpr vec2 kEditorPosition{18, 64};
constexpr vec2 kEditorSize{900, 300};

// Rounds to the nearest half unit: 12.3 gives 12.5 and 12.2 gives 12.
float halfPoint(float v) { return std::round(v * 2) / 2; }

}  // namespace

void NodeStretch::buildView(ui::View& box) {
  // Cleared here so that editor_ only ever refers to a panel made by a later buildOverlay.
  editor_ = nullptr;
  ui::NodeCard& card = addProcessingCard(*this, box);

  ui::Combo& mode = card.body->add<ui::Combo>();
  mode.label = "Curve";
  mode.setItems({"MTF", "Asinh", "GHS"});
  mode.indexOf = [this] { return static_cast<int>(settings_.mode); };
  mode.onChange = [this](int index) { setMode(index); };

  ui::Button& fit = card.body->add<ui::Button>();
  fit.text = "Auto";
  fit.onClick = [this] { autoStretch(); };

  ui::Button& toggle = card.body->add<ui::Button>();
  toggle.onClick = [this] { toggleEditor(); };
  // textOf is a callback, so the label follows editorShown without rebuilding the card.
  toggle.textOf = [this] { return std::string(editorShown() ? "Hide editor" : "Show editor"); };
}

void NodeStretch::buildOverlay(ui::View& overlay) {
  ui::Floating& panel = overlay.add<ui::Floating>();
  panel.pos = kEditorPosition;
  panel.size = kEditorSize;
  // The panel starts hidden; toggleEditor shows it.
  panel.hidden = true;
  ui::StretchPlot& plot = panel.add<ui::StretchPlot>(*this);
  plot.setClose([this] {
    if (editor_) editor_->hidden = true;
    refreshPlot();
  });
  // editor_ points into the overlay's view tree; takeChrome hands that panel over and clears the
  // pointer.
  editor_ = &panel;
}

void NodeStretch::takeChrome(ui::View*& tools, ui::View*& overlay) {
  tools = nullptr;
  overlay = editor_;
  // From here editorShown is false and toggleEditor does nothing until buildOverlay runs again.
  editor_ = nullptr;
}

bool NodeStretch::editorShown() const { return editor_ && !editor_->hidden; }

void NodeStretch::toggleEditor() {
  if (!editor_) return;
  editor_->hidden = !editor_->hidden;
  if (!editor_->hidden) placeEditor();
  // Showing the editor with no input image only marks the parameters dirty; hiding it, or showing
  // it with an input, refreshes the plot at once.
  if (!editor_->hidden && !inputImage(0)) {
    parametersDirty = true;
  } else {
    refreshPlot();
  }
}

void NodeStretch::placeEditor() {
  if (!editor_ || !editor_->parent) return;
  const ui::View& layer = *editor_->parent;
  // In the window the overlay layer covers the shell: the editor opens over the image,
  // not over the node editor below it.
  const auto* host = dynamic_cast<const ui::ViewportHost*>(layer.parent);
  const vec2 origin = host ? host->viewportHolder().pos : vec2{0, 0};
  const vec2 area = host ? host->viewportHolder().size : layer.size;
  // An area of one unit or less has not been laid out yet, so the panel keeps its current place.
  if (area.x <= 1 || area.y <= 1) return;
  // Centres the panel in the area but never left of or above its origin: a 900-wide panel in a
  // 700-wide area sits at origin.x.
  editor_->pos = {halfPoint(std::max(origin.x + (area.x - editor_->size.x) * 0.5f, origin.x)),
                  halfPoint(std::max(origin.y + (area.y - editor_->size.y) * 0.5f, origin.y))};
}

}  // namespace kelvo
