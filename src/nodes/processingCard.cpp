/*
 * Helpers for processing nodes: a card with an enable toggle, and slider hooks that mark the node
 * as adjusting while a toggle or a drag is under way.
 */
#include "nodes/processingCard.h"

#include "nodes/node.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"

namespace kelvo {

ui::NodeCard& addProcessingCard(Node& node, ui::View& box) {
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.title = node.typeName();
  card.hasToggle = true;
  card.toggleOn = node.enabled;
  card.onToggle = [&node](bool on) {
    // `adjusting` is held only for the duration of `setEnabled`.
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

}  // namespace kelvo
