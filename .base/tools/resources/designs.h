#pragma once
// The interface's icons and cursors as vector designs of our own: layers of shapes
// painted in order. Icons are drawn on a 16-unit square (16 points), cursors on a
// 32-unit square (32 points) with the hot spot the window layer gives each.
#include <string>
#include <vector>

#include "shapeRaster.h"

namespace kelvo::resources {

struct Layer {
  Shape shape;
  Color color;
};

struct Design {
  std::string name;
  float units = 16;  // the square's side in design units, one unit per point
  std::vector<Layer> layers;
};

// The sixteen icons, in the atlas's order.
std::vector<Design> iconDesigns();
// The six cursors: "CursorSizeWE", "CursorSizeNWSE", "CursorSizeNS", "CursorSizeAll",
// "CursorSizeNESW", "CursorSliderMove".
std::vector<Design> cursorDesigns();

}  // namespace kelvo::resources
