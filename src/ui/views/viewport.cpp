/*
 * Shows an image scaled to fit the view, zoomed and panned, with a tool surface covering exactly
 * the drawn image and a centred status note over it. fitBase gives the image's size at zoom 1,
 * shrunk to fit the view but never enlarged. Every zoom, pan, resize and layout ends in place(),
 * which clamps zoom and pan and derives drawOrigin and drawSize. zoomKeeping reads the drawOrigin
 * and drawSize left by the previous place(). A double click toggles between fit and one image
 * pixel per device pixel; a secondary click rebuilds the context menu each time.
 */
#include "ui/views/viewport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/pixelScale.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

int wholePoints(float v) { return static_cast<int>(std::trunc(finiteOr(v, 0))); }

bool finite(vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

vec2 floor2(vec2 v) { return {std::floor(v.x), std::floor(v.y)}; }

}  // namespace

void StatusNote::layout(const Font& font) {
  // Written as !(x >= 1) so that a NaN size also hides the note.
  hidden = text.empty() || !(size.x >= 1) || !(size.y >= 1);
  View::layout(font);
}

void StatusNote::draw(Canvas& canvas) {
  const Font& font = canvas.font();
  const float textWidth = font.textWidth(text);
  // Text of 100 in a view of 200: w = min(124, 184) = 124, so it stays one line; text of 300 gives
  // w = 184 and wraps at 160.
  const float w = std::min(textWidth + 24, size.x - 16);
  if (!(w >= 1)) return;
  // A reason wider than the view (a tool's whole message) wraps inside the box rather
  // than running past it on both sides.
  const std::vector<std::string> lines =
      textWidth + 24 <= w ? std::vector<std::string>{text} : wrapLines(font, text, std::max(w - 24, 1.0f));
  const float h = static_cast<float>(lines.size()) * font.lineHeight() + 12;
  // When w is size.x - 16, (size.x - w) / 2 is exactly 8, so the floor of 8 only matters when
  // rounding leaves less.
  const vec2 box{std::max((size.x - w) / 2, 8.0f), std::max((size.y - h) / 2, 0.0f)};
  canvas.rect(box, {w, h}, kStatusNoteFace, 4);
  for (size_t i = 0; i < lines.size(); ++i) {
    const float y = box.y + 6 + static_cast<float>(i) * font.lineHeight();
    canvas.text({box.x + (w - font.textWidth(lines[i])) / 2, y}, kStatusNoteText, lines[i]);
  }
}

FitBase fitBase(int imageWidth, int imageHeight, int viewWidth, int viewHeight) {
  if (imageWidth < 1 || imageHeight < 1) return {};
  if (viewWidth < 1 || viewHeight < 1) return {imageWidth, imageHeight};
  // s = min(W / w, H / h); s·w and s·h are truncated in exact integer arithmetic, so
  // the side that sets s comes out as the view's side, never one point short.
  const int64_t w = imageWidth, h = imageHeight, W = viewWidth, H = viewHeight;
  // Compares W/w <= H/h without division. Image 4000 x 3000 in an 800 x 800 view: 2.4e6 <= 3.2e6,
  // so width limits, giving 800 x 600.
  const bool widthLimits = W * h <= H * w;
  // An image that already fits on its limiting side is kept at its own size.
  if ((widthLimits ? W >= w : H >= h)) return {imageWidth, imageHeight};
  const int64_t bw = widthLimits ? W : H * w / h;
  const int64_t bh = widthLimits ? W * h / w : H;
  // The clamp keeps a very thin image at least one point wide or high.
  return {static_cast<int>(std::clamp<int64_t>(bw, 1, W)), static_cast<int>(std::clamp<int64_t>(bh, 1, H))};
}

Viewport::Viewport() {
  interactive = true;
  clip = true;
  tools = &add<ToolSurface>();
  statusNote = &add<StatusNote>();
  statusNote->hidden = true;
  tools->onPan = [this](vec2 delta) { panBy(delta); };
}

FitBase Viewport::base() const { return fitBase(imageWidth, imageHeight, wholePoints(size.x), wholePoints(size.y)); }

void Viewport::setImageSize(int width, int height) {
  if (width == imageWidth && height == imageHeight) return;
  imageWidth = width;
  imageHeight = height;
  // A new image size starts again from the fitted view.
  zoom = 1;
  pan = {};
  place();
}

void Viewport::setStatus(std::string text) {
  statusNote->text = std::move(text);
  statusNote->hidden = statusNote->text.empty();
}

void Viewport::fit() {
  zoom = 1;
  pan = {};
  place();
}

void Viewport::actual() {
  zoom = pixelZoom();
  pan = {};
  place();
}

void Viewport::actualAt(vec2 p) {
  if (drawSize.x < 1 || drawSize.y < 1 || !finite(p)) {
    actual();
    return;
  }
  zoomKeeping(p, pixelZoom());
}

void Viewport::panBy(vec2 delta) {
  if (!finite(delta)) return;
  pan = pan + delta;
  place();
}

void Viewport::setView(float newZoom, vec2 newPan) {
  zoom = newZoom;
  pan = newPan;
  place();
}

void Viewport::zoomAt(vec2 p, float steps) {
  if (drawSize.x < 1 || drawSize.y < 1 || !finite(p) || !std::isfinite(steps)) return;
  const float newZoom = std::max(zoom * std::pow(kWheelFactor, steps), kMinZoom);
  if (newZoom == zoom || !std::isfinite(newZoom)) return;
  zoomKeeping(p, newZoom);
}

void Viewport::zoomKeeping(vec2 p, float newZoom) {
  // r is the fraction of the drawn image under p; after a first place() with no pan, the pan is
  // chosen so the same fraction lands under p, and the second place() clamps and snaps it.
  const vec2 r{(p.x - drawOrigin.x) / drawSize.x, (p.y - drawOrigin.y) / drawSize.y};
  zoom = newZoom;
  pan = {};
  place();
  pan = p - drawOrigin - vec2{r.x * drawSize.x, r.y * drawSize.y};
  place();
}

float Viewport::pixelZoom() const {
  const FitBase b = base();
  if (b.empty()) return 1;
  const float perDevicePixel = 1 / kDevicePixelsPerPoint;
  // Zoom at which one image pixel covers one device pixel: 4000 pixels fitted to 800 points at 2
  // device pixels per point gives 4000 * 0.5 / 800 = 2.5.
  return std::max(std::min(imageWidth * perDevicePixel / b.width, imageHeight * perDevicePixel / b.height),
                  kMinZoom);
}

void Viewport::place() {
  // A stored view may carry NaN, which every clamp below would let through.
  if (!std::isfinite(zoom)) zoom = 1;
  if (!finite(pan)) pan = {};

  const FitBase b = base();
  // The upper bound is at least 1, so the fitted view is always reachable even when pixel zoom is
  // below it.
  const float maxZoom = b.empty() ? 1 : std::max(pixelZoom(), 1.0f);
  zoom = std::clamp(zoom, kMinZoom, maxZoom);

  drawSize = {};
  if (!b.empty()) {
    drawSize = {std::max(std::floor(b.width * zoom), 1.0f), std::max(std::floor(b.height * zoom), 1.0f)};
  }
  const vec2 view{static_cast<float>(wholePoints(size.x)), static_cast<float>(wholePoints(size.y))};
  const vec2 centre = floor2((view - drawSize) * 0.5f);
  // Adding 0.5 before the floor rounds the origin to the nearest whole point; pan is then derived
  // back from it so the stored pan matches what is drawn.
  drawOrigin = floor2(pan + centre + vec2{0.5f, 0.5f});
  pan = drawOrigin - centre;

  tools->pos = drawOrigin;
  tools->size = drawSize;
  tools->hidden = drawSize.x < 1 || drawSize.y < 1;
  // Each tool child fills the whole drawn image in the surface's own coordinates.
  for (const auto& child : tools->children) {
    child->pos = {};
    child->size = drawSize;
  }
}

void Viewport::layout(const Font& font) {
  place();
  tools->layout(font);
  statusNote->pos = {};
  statusNote->size = size;
  statusNote->layout(font);
}

void Viewport::click() { menu.click(pointer); }

void Viewport::doubleClick() {
  // Near the fitted zoom the double click goes to pixel zoom around the pointer; at any other zoom
  // it returns to fit.
  if (std::fabs(zoom - 1) <= kFitTolerance) {
    actualAt(pointer);
  } else {
    fit();
  }
}

void Viewport::secondaryClick() {
  menu.clear();
  menu.add("Copy Image", [this] { callHook(onCopyImage); });
  menu.separator();
  menu.add("Zoom Fit", [this] { fit(); });
  menu.add("Zoom 100%", [this] { actual(); });
  menu.separator();
  menu.add("Histogram", [this] { callHook(onHistogram); });
  menu.add("Astrometry", [this] { callHook(onAstrometry); });
  menu.open(pointer);
}

bool Viewport::popupOpen() const { return menu.isOpen; }

void Viewport::dismissPopup() { menu.close(); }

void Viewport::placePopup(vec2 origin, vec2 viewport) { menu.place(origin, viewport); }

bool Viewport::popupContains(vec2 local) const { return menu.contains(local); }

void Viewport::drawPopup(Canvas& canvas) {
  // The pointer is only tracked while it is over the view, so a stale position does not move the
  // highlight.
  if (hovered) menu.track(pointer);
  menu.draw(canvas, pointer, hovered);
}

}  // namespace kelvo::ui
