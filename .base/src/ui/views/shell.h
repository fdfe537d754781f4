#pragma once
// ui::Shell: the window's root view (the UI context root's only child, filling the
// window). Draws the application's own chrome (the caption row with the application
// button, the title and the window buttons, and a 1-point border) and lays out the
// viewport, the bottom panel with its toolbar and node editor, the frame strip row
// above the panel, the overlay layer the nodes draw into and the floating panels
// (about, histogram, astrometry, export). It owns the project menu and shows it as
// the context's popup owner, and routes the wheel, the middle button and trackpad
// pans to the frame strip, the node editor or the image. The application connects
// its actions through the hooks; an unset hook does nothing.
//
// The astrometry and export panels' contents come from their own subsystems and are
// set once at start-up (setAstrometryContent, setExportContent); until then the
// panels are empty and the astrometry toggle does nothing.
//
// Owns every child view and the project menu. Children in creation order (drawn in
// this order, hit-tested in reverse): caption row, viewport area, bottom panel, frame
// strip row, overlay layer, about, histogram, astrometry and export panels. Sizes in
// points. User-interface thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/contextMenu.h"
#include "ui/controls/floating.h"
#include "ui/views/histogramView.h"
#include "ui/view.h"
#include "ui/viewportHost.h"

namespace kelvo::ui {

class AboutPanel;
class BottomPanel;
class Button;
class Combo;
class FrameStrip;
class Label;
class NodeEditor;
class Viewport;

class Shell : public View, public ViewportHost {
public:
  static constexpr float kCaptionHeight = 32;
  static constexpr float kStripRowMax = 220;
  static constexpr float kExportWidth = 200;

  Shell();
  ~Shell() override;

  Viewport& viewport() { return *viewportView; }
  FrameStrip& frameStrip() { return *strip; }
  NodeEditor& nodes();

  // The astrometry panel's content: replaces any earlier one; its onSolve calls the
  // Shell's onSolve and its onClose hides the panel.
  template <class T, class... Args>
  T& setAstrometryContent(Args&&... args) {
    clearContent(*astrometryPanel);
    T& content = astrometryPanel->add<T>(std::forward<Args>(args)...);
    content.onSolve = [this] { callHook(onSolve); };
    content.onClose = [this] { astrometryPanel->hidden = true; };
    return content;
  }
  // The export panel's content: replaces any earlier one (it sets onToggleExport).
  template <class T, class... Args>
  T& setExportContent(Args&&... args) {
    clearContent(*exportPanel);
    return exportPanel->add<T>(std::forward<Args>(args)...);
  }
  // The content set above, or null.
  View* astrometryContent() const;
  View* exportContent() const;

  void setCaption(std::string text);
  void setImageInfo(std::string text);
  // A text button in the toolbar after the earlier ones, with the panel's background.
  Button& addToolbarButton(std::string text, std::string tooltip);
  void showFrameStrip(bool shown);
  void setHistogram(const HistogramBins& bins, bool linear);
  bool histogramVisible() const;
  bool astrometryVisible() const;
  bool exportVisible() const;
  bool exportEnabled() const;
  // Disabling also hides the export panel.
  void setExportEnabled(bool enabled);
  // Opening needs the "Export" button enabled; a panel opened from hidden is placed
  // above the button at the next layout.
  void setExportOpen(bool open);
  void setMaximized(bool value);
  // The bottom panel's preferred height over the Shell's height; 0 for a height of 1
  // or less.
  float panelFraction() const;
  // Restores a fraction for a window of `height` points (at least 64 points); nothing
  // for a fraction that is not a positive finite number or a height of 1 or less.
  void setPanelFraction(float fraction, float height);

  void openProjectMenu(bool showNew);
  // Opens the menu below the button (its origin summed up to the Shell) and asks to be
  // the popup owner.
  void openMenu(Button& button);
  // Right-aligns the export panel with the "Export" button, 6 points above the bottom
  // panel, at least 6 from the left and 32 from the top.
  void placeExportDialog();
  // Moves the shown export panel by its change of height since `previousHeight`, so
  // its bottom edge stays; growing stops at 32 from the top.
  void keepExportBottom(float previousHeight);

  // Pointer routing in the Shell's points. captionDrag: whether a press at p may drag
  // the window (in the caption row, not on a control).
  bool captionDrag(vec2 p) const;
  void pointerWheel(vec2 p, float steps);
  void pointerMiddle(vec2 p);
  void pointerMiddleMove(vec2 p);
  void pointerPanBy(vec2 delta);
  void pointerMiddleUp();

  // The viewport area: where node panels in the overlay layer open.
  const View& viewportHolder() const override { return *viewportArea; }

  void layout(const Font& font) override;
  void drawOverlay(Canvas& canvas) override;
  void click() override;
  bool popupOpen() const override;
  void dismissPopup() override;
  void placePopup(vec2 origin, vec2 viewport) override;
  bool popupContains(vec2 local) const override;
  void drawPopup(Canvas& canvas) override;

  // Hooks, connected by the application (onToggleExport by the export panel).
  std::function<void()> onPopup;
  std::function<void()> onOpenProject;
  std::function<void()> onSaveProject;
  std::function<void()> onSaveProjectAs;
  std::function<std::vector<std::pair<std::string, std::string>>()> listFlows;
  std::function<void()> onNewEmpty;
  std::function<void()> onCopyImage;
  std::function<void()> onToggleExport;
  std::function<void()> onSolve;
  std::function<void()> onAstrometryShown;
  std::function<void(int)> onDisplayMode;
  std::function<void()> onMinimize;
  std::function<void()> onMaximize;
  std::function<void()> onClose;
  std::function<void(const std::string& path)> onStartFlow;

  // Children.
  View* captionRow = nullptr;
  Button* appButton = nullptr;
  Label* captionLabel = nullptr;
  Button* minimizeButton = nullptr;
  Button* maximizeButton = nullptr;
  Button* closeButton = nullptr;
  View* viewportArea = nullptr;
  Viewport* viewportView = nullptr;
  BottomPanel* bottomPanel = nullptr;
  Button* hideButton = nullptr;
  Button* projectButton = nullptr;
  Button* exportButton = nullptr;
  Combo* displayCombo = nullptr;
  Label* infoLabel = nullptr;
  std::vector<Button*> toolbarButtons;
  View* stripRow = nullptr;
  FrameStrip* strip = nullptr;
  View* overlayLayer = nullptr;
  Floating* aboutPanel = nullptr;
  AboutPanel* about = nullptr;
  Floating* histogramPanel = nullptr;
  HistogramView* histogram = nullptr;
  Floating* astrometryPanel = nullptr;
  Floating* exportPanel = nullptr;

  ContextMenu menu;
  bool menuFromProjectButton = false;
  bool placeExport = false;
  // The export panel's height at the last layout: a panel that grows while shown
  // (its warning appearing) grows upward, so it never covers the toolbar below it.
  float exportHeight = 0;
  bool stripShown = false;
  bool maximized = false;
  bool editorPan = false;
  bool viewPan = false;
  vec2 lastPanPoint;

private:
  void buildCaption();
  void buildToolbar();
  void buildPanels();
  void layoutCaption(const Font& font, float captionHeight);
  void layoutToolbar(const Font& font);
  float displayComboWidth(const Font& font) const;
  void toggleAbout();
  void toggleCollapsed();
  void toggleAstrometry();
  // Whether p (the Shell's points) lies on the shown "Project" button.
  bool onProjectButton(vec2 p) const;
  static void clearContent(Floating& panel);
};

}  // namespace kelvo::ui
