#pragma once
// ui::Icons: the interface's named icons packed into one RGBA atlas, which the canvas
// uploads and draws from; widgets look icons up by exact name. Each icon is a PNG
// resource of its name, or of its name with "@2x" appended at double resolution (then
// preferred), drawn at its size in points so that a double-resolution icon lands one
// pixel per device pixel.
//
// The atlas is one row: icons left to right in `kIconNames` order, each followed by an
// empty column, top-aligned, the rest transparent. One process-wide table, built on the
// user-interface thread and read there.
#include <array>
#include <string>
#include <vector>

#include "common/pngDecode.h"
#include "common/vecmath.h"

namespace kelvo::ui {

// An icon's normalised atlas rectangle and its size in points.
struct Icon {
  vec2 uv0;
  vec2 uv1;
  vec2 size;
};

inline constexpr std::array<const char*, 16> kIconNames = {
    "App", "Close", "Minimize", "Maximize", "New",   "Load",  "Save",   "SizeFull",
    "On",  "Off",   "DownArrow_2", "UpArrow_2", "FlipH", "FlipV", "Folder", "Settings"};

// A decoded icon image and the resolution it was drawn at (pixels per point).
struct IconImage {
  std::string name;
  PngImage image;
  int scale = 1;
};

class Icons {
public:
  struct Entry {
    std::string name;
    Icon icon;
  };

  // The process-wide table: empty until the canvas builds the atlas.
  static Icons& instance();

  // Loads the sixteen icon resources and packs them (see pack). Throws the resource
  // loader's and the PNG decoder's failures and "icon must be 8-bit".
  void build(std::vector<unsigned char>& pixels, int& width, int& height);
  // Packs the images in order into RGBA pixels of width x height (grey and grey with
  // alpha become RGB, a missing alpha is opaque) and replaces the entries. An icon's
  // size in points is its pixel size divided by its scale. Throws error_t "icon must
  // be 8-bit" (or "invalid icon image" for pixels that do not match their size)
  // before anything changes.
  void pack(const std::vector<IconImage>& images, std::vector<unsigned char>& pixels, int& width,
            int& height);

  // The icon of exactly that name; null for a null or unknown name or before a build.
  const Icon* get(const char* name) const;
  const std::vector<Entry>& entries() const { return entries_; }

private:
  std::vector<Entry> entries_;
};

}  // namespace kelvo::ui
