#pragma once
// The astrometry panel's two views. ui::AstrometryView is the floating panel's content:
// an "Analyze" operation button (which also cancels), a close button, a note under
// them shown only when set (what to do about a failure) and a table of seven
// statistics. ui::AstrometryOverlayView is a transparent view over the displayed
// image: the catalogued deep-sky objects with their names (needs a valid WCS) and, in
// a 4 x 4 grid over the image, one typical star per cell labelled with its FWHM.
// Owned by their parents; user-interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "astrometry/catalogObject.h"
#include "astrometry/star.h"
#include "astrometry/wcsModel.h"
#include "ui/view.h"
#include "ui/theme.h"

namespace kelvo::ui {

class Button;
class Label;
class OperationButton;
class StatTable;

struct AstrometryStats {
  std::string stars, fwhm, scale, fov, ra, dec, simbad;
};

class AstrometryView : public View {
public:
  AstrometryView();
  ~AstrometryView() override;

  void layout(const Font& font) override;

  // Each string moves into its row's value label.
  void setStats(AstrometryStats stats);
  void setIdle();
  // A progress fraction in [0, 1], or negative when it cannot be told.
  void setRunning(std::string text, float progress = -1);
  void setCancelling();
  // The note, when not empty, says what to do about the failure; any other state
  // clears it.
  void setFailed(std::string text, std::string note = {});

  // Set by the shell: the operation button's start and cancel, and the close button.
  std::function<void()> onSolve;
  std::function<void()> onClose;
  OperationButton* button = nullptr;
  Button* close = nullptr;
  Label* note = nullptr;
  StatTable* table = nullptr;
  Label* values[7] = {};
};

// Places overlay labels centred above their marks (below when above is taken, and
// inside a mark larger than a line when neither fits) so that none overlaps another
// and each lies within the view's `bounds`, moved sideways into it where needed: a
// label that fits nowhere is left out. One per draw.
class LabelPlacer {
public:
  LabelPlacer(const Font& font, vec2 bounds) : font_(font), bounds_(bounds) {}
  // The top-left of the text for a mark of `radius` at `at`; false when left out.
  bool place(vec2 at, float radius, const std::string& text, vec2& topLeft);

private:
  struct Box {
    vec2 min, max;
  };
  const Font& font_;
  vec2 bounds_;
  std::vector<Box> placed_;
};

class AstrometryOverlayView : public View {
public:

  ~AstrometryOverlayView() override;

  void draw(Canvas& canvas) override;
  // Its image width and height are used even when the WCS is not valid.
  void setData(WCSModel wcs, std::vector<CatalogObject> objects, std::vector<Star> stars);

  const WCSModel& wcs() const { return wcs_; }
  const std::vector<CatalogObject>& objects() const { return objects_; }
  const std::vector<Star>& stars() const { return stars_; }

private:
  void drawObjects(Canvas& canvas, vec2 scale, LabelPlacer& labels);
  void drawStars(Canvas& canvas, vec2 scale, LabelPlacer& labels);
  void label(Canvas& canvas, LabelPlacer& labels, vec2 at, float radius, const std::string& text, vec4 color);

  WCSModel wcs_;
  std::vector<CatalogObject> objects_;
  std::vector<Star> stars_;
};

// The typical star of each cell of a 4 x 4 grid over a width x height image: the star
// whose FWHM is nearest the median of the measured stars, ties to the one nearer the
// cell's centre. Indices into `stars`, -1 for an empty cell, in row order; all -1 for
// an image smaller than 4 x 4.
std::vector<int> fwhmGridStars(const std::vector<Star>& stars, int width, int height);

}  // namespace kelvo::ui
