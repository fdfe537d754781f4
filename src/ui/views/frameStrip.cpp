/*
 * A strip for a stack's frames: a header with a metric selector, an Auto button, a status line and
 * a close button; a graph band that plots the selected metric across the frames, with a draggable
 * threshold line; and, from two frames on, a bar with one pill per frame. bind turns the owner's
 * methods into the strip's hooks, and layout pulls the owner's current content through refresh
 * before placing the controls, so each layout shows current counts, colors and samples. A press in
 * the graph or the bar scrubs to a frame or, on the threshold line, drags the threshold; each
 * change reaches the owner only through callHook.
 */
#include "ui/views/frameStrip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/segmented.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

constexpr float kPlotTop = 32;  // the graph band's first row under the header
constexpr float kLabelGap = 6;
constexpr float kColumnGap = 16;

// Default ranges, used until two samples give better ones.
constexpr std::array<PlotRange, 4> kDefaultRanges = {{{0, 256, false}, {0, 1, false}, {0, 24, false}, {0, 0.25, false}}};

// Stars and roundness are better when larger; valueY flips the other metrics so that better values
// always plot higher.
bool grows(int metric) { return metric < 2; }

std::string formatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string formatInt(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

// A sample's value as the status line shows it, or "-".
std::string statusValue(const FramePoint* sample, int metric) {
  if (!sample) return "-";
  // Stars show as a whole number whenever the frame is measured; the others show two decimals only
  // when their value counts.
  if (metric == 0) return sample->measured ? formatInt(static_cast<long long>(sample->stars)) : "-";
  return metricCounts(*sample, metric) ? formatFixed(metricValue(*sample, metric), 2) : "-";
}

bool flagged(const FramePoint& sample, const FrameThresholds& t, int metric) {
  // Unmeasured frames are never flagged; a threshold of 0 or less, or a NaN one (where every
  // comparison is false), flags nothing.
  if (!sample.measured) return false;
  switch (metric) {
    case 0: return t.minStars > 0 && sample.stars < t.minStars;
    case 1: return t.minRoundness > 0 && sample.roundness < t.minRoundness;
    case 2: return t.maxFwhm > 0 && sample.fwhm > t.maxFwhm;
    default: return t.maxBackground > 0 && sample.background > t.maxBackground;
  }
}

// Whole frames for a scrub: digits of the count, as '0's.
std::string zeros(int count) { return std::string(formatInt(count).size(), '0'); }

}  // namespace

float metricValue(const FramePoint& sample, int metric) {
  switch (metric) {
    case 0: return sample.stars;
    case 1: return sample.roundness;
    case 2: return sample.fwhm;
    default: return sample.background;
  }
}

bool metricCounts(const FramePoint& sample, int metric) {
  const float value = metricValue(sample, metric);
  // FWHM counts only when positive, so 0 marks a frame without one; the others count unless they
  // are NaN.
  return metric == 2 ? value > 0 : !std::isnan(value);
}

float metricThreshold(const FrameThresholds& t, int metric) {
  switch (metric) {
    case 0: return t.minStars;
    case 1: return t.minRoundness;
    case 2: return t.maxFwhm;
    default: return t.maxBackground;
  }
}

float metricStep(const FrameSteps& s, int metric) {
  switch (metric) {
    case 0: return s.stars;
    case 1: return s.roundness;
    case 2: return s.fwhm;
    default: return s.background;
  }
}

FrameStrip::FrameStrip() {
  interactive = true;
  // Ranges start at the defaults so that valueY has a range before any plot arrives.
  ranges = kDefaultRanges;
  metricSelector = &add<Segmented>();
  metricSelector->add("Stars", "Keep frames with more stars");
  metricSelector->add("Roundness", "Keep rounder frames");
  metricSelector->add("FWHM", "Reject blurrier frames");
  metricSelector->add("Background", "Reject brighter backgrounds");
  // The selector and Auto stay hidden until layout finds two frames and room beyond the bar.
  metricSelector->hidden = true;

  autoButton = &View::add<Button>();
  autoButton->text = "Auto";
  autoButton->tooltip = "Reset the selected threshold";
  autoButton->hidden = true;
  autoButton->onClick = [this] {
    // The selected segment is passed as it is, without metric()'s fallback to 0.
    if (onAuto) callHook(onAuto, metricSelector->selected);
  };

  closeButton = &View::add<Button>();
  closeButton->tooltip = "Close";
  // Copied by callHook: closing may clear the strip's callbacks.
  closeButton->onClick = [this] { callHook(onClose); };
}

void FrameStrip::bind(FrameStripOwner* owner) {
  owner_ = owner;
  // Detaching clears every hook, the frames and the plot, so nothing more reaches the former
  // owner.
  if (!owner) {
    onIndex = nullptr;
    onThreshold = nullptr;
    onThresholdDone = nullptr;
    onAuto = nullptr;
    onClose = nullptr;
    setCount(0);
    clearPlot();
    return;
  }
  // Each hook captures the raw owner pointer, so bind(nullptr) has to run before that owner is
  // gone.
  onIndex = [owner](int i) { owner->showFrame(i); };
  onThreshold = [owner](int metric, double value) { owner->setQualityThreshold(metric, value); };
  onThresholdDone = [owner] { owner->saveQualityThresholds(); };
  onAuto = [owner](int metric) { owner->resetQualityThreshold(metric); };
  onClose = [owner] { owner->requestClose(); };
}

void FrameStrip::refresh() {
  // Unbound: what was shown last stays.
  if (!owner_) return;
  FrameStripContent content = owner_->stripContent();
  // The count comes first, so setIndex clamps against the new count.
  setCount(content.count);
  setIndex(content.index);
  setColors(std::move(content.colors));
  if (content.plotted) {
    setPlot(std::move(content.samples), content.thresholds, content.steps);
  } else {
    clearPlot();
  }
}

void FrameStrip::setCount(int newCount) {
  count = std::max(newCount, 0);
  // Keeps index in 0..count-1, or -1 when empty: index 7 with count 5 becomes 4, and -1 with count
  // 3 becomes 0.
  if (count == 0) {
    index = -1;
  } else if (index > count - 1) {
    index = count - 1;
  } else if (index < 0) {
    index = 0;
  }
}

void FrameStrip::setColors(std::vector<vec4> newColors) { colors = std::move(newColors); }

// Clamped the same way as in setCount.
void FrameStrip::setIndex(int newIndex) { index = count == 0 ? -1 : std::clamp(newIndex, 0, count - 1); }

void FrameStrip::setPlot(std::vector<FramePoint> newSamples, FrameThresholds newThresholds, FrameSteps newSteps) {
  samples = std::move(newSamples);
  thresholds = newThresholds;
  steps = newSteps;
  // A single sample draws no curve, so the graph needs two.
  plotShown = samples.size() >= 2;
  refreshRanges();
}

void FrameStrip::clearPlot() {
  samples.clear();
  plotShown = false;
}

void FrameStrip::refreshRanges() {
  ranges = kDefaultRanges;
  // Fewer than two samples keep the default ranges.
  if (samples.size() < 2) return;
  for (int metric = 0; metric < 4; ++metric) {
    bool any = false;
    double low = 0, high = 0;
    for (const FramePoint& sample : samples) {
      if (!sample.measured) continue;
      double value = metricValue(sample, metric);
      // Stars count only above 0; a negative background is taken as 0.
      if (metric == 0 ? !(value > 0) : !metricCounts(sample, metric)) continue;
      if (metric == 3) value = std::max(value, 0.0);
      low = any ? std::min(low, value) : value;
      high = any ? std::max(high, value) : value;
      any = true;
    }
    // A metric without a counted sample keeps its default range.
    if (!any) continue;
    const double step = metricStep(steps, metric);
    // The span is at least one step and the margin is 10% of it but at least one step, with the
    // bottom floored at 0. Example: FWHM from 2.0 to 3.0 with step 0.01 gives margin 0.1 and a
    // range of 1.9 to 3.1; stars all at 100 with step 1 give 99 to 102.
    double hi = std::max(high, low + step);
    const double margin = std::max((hi - low) * 0.1, step);
    double lo = std::max(low - margin, 0.0);
    hi += margin;
    if (metric == 1) {
      // Roundness is capped at 1; when that empties the range (values above 1), the range becomes
      // one step below the cap.
      hi = std::min(hi, 1.0);
      if (!(hi > lo)) lo = std::max(hi - step, 0.0);
    }
    ranges[static_cast<size_t>(metric)] = {lo, hi, true};
  }
}

// A single frame has nothing to scrub, so there is no bar.
float FrameStrip::barHeight() const { return count >= 2 ? kBarHeight : 0; }

float FrameStrip::graphHeight() const { return std::max(size.y - barHeight(), 0.0f); }

FrameStrip::PlotBox FrameStrip::plotBox() const {
  // Example: a 200 px graph gives area 196 - 32 = 164 and inset 16.4, so the plot spans 48.4 to
  // 179.6. A shorter graph is taken as 33 px tall, and the height never drops below 1.
  const float area = std::max(std::max(graphHeight() - 4, 33.0f) - kPlotTop, 1.0f);
  const float inset = std::clamp(area * 0.1f, 8.0f, 18.0f);
  return {kPlotTop + inset, std::max(area - 2 * inset, 1.0f)};
}

int FrameStrip::metric() const {
  const int selected = metricSelector ? metricSelector->selected : 0;
  // An out-of-range selection falls back to stars.
  return selected >= 0 && selected <= 3 ? selected : 0;
}

float FrameStrip::valueY(int m, double value) const {
  const PlotRange& range = ranges[static_cast<size_t>(m)];
  // NaN when the range is empty or the value is NaN; thresholdHovered's distance test then fails.
  if (!(range.hi > range.lo) || std::isnan(value)) return NAN;
  // Values outside the range are clamped onto the plot's top or bottom edge.
  double e = std::clamp((value - range.lo) / (range.hi - range.lo), 0.0, 1.0);
  if (!grows(m)) e = 1 - e;
  const PlotBox box = plotBox();
  return static_cast<float>(box.top + (1 - e) * box.height);
}

bool FrameStrip::thresholdHovered(vec2 p) const {
  if (!plotShown || !metricSelector || !(p.y >= kHeaderHeight)) return false;
  const int m = metricSelector->selected;
  if (m < 0 || m > 3) return false;
  const float y = valueY(m, metricThreshold(thresholds, m));
  // The grab zone reaches kThresholdGrab pixels on either side of the line.
  return std::fabs(p.y - y) <= kThresholdGrab;
}

void FrameStrip::setThresholdFromY(float y) {
  if (!plotShown || !metricSelector || !onThreshold) return;
  const int m = metricSelector->selected;
  if (m < 0 || m > 3) return;
  const PlotRange& range = ranges[static_cast<size_t>(m)];
  if (!(range.lo < range.hi) || std::isnan(y)) return;
  const PlotBox box = plotBox();
  // The inverse of valueY: with the FWHM range 1.9 to 3.1, the plot's top gives 1.9 and its bottom
  // 3.1, because smaller FWHM plots higher.
  const double u = std::clamp((static_cast<double>(y) - box.top) / box.height, 0.0, 1.0);
  const double s = 1 - u;
  const double value = std::clamp(range.lo + (grows(m) ? s : 1 - s) * (range.hi - range.lo), range.lo, range.hi);
  callHook(onThreshold, m, value);
}

void FrameStrip::scrub(float x) {
  if (count <= 1 || !(size.x > 0) || std::isnan(x)) return;
  const float width = size.x;
  // x is held inside the strip, so the last pixel maps to the last frame. Example: width 300, 10
  // frames and x 145 give frame 4.
  x = x < 0 ? 0 : x >= width ? width - 0.001f : x;
  const int i = std::clamp(static_cast<int>(x / width * static_cast<float>(count)), 0, count - 1);
  // onIndex fires only when the frame changes.
  if (i == index) return;
  index = i;
  callHook(onIndex, i);
}

void FrameStrip::step(float amount) {
  if (amount == 0 || count < 2 || !std::isfinite(amount)) return;
  // Clamped before the int conversion so that a huge amount cannot overflow; a fraction still
  // moves one frame. A positive amount moves toward lower indices: 2.7 from frame 5 gives frame 3.
  int frames = static_cast<int>(std::clamp(std::trunc(amount), -1e6f, 1e6f));
  if (frames == 0) frames = amount > 0 ? 1 : -1;
  const int next = std::clamp(index - frames, 0, count - 1);
  if (next == index) return;
  index = next;
  callHook(onIndex, next);
}

bool FrameStrip::scrubBand(float y) const { return y >= kHeaderHeight && y < size.y; }

std::vector<FrameStrip::StatusColumn> FrameStrip::statusColumns(const Font& font) const {
  std::vector<StatusColumn> columns;
  const std::string digits = zeros(count);
  // Room for the widest frame label: with 120 frames, "000/000".
  columns.push_back({"frame", font.textWidth(digits + "/" + digits)});
  if (!plotShown || samples.empty()) return columns;
  // Floors of one digit for stars and 0.00 for the rest give the columns a width before any value
  // counts.
  float widest[4] = {font.textWidth("0"), font.textWidth("0.00"), font.textWidth("0.00"), font.textWidth("0.00")};
  for (const FramePoint& sample : samples) {
    for (int m = 0; m < 4; ++m) {
      const std::string value = statusValue(&sample, m);
      if (value != "-") widest[m] = std::max(widest[m], font.textWidth(value));
    }
  }
  const char* labels[4] = {"stars", "roundness", "fwhm", "background"};
  for (int m = 0; m < 4; ++m) columns.push_back({labels[m], widest[m]});
  return columns;
}

int FrameStrip::decimals(const PlotRange& range, float plotHeight) {
  const double span = range.hi - range.lo;
  // q is the value per pixel, and the places show a change of one pixel. Example: a span of 1.2
  // over 131.2 px gives q of about 0.0091 and ceil(2.04) = 3 places. The -1e-6 keeps an exact
  // power of ten such as 0.01 at 2 places, not 3; a q of 1 or more, or one that is not positive,
  // gives 0.
  const double q = plotHeight > 0 ? span / plotHeight : span;
  if (!(q > 0 && q < 1)) return 0;
  return std::clamp(static_cast<int>(std::ceil(-1e-6 - std::log10(q))), 0, 4);
}

void FrameStrip::layout(const Font& font) {
  // Pulls the owner's content first, so the count and samples used for placement below are
  // current.
  refresh();
  const float width = finiteOr(size.x, 0);
  const float right = std::max(width - 24, 4.0f);
  // The close icon is looked up once, on the first layout that finds none.
  if (!closeButton->icon) closeButton->icon = Icons::instance().get("Close");
  closeButton->pos = {right, 5};
  closeButton->size = {20, 20};

  float statusWidth = 0;
  if (count >= 1) {
    const std::vector<StatusColumn> columns = statusColumns(font);
    for (const StatusColumn& column : columns) statusWidth += font.textWidth(column.label) + kLabelGap + column.valueWidth;
    // The columns are never empty here, since the frame column is always present.
    statusWidth += kColumnGap * static_cast<float>(columns.size() - 1);
  }
  // The selector and Auto need two frames and a strip taller than the bar.
  const bool controls = count > 1 && size.y > kBarHeight;
  metricSelector->hidden = !controls;
  autoButton->hidden = !controls;
  if (controls) {
    const float room = std::max(right - 12, 0.0f);
    // The selector takes what the status line and Auto leave: the selector starts at 4, Auto sits
    // 6 px after it and is 48 wide, and the status starts 30 px after Auto, so the status ends 8
    // px left of the close button. The width is capped at 360 and never negative.
    const float selectorWidth = std::min(std::max(room - 30 - statusWidth - 54, 0.0f), 360.0f);
    metricSelector->pos = {4, 5};
    metricSelector->size = {selectorWidth, 20};
    autoButton->pos = {selectorWidth + 10, 5};
    autoButton->size = {48, 20};
  }
  View::layout(font);
}

void FrameStrip::draw(Canvas& canvas) {
  if (graphHeight() > 0) drawGraph(canvas);
  drawStatus(canvas);
  if (barHeight() > 0) {
    // Pills are drawn with the origin moved to the bar's top, below the graph.
    canvas.push({0, graphHeight()});
    drawPills(canvas);
    canvas.pop();
  }
}

// A 1 px border along the strip's top edge.
void FrameStrip::drawOverlay(Canvas& canvas) { canvas.rect({0, 0}, {size.x, 1}, kBorderColor); }

void FrameStrip::drawGraph(Canvas& canvas) const {
  const float width = size.x;
  const float graph = graphHeight();
  canvas.rect({0, 0}, {width, graph}, kGraphBackground);
  // Only the background is drawn while the controls are hidden or the strip is at most 1 px wide.
  if (!metricSelector || metricSelector->hidden || !(width > 1)) return;
  const int m = metric();
  const vec4 color = kGraphMetricColors[static_cast<size_t>(m)];
  canvas.rect({0, kHeaderHeight}, {width, 1}, kGraphHeaderSeparator);
  const PlotRange& range = ranges[static_cast<size_t>(m)];
  if (!plotShown || !(range.hi > range.lo)) return;

  const Font& font = canvas.font();
  const PlotBox box = plotBox();
  const float n = static_cast<float>(samples.size());
  // Frame i is centred in the i-th of n equal columns, where n is the sample count.
  const auto frameX = [&](size_t i) { return width * (static_cast<float>(i) + 0.5f) / n; };

  // The curve: runs of counted, measured samples; a lone point is not drawn.
  std::vector<vec2> run;
  const auto flush = [&] {
    if (run.size() >= 2) canvas.lineStrip(run.data(), static_cast<int>(run.size()), color, 0, 0, 1);
    run.clear();
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    const FramePoint& sample = samples[i];
    if (!sample.measured || !metricCounts(sample, m)) {
      flush();
      continue;
    }
    run.push_back({frameX(i), valueY(m, metricValue(sample, m))});
  }
  flush();

  const float threshold = metricThreshold(thresholds, m);
  const int places = decimals(range, box.height);
  // A NaN threshold gets no line and no label.
  if (!std::isnan(threshold)) {
    const float y = valueY(m, threshold);
    const bool lit = draggingThreshold || (hovered && thresholdHovered(pointer));
    canvas.line({0, y}, {width, y}, lit ? kGraphThresholdLit : kGraphThreshold, 1);
    float labelY = y - font.lineHeight() - 2;
    // The label sits above the line unless it would reach into the header; then it goes below the
    // line.
    if (labelY < kPlotTop) labelY = y + 3;
    canvas.text({8, labelY}, kPlotMarkerLabel, formatFixed(threshold, places));
  }

  const float markerBottom = std::max(graph - 4, 33.0f);
  for (size_t i = 0; i < samples.size(); ++i) {
    const FramePoint& sample = samples[i];
    // Columns mark rejected frames, and unregistered frames that passed quality; the current
    // frame's column is drawn after them, on top.
    if (sample.qualityOk && sample.registered) continue;
    const vec4 marker = !sample.qualityOk ? kGraphRejectedColumn : kGraphUnregisteredColumn;
    canvas.line({frameX(i), kPlotTop}, {frameX(i), markerBottom}, marker, 1);
  }
  if (index >= 0 && static_cast<size_t>(index) < samples.size()) {
    const float x = frameX(static_cast<size_t>(index));
    canvas.line({x, kPlotTop}, {x, markerBottom}, kGraphCurrentColumn, 1);
  }

  // The top label shows the range end that plots higher: hi for stars and roundness, lo for FWHM
  // and background.
  const std::string top = formatFixed(grows(m) ? range.hi : range.lo, places);
  const std::string bottom = formatFixed(grows(m) ? range.lo : range.hi, places);
  const float half = font.lineHeight() / 2;
  canvas.text({std::max(width - font.textWidth(top) - 4, 0.0f), box.top - half}, kGraphAxisLabel, top);
  canvas.text({std::max(width - font.textWidth(bottom) - 4, 0.0f), box.top + box.height - half}, kGraphAxisLabel,
              bottom);
}

std::vector<FrameStrip::StatusText> FrameStrip::statusLine(const Font& font) const {
  std::vector<StatusText> line;
  if (count < 1 || index < 0) return line;
  float x = 4;
  // The status starts 30 px after the Auto button, else 30 px after the selector, else at 4.
  if (!autoButton->hidden) {
    x = autoButton->pos.x + autoButton->size.x + 30;
  } else if (!metricSelector->hidden) {
    x = metricSelector->pos.x + metricSelector->size.x + 30;
  }
  // No sample without a plot or for an index past the samples; the values then read "-".
  const FramePoint* sample =
      plotShown && static_cast<size_t>(index) < samples.size() ? &samples[static_cast<size_t>(index)] : nullptr;
  const std::vector<StatusColumn> columns = statusColumns(font);

  // The frame column: the number right-aligned in the room of the count's digits.
  const std::string digits = zeros(count);
  const std::string number = formatInt(index + 1);
  line.push_back({"frame", x, kQuietText});
  float valueX = x + font.textWidth("frame") + kLabelGap;
  // The number is right-aligned in the room of the count's digits: with 120 frames, the 5 of frame
  // 5 ends where "000" would end.
  line.push_back({number, valueX + font.textWidth(digits) - font.textWidth(number), kQuietText});
  line.push_back({"/" + formatInt(count), valueX + font.textWidth(digits), kQuietText});
  x = valueX + columns[0].valueWidth;

  if (sample && !sample->error.empty()) {
    x += kColumnGap;
    // Room up to the close button: a 4 px margin, the 20 px button and an 8 px gap.
    const float room = size.x - 4 - 20 - 8 - x;
    if (!(room > 0)) return line;
    // The reason is read whole: it wraps onto the lines below the header as far as the
    // bar, and only what passes the last of them is cut.
    std::vector<std::string> lines = wrapLines(font, sample->error, room);
    const float lineHeight = font.lineHeight();
    const float top = (kHeaderHeight - lineHeight) / 2;
    // Another line is shown only while it would still end within the graph band.
    size_t shown = 1;
    while (shown < lines.size() && top + static_cast<float>(shown + 1) * lineHeight <= graphHeight()) ++shown;
    if (shown < lines.size()) {
      std::string rest = lines[shown - 1];
      // What does not fit is joined onto the last shown line and cut there; the appended ellipsis
      // marks the cut even when the joined text would fit.
      for (size_t k = shown; k < lines.size(); ++k) rest += " " + lines[k];
      lines.resize(shown);
      lines.back() = fittedText(font, rest + "\u2026", room, Overflow::EllipsisEnd);
    }
    for (size_t k = 0; k < lines.size(); ++k) {
      std::string& text = lines[k];
      if (font.textWidth(text) > room) text = fittedText(font, text, room, Overflow::EllipsisEnd);
      // A first line too narrow for any text still shows an ellipsis when one fits.
      if (text.empty() && k == 0 && font.textWidth("\u2026") <= room) text = "\u2026";
      // The line number k places each wrapped line below the header row.
      if (!text.empty()) line.push_back({text, x, kErrorText, static_cast<int>(k)});
    }
    return line;
  }
  for (size_t c = 1; c < columns.size(); ++c) {
    const int m = static_cast<int>(c) - 1;
    x += kColumnGap;
    // A flagged metric colors both its label and its value.
    const vec4 color = sample && flagged(*sample, thresholds, m) ? kStatusFlaggedText : kQuietText;
    line.push_back({columns[c].label, x, color});
    valueX = x + font.textWidth(columns[c].label) + kLabelGap;
    const std::string value = statusValue(sample, m);
    // Values are right-aligned in their column, so the digits stay in place as the frames change.
    line.push_back({value, valueX + columns[c].valueWidth - font.textWidth(value), color});
    x = valueX + columns[c].valueWidth;
  }
  return line;
}

void FrameStrip::drawStatus(Canvas& canvas) const {
  const Font& font = canvas.font();
  const float lineHeight = font.lineHeight();
  const float top = (kHeaderHeight - lineHeight) / 2;
  const std::vector<StatusText> line = statusLine(font);
  // Lines below the header lie over the graph: on a backing of their own, so the curve
  // and the markers do not run through them.
  float left = 0, right = 0;
  int lines = 0;
  for (const StatusText& item : line) {
    // Only items below the header row widen the backing.
    if (item.line == 0) continue;
    left = lines ? std::min(left, item.x) : item.x;
    right = std::max(right, item.x + font.textWidth(item.text));
    lines = std::max(lines, item.line);
  }
  if (lines > 0) {
    const float backTop = top + lineHeight;
    // The backing reaches 6 px past the text on each side and covers every line below the header.
    canvas.rect({left - 6, backTop}, {right - left + 12, static_cast<float>(lines) * lineHeight + 4}, kGraphBackground,
                3);
  }
  for (const StatusText& item : line) {
    canvas.text({item.x, top + static_cast<float>(item.line) * lineHeight}, item.color, item.text);
  }
}

void FrameStrip::drawPills(Canvas& canvas) const {
  const float width = size.x;
  canvas.rect({0, 0}, {width, kBarHeight}, kFrameBarBackground);
  if (count <= 0 || !(width > 0)) return;
  const auto cellColor = [&](int i) {
    return static_cast<size_t>(i) < colors.size() ? colors[static_cast<size_t>(i)] : kFramePlainColor;
  };
  // Cell edges come from one floored formula, so neighbouring cells share an edge and together
  // they span the width. Example: 300 px and 7 frames make cell 0 run from 0 to 42.
  const auto bounds = [&](int i) {
    return vec2{std::floor(width * static_cast<float>(i) / static_cast<float>(count)),
                std::floor(width * static_cast<float>(i + 1) / static_cast<float>(count))};
  };
  const auto pill = [&](int i) {
    const vec2 cell = bounds(i);
    const float w = std::max(cell.y - cell.x - 4, 1.0f);
    // Pills are inset 2 px on each side and 9 px tall, with a radius of at most 3 and at most half
    // their width or height.
    canvas.rect({cell.x + 2, 2}, {w, 9}, cellColor(i), std::min(std::min(w, 9.0f) / 2, 3.0f));
  };
  for (int i = 0; i < count; ++i) pill(i);
  // The current frame gets a ring: a full-height rounded rect in the ring color, the bar color 1
  // px inside it, then its pill again on top.
  if (index < 0 || index >= count) return;
  const vec2 cell = bounds(index);
  const float w = std::max(cell.y - cell.x, 1.0f);
  const float r = std::min(std::min(w, kBarHeight) / 2, 4.0f);
  canvas.rect({cell.x, 0}, {w, kBarHeight}, kFrameCurrentRing, r);
  canvas.rect({cell.x + 1, 1}, {std::max(w - 2, 1.0f), 11}, kFrameBarBackground, std::max(r - 1, 0.0f));
  pill(index);
}

void FrameStrip::press() {
  dragged = false;
  draggingThreshold = false;
  const float graph = graphHeight();
  // A press in the header belongs to neither band, so neither a drag nor a click from it scrubs.
  pressInGraph = pointer.y >= kHeaderHeight && pointer.y < graph;
  pressInBar = pointer.y >= graph && pointer.y < graph + barHeight();
  // pressPoint then follows the drag by summed deltas, not by the pointer.
  pressPoint = pointer;
  // Grabbing the threshold is tried only in the graph band.
  if (pressInGraph && thresholdHovered(pointer)) draggingThreshold = true;
}

void FrameStrip::drag(vec2 delta) {
  if (draggingThreshold) {
    pressPoint.y += delta.y;
    setThresholdFromY(pressPoint.y);
  } else if (pressInGraph || pressInBar) {
    // Marks the gesture as a drag so that the click that follows does not scrub again.
    dragged = true;
    pressPoint.x += delta.x;
    scrub(pressPoint.x);
  }
}

void FrameStrip::click() {
  // A click after any drag, or outside both bands, does nothing.
  if (dragged || draggingThreshold || !(pressInGraph || pressInBar)) return;
  scrub(pointer.x);
}

void FrameStrip::release() {
  const bool thresholdDrag = draggingThreshold;
  dragged = false;
  pressInGraph = false;
  pressInBar = false;
  // The flags are cleared before the hook runs, so the strip shows no drag under way when the
  // owner saves.
  draggingThreshold = false;
  if (thresholdDrag) callHook(onThresholdDone);
}

CursorStyle FrameStrip::cursorStyle() const {
  // The resize cursor over the threshold is offered only when a graph band is shown.
  return draggingThreshold || (graphHeight() > 0 && thresholdHovered(pointer)) ? CursorStyle::sizeNS : CursorStyle::arrow;
}

}  // namespace kelvo::ui
