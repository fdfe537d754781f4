/*
 * Maps cursor styles 1 to 6 onto a table of designs and loads each design's PNG as RGBA with its
 * hot spot scaled to image pixels. CursorSet turns that into a GLFW cursor on first use. A failure
 * in loading or creating falls back to the design's standard shape and is logged once, since made_
 * stops a style from being tried again.
 */
#include "cursors.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <string>

#include "common/error.h"
#include "common/log.h"
#include "common/pixelScale.h"
#include "common/platform.h"
#include "common/pngDecode.h"

namespace kelvo {
namespace {

// GLFW 3.3 has no diagonal or four-way shape: those fall back to the arrow.
constexpr std::array<CursorDesign, 6> kDesigns = {{
    {"CursorSizeWE", 16, 16, GLFW_HRESIZE_CURSOR},
    {"CursorSizeNWSE", 16, 16, GLFW_ARROW_CURSOR},
    {"CursorSizeNS", 16, 15, GLFW_VRESIZE_CURSOR},
    {"CursorSizeAll", 15, 15, GLFW_ARROW_CURSOR},
    {"CursorSizeNESW", 16, 16, GLFW_ARROW_CURSOR},
    {"CursorSliderMove", 16, 16, GLFW_HRESIZE_CURSOR},
}};

// A 16-bit sample spans two bytes, and the byte at the higher offset becomes the 8-bit result;
// 8-bit samples are read directly.
uint8_t sample8(const PngImage& image, size_t index) {
  if (image.bitDepth == 16) {
    const size_t at = index * 2;
    return static_cast<uint8_t>((image.pixels[at] | (image.pixels[at + 1] << 8)) >> 8);
  }
  return image.pixels[index];
}

std::vector<uint8_t> toRgba(const PngImage& image) {
  const size_t count = size_t(image.width) * size_t(image.height);
  std::vector<uint8_t> rgba(count * 4);
  const size_t channels = size_t(image.channels);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * channels;
    // One or two channels are grey, and the single value fills red, green and blue. Two or four
    // channels carry alpha last: with two channels, pixel i's alpha is at 2i + 1. All other images
    // are opaque.
    const bool grey = channels < 3;
    const uint8_t r = sample8(image, at);
    rgba[i * 4 + 0] = r;
    rgba[i * 4 + 1] = grey ? r : sample8(image, at + 1);
    rgba[i * 4 + 2] = grey ? r : sample8(image, at + 2);
    const bool alpha = channels == 2 || channels == 4;
    rgba[i * 4 + 3] = alpha ? sample8(image, at + channels - 1) : 255;
  }
  return rgba;
}

}  // namespace

const CursorDesign* cursorDesign(int style) {
  if (style < 1 || style > int(kDesigns.size())) return nullptr;
  return &kDesigns[size_t(style - 1)];
}

int standardCursorShape(int style) {
  const CursorDesign* design = cursorDesign(style);
  return design ? design->standardShape : GLFW_ARROW_CURSOR;
}

CursorImage loadCursorImage(const CursorDesign& design) {
  const std::string sharp = std::string(design.image) + "@2x";
  const bool useSharp = resourceExists(sharp.c_str());
  const std::vector<uint8_t> bytes = loadResource(useSharp ? sharp.c_str() : design.image);
  const PngImage png = readPNG(bytes.data(), bytes.size());
  if (png.width <= 0 || png.height <= 0) throw error_t("cursor image %s has no pixels", design.image);
  // One image pixel is one device pixel: the "@2x" image has the cursor's size in
  // points times the density, the plain one is drawn smaller.
  const int scale = useSharp ? static_cast<int>(kDevicePixelsPerPoint) : 1;
  CursorImage image;
  image.width = png.width;
  image.height = png.height;
  // Clamping keeps the hot spot inside the image: a hot spot of 16 on a 16-pixel-wide plain image
  // becomes 15.
  image.hotX = std::min(design.hotX * scale, png.width - 1);
  image.hotY = std::min(design.hotY * scale, png.height - 1);
  image.rgba = toRgba(png);
  return image;
}

CursorSet::~CursorSet() {
  for (GLFWcursor* cursor : cursors_)
    if (cursor) glfwDestroyCursor(cursor);
  if (arrow_) glfwDestroyCursor(arrow_);
}

GLFWcursor* CursorSet::forStyle(int style) {
  // Style 0 and unknown styles share one arrow cursor, made once and destroyed with the set.
  if (style < 1 || style >= kStyles) {
    if (!arrow_) arrow_ = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
    return arrow_;
  }
  const size_t slot = size_t(style);
  if (made_[slot]) return cursors_[slot];
  // Marked before the attempt, so a style whose image failed keeps its standard shape and is not
  // loaded again.
  made_[slot] = true;
  const CursorDesign& design = *cursorDesign(style);
  try {
    CursorImage image = load_(design);
    GLFWimage glfwImage{image.width, image.height, image.rgba.data()};
    cursors_[slot] = glfwCreateCursor(&glfwImage, image.hotX, image.hotY);
    if (!cursors_[slot]) throw error_t("the window system refused it");
    fromImage_[slot] = true;
  } catch (const std::exception& e) {
    log_file::global().warning("[window] cursor %s: %s; using a standard shape", design.image, e.what());
    // This is null when GLFW cannot make the standard shape; the null is kept and returned for
    // this style from then on.
    cursors_[slot] = glfwCreateStandardCursor(design.standardShape);
  }
  return cursors_[slot];
}

bool CursorSet::fromImage(int style) const {
  return style >= 1 && style < kStyles && fromImage_[size_t(style)];
}

}  // namespace kelvo
