#pragma once
// ui::Viewport: the view the displayed image is shown in. Keeps the image's zoom and
// pan, computes where the image lies (drawOrigin, drawSize, in the viewport's points),
// lays the tool surface exactly over that rectangle, shows a centred status note and
// offers a context menu. It draws no image itself: the application draws the image
// below the interface at the rectangle computed here.
//
// Invariants after place(): zoom is finite and within [kMinZoom, max(pixelZoom, 1)]
// (1 without an image), pan is finite and whole points, drawOrigin = centre + pan.
// A zoom or pan that is not finite (a damaged project file) counts as fit: zoom 1,
// pan (0, 0). Owns its two children (the tool surface first, then the status note)
// and its menu. User-interface thread only.
#include <functional>
#include <string>

#include "ui/controls/contextMenu.h"
#include "ui/view.h"

namespace kelvo::ui {

// The host of the nodes' image tools, laid over the image rectangle; its children fill
// it. Not interactive itself: presses beside a tool reach the viewport.
class ToolSurface : public View {
public:
  // Moves the image; the viewport sets it to its own panBy.
  std::function<void(vec2)> onPan;
};

// A short centred message over the image ("Open file", a node's progress). Hidden
// while its text is empty. Not interactive.
class StatusNote : public View {
public:
  void layout(const Font& font) override;
  void draw(Canvas& canvas) override;

  std::string text;
};

// The image fitted into a view of viewWidth x viewHeight points, never enlarged beyond
// one image pixel per point: 0 x 0 for an image below 1 pixel on a side, the image's
// own size for a view below 1 x 1.
struct FitBase {
  int width = 0;
  int height = 0;
  bool empty() const { return width < 1 || height < 1; }
};
FitBase fitBase(int imageWidth, int imageHeight, int viewWidth, int viewHeight);

class Viewport : public View {
public:
  static constexpr float kMinZoom = 0.1f;
  // One wheel step multiplies the zoom by this.
  static constexpr float kWheelFactor = 1.1f;
  // Within this of zoom 1 the image counts as fitted (double-click toggles).
  static constexpr float kFitTolerance = 0.02f;

  Viewport();

  // A new size resets zoom and pan (fit); the same size keeps the view.
  void setImageSize(int width, int height);
  // Empty hides the note.
  void setStatus(std::string text);
  void fit();
  // One image pixel per device pixel, centred.
  void actual();
  // One image pixel per device pixel, the image point under p (viewport points) kept
  // under p; actual() when nothing is drawn yet.
  void actualAt(vec2 p);
  void panBy(vec2 delta);
  // A project's stored view; non-finite values count as fit.
  void setView(float zoom, vec2 pan);
  // Zooms by kWheelFactor^steps keeping the image point under p; nothing while no
  // image is drawn or when the zoom would not change.
  void zoomAt(vec2 p, float steps);
  // The zoom at which one image pixel covers one device pixel (at least kMinZoom; 1
  // without an image).
  float pixelZoom() const;
  // Recomputes the placement and fits the tool surface over it.
  void place();

  void layout(const Font& font) override;
  void click() override;
  void doubleClick() override;
  void secondaryClick() override;
  bool popupOpen() const override;
  void dismissPopup() override;
  void placePopup(vec2 origin, vec2 viewport) override;
  bool popupContains(vec2 local) const override;
  void drawPopup(Canvas& canvas) override;

  std::function<void()> onCopyImage;
  std::function<void()> onHistogram;
  std::function<void()> onAstrometry;
  ToolSurface* tools = nullptr;
  StatusNote* statusNote = nullptr;
  ContextMenu menu;
  int imageWidth = 0;
  int imageHeight = 0;
  float zoom = 1;
  vec2 pan;
  vec2 drawOrigin;
  vec2 drawSize;

private:
  FitBase base() const;
  // Sets the zoom keeping the image point under p under p.
  void zoomKeeping(vec2 p, float newZoom);
};

}  // namespace kelvo::ui
