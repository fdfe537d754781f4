/*
 * Builds the standard card of a processing node and its parameter sliders, wiring the node's
 * adjusting flag to the header switch and to slider drags.
 */
#include "nodes/processingCard.h"

#include <utility>

#include "nodes/node.h"
#include "nodes/parameters.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {

ui::NodeCard& addProcessingCard(Node& node, ui::View& box) {
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.title = node.typeName();
  card.hasToggle = true;
  card.toggleOn = node.enabled;
  // The node is captured by reference, so the card must not outlive it; adjusting is lowered again
  // as soon as setEnabled returns.
  card.onToggle = [&node](bool on) {
    node.adjusting = true;
    node.setEnabled(on);
    node.adjusting = false;
  };
  return card;
}

void holdWhileDragged(Node& node, ui::Slider& slider) {
  slider.onPress = [&node] { node.adjusting = true; };
  slider.onRelease = [&node] { node.adjusting = false; };
}

ui::Slider& addParameterSlider(Node& node, ui::View& body, const ParameterSpec& spec, std::function<float()> get,
                               std::function<void(float)> set) {
  ui::Slider& slider = body.add<ui::Slider>();
  const float scale = spec.scale;
  slider.label = spec.label;
  slider.suffix = spec.suffix;
  slider.min = spec.min * scale;
  slider.max = spec.max * scale;
  slider.decimals = spec.decimals;
  // The slider works in display units: with scale 100, a stored 0.25 shows as 25 and a dragged 40
  // is stored as 0.4, and min and max are scaled the same way.
  slider.bind([get = std::move(get), scale] { return get() * scale; },
              [set = std::move(set), scale](float v) { set(v / scale); });
  // The displayed value is seeded once from the getter when the slider is created.
  slider.value = slider.get();
  holdWhileDragged(node, slider);
  return slider;
}

}  // namespace kelvo
