/*
 * Builds the vector designs of the icons and cursors: each design is a name, a size (16 for icons,
 * 32 for cursors) and layers that pair a shape with a colour. Shapes come from segments, polygons,
 * outlines, discs and rounded boxes combined by unite, subtract and grow. iconDesigns asks
 * iconLayers for each name in ui::kIconNames, and iconLayers throws for a name it has no branch
 * for. Coordinates run with y growing downward, so smaller y is higher.
 */
#include "designs.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "ui/icons.h"

namespace kelvo::resources {
namespace {

// Colours are RGBA with components from 0 to 1.
constexpr Color kInk{0.86f, 0.87f, 0.89f, 1};
constexpr Color kMuted{0.55f, 0.56f, 0.59f, 1};
constexpr Color kAccent{0.30f, 0.62f, 0.95f, 1};
constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kBlack{0, 0, 0, 1};
constexpr float kStroke = 1.5f;

// Positive angles turn x toward y; with y pointing down this is clockwise on screen, so (1, 0)
// turned a quarter becomes (0, 1), straight down.
vec2 rotate(vec2 v, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// Down puts the tip at y 10.5 below arms at 5.5, a V; up swaps them for a caret.
Shape chevron(bool down) {
  const float tip = down ? 10.5f : 5.5f;
  const float arms = down ? 5.5f : 10.5f;
  return unite({segment({4, arms}, {8, tip}, kStroke), segment({8, tip}, {12, arms}, kStroke)});
}

// A filled triangle pointing along `direction` with its tip at `tip`.
Shape arrowHead(vec2 tip, vec2 direction, float length, float halfWidth) {
  // direction must be unit length, or length and halfWidth scale with it. For tip (8, 11),
  // direction (0, 1), length 4.5 and halfWidth 3.5: back is (8, 6.5), side (-3.5, 0), giving the
  // triangle (8, 11), (4.5, 6.5), (11.5, 6.5).
  const vec2 back = tip - direction * length;
  const vec2 side{-direction.y * halfWidth, direction.x * halfWidth};
  return polygon({tip, back + side, back - side});
}

// Two mirrored triangles either side of a dashed axis: a flip, across x = 8
// (horizontal) or turned a quarter for vertical.
std::vector<Layer> flip(bool vertical) {
  // Swapping x and y mirrors across the diagonal, turning the axis x = 8 into y = 8.
  auto place = [vertical](vec2 p) { return vertical ? vec2{p.y, p.x} : p; };
  std::vector<Shape> axis;
  // Dashes start at y 1.5, 5, 8.5 and 12, each 1.5 long; the next start, 15.5, ends the loop.
  for (float y = 1.5f; y < 15; y += 3.5f) axis.push_back(segment(place({8, y}), place({8, y + 1.5f}), 1.2f));
  // The filled left triangle and the outlined right one mirror each other across x = 8, e.g. 6.5
  // against 9.5 and 1.5 against 14.5.
  return {{polygon({place({6.5f, 3}), place({6.5f, 13}), place({1.5f, 13})}), kInk},
          {outline({place({9.5f, 3}), place({9.5f, 13}), place({14.5f, 13})}, 1.2f), kInk},
          {unite(std::move(axis)), kMuted}};
}

std::vector<Layer> toggle(bool on) {
  const Shape track = roundedBox({1, 4.5f}, {14, 7}, 3.5f);
  if (on) return {{track, kAccent}, {disc({11.5f, 8}, 2.5f), kWhite}};
  // Off subtracts a box inset by 1.2 on every side of the track, leaving a 1.2-wide muted ring,
  // with the knob at the left instead of the right.
  return {{subtract(track, roundedBox({2.2f, 5.7f}, {11.6f, 4.6f}, 2.3f)), kMuted}, {disc({4.5f, 8}, 2.5f), kMuted}};
}

std::vector<Layer> gear() {
  std::vector<Shape> teeth;
  // Eight teeth at 45 degree steps, each a 2.4-wide segment from radius 4.5 to 6.6 about (8, 8).
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 4;
    teeth.push_back(segment(vec2{8, 8} + rotate({4.5f, 0}, angle), vec2{8, 8} + rotate({6.6f, 0}, angle), 2.4f));
  }
  teeth.push_back(disc({8, 8}, 5.2f));
  // The teeth are united with the body disc first, then the centre hole of radius 2.2 is cut
  // through both.
  return {{subtract(unite(std::move(teeth)), disc({8, 8}, 2.2f)), kInk}};
}

// A four-pointed star with a small companion: the application's mark.
std::vector<Layer> appMark() {
  std::vector<vec2> star;
  for (int i = 0; i < 8; ++i) {
    // Even points reach radius 7, odd ones only 1.8; starting straight up and stepping 45 degrees,
    // this gives four long points up, right, down and left with narrow waists between.
    const float radius = i % 2 == 0 ? 7.0f : 1.8f;
    star.push_back(vec2{7, 9} + rotate({0, -radius}, static_cast<float>(i) * std::numbers::pi_v<float> / 4));
  }
  return {{polygon(std::move(star)), {1.0f, 0.93f, 0.75f, 1}}, {disc({13, 3}, 1.6f), kAccent}};
}

// Every branch draws in a 16-unit box; a name without a branch throws, which makes iconDesigns
// fail.
std::vector<Layer> iconLayers(const std::string& name) {
  if (name == "App") return appMark();
  if (name == "Close") return {{unite({segment({4, 4}, {12, 12}, kStroke), segment({12, 4}, {4, 12}, kStroke)}), kInk}};
  if (name == "Minimize") return {{segment({4, 11.5f}, {12, 11.5f}, kStroke), kInk}};
  if (name == "Maximize") return {{outline({{4, 4}, {12, 4}, {12, 12}, {4, 12}}, kStroke), kInk}};
  if (name == "New") {
    return {{outline({{3.5f, 1.5f}, {9.5f, 1.5f}, {12.5f, 4.5f}, {12.5f, 14.5f}, {3.5f, 14.5f}}, 1.2f), kInk},
            {unite({segment({9.5f, 1.5f}, {9.5f, 4.5f}, 1.2f), segment({9.5f, 4.5f}, {12.5f, 4.5f}, 1.2f)}), kInk},
            {unite({segment({8, 7.5f}, {8, 12.5f}, 1.4f), segment({5.5f, 10}, {10.5f, 10}, 1.4f)}), kAccent}};
  }
  if (name == "Load") {
    // An open tray of three strokes, with an accent arrow whose head has its back at y 6.5 over
    // the shaft ending at 7 and its tip at 11, pointing down into the tray.
    return {{unite({segment({2.5f, 10}, {2.5f, 13.5f}, kStroke), segment({2.5f, 13.5f}, {13.5f, 13.5f}, kStroke),
                    segment({13.5f, 13.5f}, {13.5f, 10}, kStroke)}),
             kInk},
            {unite({segment({8, 1.5f}, {8, 7}, kStroke), arrowHead({8, 11}, {0, 1}, 4.5f, 3.5f)}), kAccent}};
  }
  if (name == "Save") {
    // A frame from the outer box minus an inner box inset by 1.2, plus a tab at the top and an
    // accent label at the bottom.
    return {{subtract(roundedBox({2, 2}, {12, 12}, 1.5f), roundedBox({3.2f, 3.2f}, {9.6f, 9.6f}, 0.6f)), kInk},
            {roundedBox({4.5f, 2}, {7, 4}, 0.5f), kInk},
            {roundedBox({4.5f, 9}, {7, 4.5f}, 0.5f), kAccent}};
  }
  if (name == "SizeFull") {
    // An L-shaped corner from `at` along dx and dy; the four calls aim both arms of each corner
    // inward.
    auto corner = [](vec2 at, vec2 dx, vec2 dy) {
      return unite({segment(at, at + dx, kStroke), segment(at, at + dy, kStroke)});
    };
    return {{unite({corner({2.5f, 2.5f}, {4, 0}, {0, 4}), corner({13.5f, 2.5f}, {-4, 0}, {0, 4}),
                    corner({2.5f, 13.5f}, {4, 0}, {0, -4}), corner({13.5f, 13.5f}, {-4, 0}, {0, -4})}),
             kInk}};
  }
  if (name == "On") return toggle(true);
  if (name == "Off") return toggle(false);
  if (name == "DownArrow_2") return {{chevron(true), kInk}};
  if (name == "UpArrow_2") return {{chevron(false), kInk}};
  if (name == "FlipH") return flip(false);
  if (name == "FlipV") return flip(true);
  if (name == "Folder") {
    return {{polygon({{1.5f, 3}, {6, 3}, {7.5f, 4.5f}, {14.5f, 4.5f}, {14.5f, 13.5f}, {1.5f, 13.5f}}), kInk},
            {polygon({{1.5f, 6.5f}, {14.5f, 6.5f}, {14.5f, 7.5f}, {1.5f, 7.5f}}), kMuted}};
  }
  if (name == "Settings") return gear();
  throw std::runtime_error("no design for icon " + name);
}

// A white double-headed arrow with a black rim through `centre` along `direction`.
std::vector<Shape> doubleArrow(vec2 centre, vec2 direction, float halfLength, float head = 6) {
  // a and b are the two tips; the shaft stops 4 short of each, which is inside heads of length 4.5
  // or 6.
  const vec2 a = centre - direction * halfLength;
  const vec2 b = centre + direction * halfLength;
  // Heads are 0.8 as wide on each side as they are long: head 6 gives a half-width of 4.8.
  const float halfWidth = head * 0.8f;
  return {segment(a + direction * 4, b - direction * 4, 2.5f), arrowHead(a, direction * -1.0f, head, halfWidth),
          arrowHead(b, direction, head, halfWidth)};
}

Design cursor(const char* name, std::vector<Shape> parts) {
  // Uniting the parts first gives one outline for overlapping arrows; the body grown by 1.5 is
  // drawn black beneath the white body, leaving a 1.5 rim.
  Shape body = unite(std::move(parts));
  Design design{name, 32, {}};
  design.layers.push_back({grow(body, 1.5f), kBlack});
  design.layers.push_back({std::move(body), kWhite});
  return design;
}

}  // namespace

std::vector<Design> iconDesigns() {
  std::vector<Design> designs;
  for (const char* name : ui::kIconNames) designs.push_back({name, 16, iconLayers(name)});
  return designs;
}

std::vector<Design> cursorDesigns() {
  // About 0.7071, which makes both diagonal directions unit length as arrowHead needs.
  const float diagonal = std::numbers::sqrt2_v<float> / 2;
  // Smaller heads keep the four arms of the move cursor apart.
  std::vector<Shape> all = doubleArrow({15, 15}, {1, 0}, 12, 4.5f);
  // A vertical double arrow through the same centre as the horizontal one forms the four-armed
  // cross.
  for (Shape& part : doubleArrow({15, 15}, {0, 1}, 12, 4.5f)) all.push_back(std::move(part));
  std::vector<Shape> slider = doubleArrow({16, 16}, {1, 0}, 11);
  // The slider cursor adds a vertical bar at x 16, from y 9 to 23, across its horizontal arrow.
  slider.push_back(segment({16, 9}, {16, 23}, 2.5f));
  return {cursor("CursorSizeWE", doubleArrow({16, 16}, {1, 0}, 11)),
          cursor("CursorSizeNWSE", doubleArrow({16, 16}, {diagonal, diagonal}, 10)),
          cursor("CursorSizeNS", doubleArrow({16, 15}, {0, 1}, 11)),
          cursor("CursorSizeAll", std::move(all)),
          cursor("CursorSizeNESW", doubleArrow({16, 16}, {-diagonal, diagonal}, 10)),
          cursor("CursorSliderMove", std::move(slider))};
}

}  // namespace kelvo::resources
