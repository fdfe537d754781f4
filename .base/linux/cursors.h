#pragma once
// The interface's cursor styles as window-system cursors: styles 1 to 6 are drawn
// from the generated cursor images ("@2x" when present, so one image pixel is one
// device pixel) with their hot spots; style 0, unknown styles and any image that
// cannot be loaded take the standard shape closest in meaning.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct GLFWcursor;

namespace kelvo {

struct CursorDesign {
  const char* image;  // resource name, without "@2x"
  int hotX, hotY;     // hot spot in points
  int standardShape;  // GLFW's standard cursor shape standing in for the image
};

// The design of a style; null for 0 and for values outside 1 to 6.
const CursorDesign* cursorDesign(int style);
// GLFW's standard shape for a style (the arrow for 0 and unknown values).
int standardCursorShape(int style);

// A cursor image as GLFW takes it: 8-bit RGBA rows, hot spot in pixels.
struct CursorImage {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  std::vector<uint8_t> rgba;
};

// The image of a design from the resource folder. Throws error_t from the resource
// and PNG readers, or "cursor image %s has no pixels".
CursorImage loadCursorImage(const CursorDesign& design);

// Owns the cursors made so far; each style is made on first use. Main thread, between
// glfwInit and glfwTerminate; destroy it before glfwTerminate.
class CursorSet {
public:
  using Loader = std::function<CursorImage(const CursorDesign&)>;
  explicit CursorSet(Loader load = loadCursorImage) : load_(std::move(load)) {}
  ~CursorSet();
  CursorSet(const CursorSet&) = delete;
  CursorSet& operator=(const CursorSet&) = delete;

  // Null only when GLFW cannot make even the standard shape (no display).
  GLFWcursor* forStyle(int style);

  // Whether the style's cursor came from its image (false before its first use).
  bool fromImage(int style) const;

private:
  static constexpr int kStyles = 7;
  Loader load_;
  std::array<GLFWcursor*, kStyles> cursors_{};
  std::array<bool, kStyles> made_{};
  std::array<bool, kStyles> fromImage_{};
  GLFWcursor* arrow_ = nullptr;
};

}  // namespace kelvo
