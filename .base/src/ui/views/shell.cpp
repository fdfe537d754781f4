/*
 * Builds the window's view tree once in the constructor and keeps pointers to the children it
 * creates with add. Each layout call recomputes every child's rectangle from the Shell's size, the
 * bottom panel's preferred height and the font. Layout goes top-down: the caption row, then the
 * bottom panel and its toolbar, then the frame strip row stacked above the panel, then the
 * viewport in what is left. After that, View::layout lays out the children, and the export panel's
 * position is corrected afterwards. The project menu is rebuilt on every opening, and
 * menuFromProjectButton records whether a press on "Project" should close it. A middle-button pan
 * keeps editorPan or viewPan set from press to release.
 */
#include "ui/views/shell.h"

#include <algorithm>
#include <cmath>

#include "ui/views/aboutPanel.h"
#include "ui/views/bottomPanel.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/font.h"
#include "ui/views/frameStrip.h"
#include "ui/icons.h"
#include "ui/views/nodeEditor.h"
#include "ui/theme.h"
#include "ui/views/viewport.h"

namespace kelvo::ui {
namespace {

constexpr float kButtonSide = 24;      // caption buttons
constexpr float kToolbarTop = 2;       // toolbar buttons' top inside the panel
constexpr float kToolbarButton = 20;   // toolbar buttons' height
constexpr float kExportButtonWidth = 66;
constexpr float kPanelGap = 6;         // the export panel above the bottom panel
constexpr float kExportTopMargin = 32; // and below the window's top

// Walks the parent chain starting at view itself. A null view gives false.
bool isInside(const View* view, const View* ancestor) {
  for (const View* v = view; v; v = v->parent) {
    if (v == ancestor) return true;
  }
  return false;
}

// A toolbar button's width: 24 with an icon, else its text with 10 points each side.
float toolbarWidth(const Font& font, const Button& button) {
  return button.icon ? 24 : std::max(font.textWidth(button.text) + 20, 24.0f);
}

}  // namespace

// The order of add calls is the drawing order and the reverse of hit-testing. The overlay layer
// and floating panels come last, so they draw over the viewport and bottom panel and take clicks
// before them.
Shell::Shell() {
  buildCaption();

  viewportArea = &add<View>();
  viewportView = &viewportArea->add<Viewport>();
  viewportView->onCopyImage = [this] { callHook(onCopyImage); };
  viewportView->onHistogram = [this] { histogramPanel->hidden = !histogramPanel->hidden; };
  viewportView->onAstrometry = [this] { toggleAstrometry(); };

  bottomPanel = &add<BottomPanel>();
  buildToolbar();

  stripRow = &add<View>();
  stripRow->background = kBottomPanelBackground;
  stripRow->clip = true;
  // Stays hidden until showFrameStrip(true) is called and a layout gives the row a positive
  // height.
  stripRow->hidden = true;
  strip = &stripRow->add<FrameStrip>();

  overlayLayer = &add<View>();
  buildPanels();
}

Shell::~Shell() = default;

void Shell::buildCaption() {
  captionRow = &add<View>();
  captionRow->background = kPanelSideBgColor;

  appButton = &captionRow->add<Button>();
  appButton->icon = Icons::instance().get("App");
  appButton->tooltip = productTitle();
  appButton->background = kPanelSideBgColor;
  appButton->onClick = [this] { toggleAbout(); };

  captionLabel = &captionRow->add<Label>();
  captionLabel->color = kCaptionText;
  captionLabel->overflow = Overflow::EllipsisEnd;

  // Each entry holds the slot that receives the created button, its icon and tooltip name, and the
  // member hook its click calls. The lambda captures the pointer-to-member, so the hook is read at
  // click time and the application can assign it after construction.
  struct WindowButton {
    Button** button;
    const char* name;
    std::function<void()> Shell::*hook;
  };
  const WindowButton windowButtons[] = {{&minimizeButton, "Minimize", &Shell::onMinimize},
                                        {&maximizeButton, "Maximize", &Shell::onMaximize},
                                        {&closeButton, "Close", &Shell::onClose}};
  for (const WindowButton& w : windowButtons) {
    Button& button = captionRow->add<Button>();
    button.icon = Icons::instance().get(w.name);
    button.tooltip = w.name;
    button.background = kPanelSideBgColor;
    button.onClick = [this, hook = w.hook] { callHook(this->*hook); };
    *w.button = &button;
  }
}

void Shell::buildToolbar() {
  hideButton = &bottomPanel->add<Button>();
  hideButton->icon = Icons::instance().get("DownArrow_2");
  hideButton->tooltip = "Hide";
  hideButton->background = kBottomPanelBackground;
  hideButton->onClick = [this] { toggleCollapsed(); };

  projectButton = &bottomPanel->add<Button>();
  projectButton->text = "Project";
  projectButton->background = kBottomPanelBackground;
  projectButton->onClick = [this] { openProjectMenu(false); };

  exportButton = &bottomPanel->add<Button>();
  exportButton->text = "Export";
  exportButton->tooltip = "Export current image";
  exportButton->background = kBottomPanelBackground;
  // Starts disabled. setExportOpen refuses to open the panel until setExportEnabled turns the
  // button on.
  exportButton->enabled = false;
  exportButton->onClick = [this] { callHook(onToggleExport); };

  displayCombo = &bottomPanel->add<Combo>();
  displayCombo->tooltip = "Display";
  displayCombo->framed = false;
  displayCombo->setItems({"Auto", "sRGB", "Linear"});
  // The index passed to onDisplayMode follows the item order: 0 Auto, 1 sRGB, 2 Linear.
  displayCombo->setIndex(0);
  displayCombo->onChange = [this](int index) { callHook(onDisplayMode, index); };

  infoLabel = &bottomPanel->add<Label>();
  infoLabel->color = kQuietText;
  infoLabel->overflow = Overflow::EllipsisStart;
  infoLabel->align = 2;
}

void Shell::buildPanels() {
  aboutPanel = &add<Floating>();
  aboutPanel->pos = {8, 40};
  aboutPanel->size = {360, 160};
  aboutPanel->fitHeight = true;
  aboutPanel->hidden = true;
  // The about panel's close callback also clears the highlight that toggleAbout put on the
  // application button.
  about = &aboutPanel->add<AboutPanel>([this] {
    aboutPanel->hidden = true;
    appButton->background = kPanelSideBgColor;
  });

  histogramPanel = &add<Floating>();
  histogramPanel->pos = {12, 44};
  histogramPanel->size = {600, 280};
  histogramPanel->hidden = true;
  histogram = &histogramPanel->add<HistogramView>();
  histogram->onClose = [this] { histogramPanel->hidden = true; };

  astrometryPanel = &add<Floating>();
  astrometryPanel->pos = {12, 336};
  astrometryPanel->size = {220, 176};
  astrometryPanel->fitHeight = true;
  astrometryPanel->hidden = true;

  // Has no position yet; placeExportDialog sets one at the first layout after the panel opens.
  exportPanel = &add<Floating>();
  exportPanel->size = {kExportWidth, 160};
  exportPanel->fitHeight = true;
  exportPanel->hidden = true;
}

NodeEditor& Shell::nodes() { return *bottomPanel->editor; }

// Removes from the back until no child is left, so the newly added content becomes the panel's
// first and only child.
void Shell::clearContent(Floating& panel) {
  while (!panel.children.empty()) panel.remove(*panel.children.back());
}

View* Shell::astrometryContent() const {
  // The content is the panel's first child; setAstrometryContent clears the panel before adding.
  return astrometryPanel->children.empty() ? nullptr : astrometryPanel->children.front().get();
}

View* Shell::exportContent() const {
  return exportPanel->children.empty() ? nullptr : exportPanel->children.front().get();
}

void Shell::setCaption(std::string text) { captionLabel->text = std::move(text); }

void Shell::setImageInfo(std::string text) { infoLabel->text = std::move(text); }

Button& Shell::addToolbarButton(std::string text, std::string tooltip) {
  Button& button = bottomPanel->add<Button>();
  button.text = std::move(text);
  button.tooltip = std::move(tooltip);
  button.background = bottomPanel->background;
  // Listed so that layoutToolbar places it after "Project" and after earlier added buttons, in
  // order of addition.
  toolbarButtons.push_back(&button);
  return button;
}

void Shell::showFrameStrip(bool shown) {
  // Showing only records the request, and layout unhides the row when there is room. Hiding takes
  // effect at once.
  stripShown = shown;
  if (!shown) stripRow->hidden = true;
}

void Shell::setHistogram(const HistogramBins& bins, bool linear) { histogram->setBins(bins, linear); }

bool Shell::histogramVisible() const { return !histogramPanel->hidden; }
bool Shell::astrometryVisible() const { return !astrometryPanel->hidden; }
bool Shell::exportVisible() const { return !exportPanel->hidden; }
bool Shell::exportEnabled() const { return exportButton->enabled; }

void Shell::setExportEnabled(bool enabled) {
  exportButton->enabled = enabled;
  if (!enabled) exportPanel->hidden = true;
}

void Shell::setExportOpen(bool open) {
  if (!open) {
    exportPanel->hidden = true;
    return;
  }
  if (!exportButton->enabled) return;
  exportPanel->size.x = kExportWidth;
  // placeExport is set only when the panel opens from hidden. A panel that is already shown keeps
  // a position the user may have dragged it to.
  if (exportPanel->hidden) placeExport = true;
  exportPanel->hidden = false;
}

void Shell::setMaximized(bool value) {
  maximized = value;
  maximizeButton->tooltip = value ? "Restore" : "Maximize";
}

float Shell::panelFraction() const {
  // The negated test also returns 0 for a NaN height.
  if (!(size.y > 1)) return 0;
  return bottomPanel->preferredHeight / size.y;
}

void Shell::setPanelFraction(float fraction, float height) {
  if (!(fraction > 0) || !std::isfinite(fraction) || !(height > 1) || !std::isfinite(height)) return;
  // Example: fraction 0.3 at height 500 gives 150. Fraction 0.05 gives 25, which is raised to
  // BottomPanel::kMinHeight.
  bottomPanel->preferredHeight = std::max(fraction * height, BottomPanel::kMinHeight);
}

void Shell::toggleAbout() {
  aboutPanel->hidden = !aboutPanel->hidden;
  appButton->background = aboutPanel->hidden ? kPanelSideBgColor : kControlSelectedFace;
}

void Shell::toggleCollapsed() {
  bottomPanel->collapsed = !bottomPanel->collapsed;
  const bool collapsed = bottomPanel->collapsed;
  hideButton->icon = Icons::instance().get(collapsed ? "UpArrow_2" : "DownArrow_2");
  hideButton->tooltip = collapsed ? "Show" : "Hide";
}

void Shell::toggleAstrometry() {
  // Without its content (the plate solver's view) there is nothing to show.
  if (!astrometryContent()) return;
  if (astrometryPanel->hidden) {
    astrometryPanel->hidden = false;
    // onAstrometryShown fires only on showing, not on hiding.
    callHook(onAstrometryShown);
  } else {
    astrometryPanel->hidden = true;
  }
}

// ---- layout ----

float Shell::displayComboWidth(const Font& font) const {
  const Icon* arrow = Icons::instance().get("DownArrow_2");
  const float arrowWidth = arrow ? arrow->size.x : 10;
  float widest = 0;
  for (const std::string& item : displayCombo->items) widest = std::max(widest, font.textWidth(item));
  // The width is the arrow icon, the widest item, 8 points, 6 (or 12 with a label) and 4. For
  // example, arrow 10 and widest item 40 with no label give 10 + 40 + 8 + 6 + 4 = 68. A missing
  // arrow icon counts as 10.
  return arrowWidth + widest + 8 + (displayCombo->label.empty() ? 6 : 12) + 4;
}

void Shell::layoutCaption(const Font& font, float captionHeight) {
  const float w = size.x;
  captionRow->pos = {0, 0};
  captionRow->size = {w, captionHeight};
  // Centres the 24-point buttons vertically. A caption shorter than 24 pins them at the top.
  const float top = std::max((captionHeight - kButtonSide) / 2, 0.0f);
  appButton->pos = {6, top};
  appButton->size = {kButtonSide, kButtonSide};
  // The title's left limit: 40 clears the 6-point inset and the 24-point app button; 13 applies
  // when that button is hidden.
  const float left = appButton->hidden ? 13 : 40;

  // The three buttons sit 27 apart, a 78-point block ending 6 points from the right edge.
  const float x0 = w - 6 - 78;
  minimizeButton->pos = {x0, top};
  maximizeButton->pos = {x0 + 27, top};
  closeButton->pos = {x0 + 54, top};
  for (Button* b : {minimizeButton, maximizeButton, closeButton}) b->size = {kButtonSide, kButtonSide};

  // Centred in the window unless that would run into the window buttons.
  const float right = x0 - 20;
  // Example: a 300-point window gives x0 216, right 196 and left 40. The room is 156, which is at
  // least 48, so the title shows.
  if (right - left < 48) {
    captionLabel->hidden = true;
    captionLabel->size = {0, 0};
    return;
  }
  captionLabel->hidden = false;
  const float lineHeight = font.lineHeight();
  const float width = std::min(font.textWidth(captionLabel->text), right - left);
  float x = std::max((w - width) / 2, left);
  // The centred x is first pushed right of left, then pulled back so the end stays before right.
  // Example: w 800 and text 600 give right 696 and centred x 100; 100 + 600 passes 696, so x
  // becomes 96.
  if (x + width > right) x = right - width;
  captionLabel->pos = {x, (captionHeight - lineHeight) / 2};
  captionLabel->size = {width, lineHeight};
}

void Shell::layoutToolbar(const Font& font) {
  // x is the running left edge of the next button: 16 without the hide button, or 36 past it (6 +
  // 20 + 10).
  float x = 16;
  if (!hideButton->hidden) {
    hideButton->pos = {6, kToolbarTop};
    hideButton->size = {20, kToolbarButton};
    x = 36;
  }
  bool placed = false;
  const auto place = [&](Button& button) {
    if (button.hidden) return;
    // Adds a 4-point gap between consecutive shown buttons; hidden buttons take no space.
    if (placed) x += 4;
    const float width = toolbarWidth(font, button);
    button.pos = {x, kToolbarTop};
    button.size = {width, kToolbarButton};
    x += width;
    placed = true;
  };
  place(*projectButton);
  for (Button* button : toolbarButtons) place(*button);

  const float comboWidth = displayComboWidth(font);
  // m walks leftward from the right edge past the export button, a 6-point gap and the display
  // combo. The room between x and m goes to the info label with 10-point margins on each side,
  // never below 0.
  float m = bottomPanel->size.x - 6 - kExportButtonWidth;
  exportButton->pos = {m, kToolbarTop};
  exportButton->size = {kExportButtonWidth, kToolbarButton};
  if (comboWidth > 0) m -= 6;
  displayCombo->pos = {m - comboWidth, kToolbarTop};
  displayCombo->size = {comboWidth, kToolbarButton};
  m -= comboWidth;

  const float lineHeight = font.lineHeight();
  infoLabel->pos = {x + 10, (BottomPanel::kToolbarHeight - lineHeight) / 2};
  infoLabel->size = {std::max(m - 10 - (x + 10), 0.0f), lineHeight};
}

void Shell::layout(const Font& font) {
  const float w = size.x;
  const float h = size.y;
  // The caption takes 32 points, or the whole height in a shorter window.
  const float caption = std::min(h, kCaptionHeight);
  layoutCaption(font, caption);

  const float available = std::max(h - caption, 0.0f);
  bottomPanel->maxHeight = available;
  const float wanted = bottomPanel->collapsed ? BottomPanel::kToolbarHeight : bottomPanel->preferredHeight;
  // When collapsed, only the toolbar's height is wanted. Either way the height is cut to what is
  // under the caption, and the panel is hidden when the result is 0.
  const float panel = std::min(available, wanted);
  bottomPanel->pos = {0, h - panel};
  bottomPanel->size = {w, panel};
  bottomPanel->hidden = !(panel > 0);
  layoutToolbar(font);

  // The strip row gets what is left above the panel, up to 220. The viewport below is therefore
  // squeezed to 0 before the strip shrinks.
  const float row = stripShown ? std::min(std::max(h - caption - panel, 0.0f), kStripRowMax) : 0;
  stripRow->pos = {0, bottomPanel->pos.y - row};
  stripRow->size = {w, row};
  stripRow->hidden = !(row > 0);
  strip->pos = {0, 0};
  strip->size = stripRow->size;

  viewportArea->pos = {0, caption};
  viewportArea->size = {w, std::max(h - panel - row - caption, 0.0f)};
  viewportView->pos = {0, 0};
  viewportView->size = viewportArea->size;

  overlayLayer->pos = {0, 0};
  overlayLayer->size = {w, h};
  exportPanel->size.x = kExportWidth;

  View::layout(font);
  // A freshly opened panel is placed above "Export". Otherwise a shown panel whose height changed
  // during View::layout keeps its bottom edge. exportHeight is recorded on every layout, so the
  // next layout compares against this one.
  if (placeExport) {
    placeExportDialog();
    placeExport = false;
  } else if (!exportPanel->hidden && exportPanel->size.y != exportHeight) {
    keepExportBottom(exportHeight);
  }
  exportHeight = exportPanel->size.y;
}

void Shell::keepExportBottom(float previousHeight) {
  // Example: at y 300, growing from 160 to 200 moves it to 260. At y 40, growing by 40 gives 0,
  // then max(0, min(40, 32)) = 32. A panel dragged to 10 stays at max(−30, 10) = 10.
  const float y = exportPanel->pos.y - (exportPanel->size.y - previousHeight);
  // Growing stops at the top margin unless the user had already dragged it higher.
  exportPanel->pos.y = std::max(y, std::min(exportPanel->pos.y, kExportTopMargin));
}

void Shell::placeExportDialog() {
  if (exportPanel->hidden) return;
  // Converts the button's right edge into Shell points through the bottom panel's origin, then
  // subtracts the panel width to right-align the two.
  const float x = bottomPanel->pos.x + exportButton->pos.x + exportButton->size.x - exportPanel->size.x;
  const float y = bottomPanel->pos.y - exportPanel->size.y - kPanelGap;
  exportPanel->pos = {std::max(x, 6.0f), std::max(y, kExportTopMargin)};
}

void Shell::drawOverlay(Canvas& canvas) {
  const float w = size.x;
  const float h = size.y;
  // Draws no border when maximized or when the window is too small for the sides. The side strips
  // start at 1 and span h − 2 so the corners are not drawn twice.
  if (maximized || !(w >= 2) || !(h >= 2)) return;
  canvas.rect({0, 0}, {w, 1}, kBorderColor);
  canvas.rect({0, h - 1}, {w, 1}, kBorderColor);
  canvas.rect({0, 1}, {1, h - 2}, kBorderColor);
  canvas.rect({w - 1, 1}, {1, h - 2}, kBorderColor);
}

// ---- project menu ----

void Shell::openProjectMenu(bool showNew) {
  // Rebuilt on every opening so the flow list returned by listFlows is current.
  menu.clear();
  std::vector<std::pair<std::string, std::function<void()>>> newEntries;
  newEntries.emplace_back("Empty", [this] { callHook(onNewEmpty); });
  if (listFlows) {
    for (auto& [name, path] : listFlows()) {
      // Copies each path into its own lambda, because the list returned by listFlows is gone after
      // the loop.
      newEntries.emplace_back(name, [this, path = path] { callHook(onStartFlow, path); });
    }
  }
  menu.addSubmenu("New", std::move(newEntries));
  menu.add("Open", [this] { callHook(onOpenProject); });
  menu.separator();
  menu.add("Save", [this] { callHook(onSaveProject); });
  menu.add("Save As", [this] { callHook(onSaveProjectAs); });

  menuFromProjectButton = true;
  openMenu(*projectButton);
  // With showNew set, the "New" submenu (item 0) opens at once if it has entries.
  if (showNew && !menu.items.front().children.empty()) menu.showSubmenu(0);
}

void Shell::openMenu(Button& button) {
  vec2 origin;
  // Sums each pos from the button up to, but not including, the Shell. The menu then opens 2
  // points below the button.
  for (const View* v = &button; v && v != this; v = v->parent) origin = origin + v->pos;
  menu.open({origin.x, origin.y + button.size.y + 2});
  callHook(onPopup);
}

bool Shell::onProjectButton(vec2 p) const {
  if (projectButton->hidden || bottomPanel->hidden) return false;
  // Shifts p into the button's own coordinates through the bottom panel and then the button.
  return projectButton->contains(p - bottomPanel->pos - projectButton->pos);
}

bool Shell::popupOpen() const { return menu.isOpen; }

void Shell::dismissPopup() {
  menu.close();
  menuFromProjectButton = false;
}

void Shell::placePopup(vec2 origin, vec2 viewport) { menu.place(origin, viewport); }

// A second click on "Project" must reach the Shell to close the menu.
bool Shell::popupContains(vec2 local) const {
  return menu.contains(local) || (menu.isOpen && menuFromProjectButton && onProjectButton(local));
}

void Shell::drawPopup(Canvas& canvas) {
  if (hovered) menu.track(pointer);
  menu.draw(canvas, pointer, hovered);
}

void Shell::click() {
  if (!menu.isOpen) return;
  // A press on "Project" outside the menu closes the menu instead of reopening it. Any other click
  // goes to the menu, and the flag is cleared once that click has closed it.
  if (menuFromProjectButton && onProjectButton(pointer) && !menu.contains(pointer)) {
    menu.close();
    menuFromProjectButton = false;
    return;
  }
  menu.click(pointer);
  if (!menu.isOpen) menuFromProjectButton = false;
}

// ---- pointer routing ----

bool Shell::captionDrag(vec2 p) const {
  if (captionRow->hidden) return false;
  const vec2 local = p - pos - captionRow->pos;
  // Presses on caption controls are excluded, so the buttons click instead of dragging the window.
  return captionRow->contains(local) && !captionRow->interactiveAt(local);
}

void Shell::pointerWheel(vec2 p, float steps) {
  // pick takes Shell-local points. The strip is checked first, then the bottom panel, then the
  // viewport.
  const View* target = pick(p - pos);
  if (stripShown && isInside(target, strip)) {
    // Only the strip's scrub band steps frames; the wheel over the rest of the strip is swallowed.
    // A wheel over the bottom panel does nothing here.
    if (strip->scrubBand(p.y - pos.y - stripRow->pos.y)) strip->step(steps);
    return;
  }
  if (isInside(target, bottomPanel)) return;
  if (isInside(target, viewportView)) {
    viewportView->zoomAt(p - pos - viewportArea->pos - viewportView->pos, steps);
  }
}

void Shell::pointerMiddle(vec2 p) {
  const View* target = pick(p - pos);
  // A middle press on the strip starts no pan. The mode chosen here lasts until pointerMiddleUp.
  if (stripShown && isInside(target, strip)) return;
  if (isInside(target, bottomPanel)) {
    editorPan = true;
  } else if (isInside(target, viewportView)) {
    viewPan = true;
  } else {
    return;
  }
  lastPanPoint = p;
}

void Shell::pointerMiddleMove(vec2 p) {
  if (!editorPan && !viewPan) return;
  const vec2 delta = p - lastPanPoint;
  // Each move pans by its own step, measured from the previous move.
  lastPanPoint = p;
  pointerPanBy(delta);
}

void Shell::pointerPanBy(vec2 delta) {
  // Trackpad pans also come through here and use whichever mode is active. With neither mode set,
  // nothing moves.
  if (editorPan) nodes().pan(delta);
  if (viewPan) viewportView->panBy(delta);
}

void Shell::pointerMiddleUp() {
  editorPan = false;
  viewPan = false;
}

}  // namespace kelvo::ui
