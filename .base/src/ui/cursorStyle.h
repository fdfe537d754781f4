#pragma once
// The pointer shapes a view may ask for; the platform layer draws each one, numbered
// as here.
namespace kelvo {

enum class CursorStyle : int {
  arrow = 0,
  sizeWE = 1,    // horizontal resize
  sizeNWSE = 2,  // diagonal resize, top left to bottom right
  sizeNS = 3,    // vertical resize
  sizeAll = 4,   // move
  sizeNESW = 5,  // diagonal resize, top right to bottom left
  sliderMove = 6,
};

}  // namespace kelvo
