#pragma once
// The card every processing node shows: one ui::NodeCard titled with the node's type
// name whose header switch turns the node on and off (with `adjusting` raised around
// the change, so the switch itself does not re-evaluate upstream), and sliders that
// raise `adjusting` while they are dragged. UI thread only.
#include <functional>

namespace kelvo {

class Node;
struct ParameterSpec;

namespace ui {
class NodeCard;
class Slider;
class View;
}  // namespace ui

// Adds the node's card to `box` and returns it; its body takes the node's controls.
ui::NodeCard& addProcessingCard(Node& node, ui::View& box);

// The slider's press raises the node's `adjusting` flag and its release lowers it.
void holdWhileDragged(Node& node, ui::Slider& slider);

// Adds to `body` a slider for the table row `spec`, held while dragged and bound to
// get/set in the row's own units (the slider shows them times the row's scale).
ui::Slider& addParameterSlider(Node& node, ui::View& body, const ParameterSpec& spec, std::function<float()> get,
                               std::function<void(float)> set);

}  // namespace kelvo
