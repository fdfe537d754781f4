#pragma once
// ui::ViewportHost: what a window's root view tells the panels that nodes float over
// it: the view that holds its image viewport, so that a panel opening there covers the
// image and not the node editor beside it. Interface only; user-interface thread.
namespace kelvo::ui {

class View;

class ViewportHost {
public:
  // The view holding the viewport, positioned in the host's coordinates.
  virtual const View& viewportHolder() const = 0;

protected:
  ~ViewportHost() = default;
};

}  // namespace kelvo::ui
