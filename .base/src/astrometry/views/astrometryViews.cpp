/*
 * Builds and draws the astrometry panel's content and its image overlay. AstrometryView creates
 * its button, close button, note and seven-row statistics table once, and layout stacks them and
 * sets its own height. The state setters pass on to the operation button and clear or set the
 * note. AstrometryOverlayView draws what setData stored, mapping 1-based image pixels to view
 * coordinates by the ratio of view size to the WCS image size. Objects and stars share one
 * LabelPlacer per draw, so labels placed first win and later overlapping ones are dropped.
 */
#include "astrometry/views/astrometryViews.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/label.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/statTable.h"
#include "ui/font.h"
#include "ui/icons.h"

namespace kelvo::ui {

namespace {

// View-pixel radius of the small circle drawn for an object with no drawable outline; also the gap
// its label keeps.
constexpr float kMarkerRadius = 6;
// Half-dimensions at or below this count as absent.
constexpr double kTiny = 1e-9;

float length(vec2 v) { return std::hypot(v.x, v.y); }

// Where an image position in the 1-based pixel convention lies in the view: the image
// spans [0.5, size + 0.5) in that convention and [0, view size) on screen.
vec2 toView(vec2 pixel, vec2 scale) { return {(pixel.x - 0.5f) * scale.x, (pixel.y - 0.5f) * scale.y}; }

// Taken by value because it sorts. Example: {1, 2, 3, 4} gives 2.5, while an empty list gives 0.
double median(std::vector<float> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (static_cast<double>(values[n / 2 - 1]) + values[n / 2]);
}

}  // namespace

AstrometryView::AstrometryView() {
  button = &add<OperationButton>();
  button->setIdle("Analyze", true, false);
  // Start and cancel both call onSolve, so its handler must tell them apart from its own state.
  button->onAction = [this] {
    if (onSolve) onSolve();
  };
  button->onCancel = [this] {
    if (onSolve) onSolve();
  };
  close = &add<Button>();
  close->icon = Icons::instance().get("Close");
  close->tooltip = "Close";
  close->background = ui::kTransparent;
  close->onClick = [this] {
    if (onClose) onClose();
  };
  note = &add<Label>();
  note->color = kQuietText;
  note->overflow = Overflow::Wrap;
  table = &add<StatTable>();
  table->rowSpacing = 6;
  int row = 0;
  // Rows are bound in this order, which setStats must follow when it reads AstrometryStats.
  for (const char* name : {"Stars", "FWHM", "Scale", "FOV", "RA", "Dec", "SIMBAD"}) values[row++] = &table->add(name);
}

AstrometryView::~AstrometryView() = default;

// The margin is 7 pixels. The button leaves 26 pixels for the 20-pixel close button and a 6-pixel
// gap. With size.x = 214, inner is 200, the button is 174 wide and close sits at x = 187. The note
// is measured at inner width so wrapped text gets its height.
void AstrometryView::layout(const Font& font) {
  const float inner = std::max(size.x - 14, 0.0f);
  float y = 7;
  if (button) {
    button->pos = {7, 7};
    button->size = {std::max(inner - 26, 0.0f), 20};
    if (close) {
      close->pos = {button->size.x + 13, 7};
      close->size = {20, 20};
    }
    y = 33;
  }
  if (note) {
    note->hidden = note->text.empty();
    note->pos = {7, y};
    note->size = note->hidden ? vec2{inner, 0} : note->measure(font, inner);
    if (!note->hidden) y += note->size.y + 6;
  }
  if (table) {
    table->size = table->measure(font, inner);
    table->pos = {7, y};
    y += table->size.y;
  }
  // The view's own height follows its content.
  size.y = y + 7;
  View::layout(font);
}

void AstrometryView::setStats(AstrometryStats stats) {
  // Same order as the rows created in the constructor.
  std::string* texts[7] = {&stats.stars, &stats.fwhm, &stats.scale, &stats.fov, &stats.ra, &stats.dec, &stats.simbad};
  for (int i = 0; i < 7; ++i)
    if (values[i]) values[i]->text = std::move(*texts[i]);
}

void AstrometryView::setIdle() {
  if (note) note->text.clear();
  if (button) button->setIdle("Analyze", true, false);
}

void AstrometryView::setRunning(std::string text, float progress) {
  if (note) note->text.clear();
  if (button) button->setRunning(std::move(text), progress);
}

void AstrometryView::setCancelling() {
  if (note) note->text.clear();
  if (button) button->setCancelling();
}

void AstrometryView::setFailed(std::string text, std::string noteText) {
  if (note) note->text = std::move(noteText);
  if (button) button->setFailed(std::move(text));
}

bool LabelPlacer::place(vec2 at, float radius, const std::string& text, vec2& topLeft) {
  const float width = font_.textWidth(text), line = font_.lineHeight();
  const float left = std::clamp(at.x - width / 2, 0.0f, std::max(bounds_.x - width, 0.0f));
  std::vector<float> tops{at.y - radius - line - 4, at.y + radius + 4};
  // A large object's edges may both lie outside the view: its name goes inside it.
  if (radius > line) tops.push_back(at.y - line / 2);
  for (const float top : tops) {
    const Box box{{left, top}, {left + width, top + line}};
    // The clamp keeps min.x at 0 or more, but text wider than the view still exceeds max.x and is
    // dropped.
    if (box.min.y < 0 || box.max.y > bounds_.y || box.max.x > bounds_.x) continue;
    const bool free = std::none_of(placed_.begin(), placed_.end(), [&](const Box& other) {
      // A strict test, so boxes that only share an edge do not overlap.
      return box.min.x < other.max.x && other.min.x < box.max.x && box.min.y < other.max.y && other.min.y < box.max.y;
    });
    if (free) {
      placed_.push_back(box);
      topLeft = box.min;
      return true;
    }
  }
  return false;
}

// Only stars with positive flux and a positive finite FWHM count. Cells are width/4 by height/4 in
// whole pixels. The last row and column take the leftover pixels: with width 1001, cw is 250, and
// a star at x = 1000.7 gives column 4, which is clamped to 3.
std::vector<int> fwhmGridStars(const std::vector<Star>& stars, int width, int height) {
  std::vector<int> cells(16, -1);
  std::vector<float> widths;
  for (const Star& star : stars)
    if (star.flux > 0 && star.fwhm > 0 && std::isfinite(star.fwhm)) widths.push_back(star.fwhm);
  // Checked before the division so cw and ch are never 0.
  if (widths.empty() || width < 4 || height < 4) return cells;
  const double typical = median(widths);
  const int cw = width / 4, ch = height / 4;
  std::vector<double> deviation(16), distance(16);
  for (size_t i = 0; i < stars.size(); ++i) {
    const Star& star = stars[i];
    if (!(star.flux > 0 && star.fwhm > 0 && std::isfinite(star.fwhm))) continue;
    const double x = star.x - 0.5, y = star.y - 0.5;
    const double column = std::floor(x / cw), row = std::floor(y / ch);
    // The negated test also skips NaN positions.
    if (!(column >= 0) || !(row >= 0)) continue;
    const int c = static_cast<int>(std::min(column, 3.0)), r = static_cast<int>(std::min(row, 3.0));
    const int cell = r * 4 + c;
    const double dev = std::fabs(star.fwhm - typical);
    const double dist = std::hypot(x - (c + 0.5) * cw, y - (r + 0.5) * ch);
    // A star always fills an empty cell. Only a strictly better star replaces it, so full ties
    // keep the earlier index.
    if (cells[cell] < 0 || dev < deviation[cell] || (dev == deviation[cell] && dist < distance[cell])) {
      cells[cell] = static_cast<int>(i);
      deviation[cell] = dev;
      distance[cell] = dist;
    }
  }
  return cells;
}

AstrometryOverlayView::~AstrometryOverlayView() = default;

void AstrometryOverlayView::setData(WCSModel wcs, std::vector<CatalogObject> objects, std::vector<Star> stars) {
  wcs_ = std::move(wcs);
  objects_ = std::move(objects);
  stars_ = std::move(stars);
}

void AstrometryOverlayView::draw(Canvas& canvas) {
  // Nothing is drawn until setData has given an image size and the view has one. scale is view
  // pixels per image pixel on each axis.
  if (wcs_.width <= 0 || wcs_.height <= 0 || size.x <= 0 || size.y <= 0) return;
  const vec2 scale{size.x / static_cast<float>(wcs_.width), size.y / static_cast<float>(wcs_.height)};
  // A large object's outline would reach past the image onto the window around it.
  canvas.pushClip({0, 0}, size);
  // Objects first: their names win over the stars' FWHM figures.
  LabelPlacer labels(canvas.font(), size);
  // Stars need only the WCS width and height, so they are drawn even without a valid solution.
  if (wcs_.ok) drawObjects(canvas, scale, labels);
  drawStars(canvas, scale, labels);
  canvas.popClip();
}

void AstrometryOverlayView::label(Canvas& canvas, LabelPlacer& labels, vec2 at, float radius, const std::string& text,
                                  vec4 color) {
  vec2 topLeft;
  // Empty names are never placed.
  if (!text.empty() && labels.place(at, radius, text, topLeft)) canvas.text(topLeft, color, text, true);
}

// n and e are the view offsets of one arcminute north and one on-sky arcminute east.
// Half-dimensions are multiplied by their lengths, which treats dimMajor and dimMinor as
// arcminutes. Objects with no drawable outline become small markers.
void AstrometryOverlayView::drawObjects(Canvas& canvas, vec2 scale, LabelPlacer& labels) {
  struct Marker {
    vec2 at;
    std::string text;
  };
  std::vector<Marker> markers;
  const auto inView = [this](vec2 p) { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; };
  for (const CatalogObject& object : objects_) {
    if (object.kind == kCatalogStar) continue;
    const vec2 origin = wcs_.skyToPixelDeg(object.ra, object.dec);
    // (-1, -1) is skyToPixelDeg's sentinel for a position that cannot be projected.
    if (std::fabs(origin.x + 1) < 0.001f && std::fabs(origin.y + 1) < 0.001f) continue;
    const vec2 p = toView(origin, scale);
    if (!inView(p)) continue;
    std::string text = object.fullName();
    if (text.empty()) text = object.name;
    const double a = object.dimMajor / 2, b = object.dimMinor / 2;
    bool marker = a <= kTiny && b <= kTiny;
    if (!marker) {
      const double arcmin = 1.0 / 60;
      const vec2 northAt = wcs_.skyToPixelDeg(object.ra, object.dec + arcmin);
      // The floor keeps the RA step finite at a pole.
      const double cosDec = std::max(std::cos(object.dec * std::numbers::pi / 180), 1e-12);
      const vec2 eastAt = wcs_.skyToPixelDeg(object.ra + arcmin / cosDec, object.dec);
      const vec2 n{(northAt.x - origin.x) * scale.x, (northAt.y - origin.y) * scale.y};
      const vec2 e{(eastAt.x - origin.x) * scale.x, (eastAt.y - origin.y) * scale.y};
      marker = length(n) < 1e-6f || length(e) < 1e-6f;
      // With exactly one dimension, a circle is drawn. Example: a = 5 with |e| = 20 and |n| = 22
      // view pixels gives a radius of 5 × 0.5 × 42 = 105.
      if (!marker && (a > kTiny) != (b > kTiny)) {
        const float radius = static_cast<float>(std::max(a, b) * 0.5 * (length(e) + length(n)));
        marker = radius < 0.5f;
        if (!marker) {
          canvas.drawCircles(&p, 1, radius, kSkyObjectColor, false, 0);
          label(canvas, labels, p, radius, text, kSkyObjectColor);
        }
      } else if (!marker) {
        // The position angle turns the major axis from north toward east; the minor axis is
        // perpendicular to it.
        const double theta = object.angle * std::numbers::pi / 180;
        const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
        const vec2 major{(n.x * c + e.x * s) * static_cast<float>(a), (n.y * c + e.y * s) * static_cast<float>(a)};
        const vec2 minor{(e.x * c - n.x * s) * static_cast<float>(b), (e.y * c - n.y * s) * static_cast<float>(b)};
        marker = length(major) < 0.5f || length(minor) < 0.5f;
        if (!marker) {
          vec2 points[65];
          // 65 points, the last equal to the first, close the outline.
          for (int i = 0; i <= 64; ++i) {
            const float t = static_cast<float>(i * 2 * std::numbers::pi / 64);
            points[i] = {p.x + major.x * std::cos(t) + minor.x * std::sin(t),
                         p.y + major.y * std::cos(t) + minor.y * std::sin(t)};
          }
          canvas.lineStrip(points, 65, kSkyObjectColor, 0, 0, 1);
          // The ellipse's vertical half-extent, so the label clears its top and bottom.
          label(canvas, labels, p, std::hypot(major.y, minor.y), text, kSkyObjectColor);
        }
      }
    }
    // Markers are drawn in one call after all outlines, so their labels are placed after the
    // outline labels.
    if (marker) markers.push_back({p, std::move(text)});
  }
  if (markers.empty()) return;
  std::vector<vec2> centres;
  for (const Marker& m : markers) centres.push_back(m.at);
  canvas.drawCircles(centres.data(), static_cast<int>(centres.size()), kMarkerRadius, kSkyObjectColor, false);
  for (const Marker& m : markers) label(canvas, labels, m.at, kMarkerRadius, m.text, kSkyObjectColor);
}

void AstrometryOverlayView::drawStars(Canvas& canvas, vec2 scale, LabelPlacer& labels) {
  // Cells come in row order. The circle radius is half the FWHM in view pixels along x, at least
  // 5. The text gives the FWHM in image pixels.
  for (int index : fwhmGridStars(stars_, wcs_.width, wcs_.height)) {
    if (index < 0) continue;
    const Star& star = stars_[static_cast<size_t>(index)];
    const vec2 p = toView({star.x, star.y}, scale);
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y) continue;
    canvas.drawCircles(&p, 1, std::max(scale.x * star.fwhm / 2, 5.0f), kStarMarkerColor, false, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%.2fpx", star.fwhm);
    label(canvas, labels, p, std::max(scale.x * star.fwhm / 2, 5.0f), text, kStarMarkerColor);
  }
}

}  // namespace kelvo::ui
