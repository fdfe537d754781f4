// kelvo-resources: generates the interface's images at build time. Usage:
//   kelvo-resources FONT.ttf OUTPUT_DIR
// writes the font atlas "FontPng2" and glyph table "FontFnt2" rendered from FONT, and
// every icon and cursor, each as NAME (one pixel per point) and NAME@2x (two).
// Exits 1 with one "[resources]" line on standard error when anything fails.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/uniqueFile.h"
#include "designs.h"
#include "fileIO/pngFile.h"
#include "fontAtlas.h"
#include "shapeRaster.h"
#include "ui/pixelScale.h"

namespace kelvo::resources {
namespace {

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  UniqueFile file(std::fopen(path.c_str(), "wbe"));
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  if (file) ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) throw std::runtime_error("failed to write '" + path.string() + "'");
}

void writeDesign(const std::filesystem::path& dir, const Design& design) {
  for (int scale : {1, static_cast<int>(ui::kDevicePixelsPerPoint)}) {
    Raster raster(static_cast<int>(design.units) * scale, design.units);
    for (const Layer& layer : design.layers) raster.fill(layer.shape, layer.color);
    const std::string name = scale == 1 ? design.name : design.name + "@2x";
    writePNG((dir / name).string(), raster.pixels(), raster.pixels(), 4, 8, raster.rgba().data(), nullptr, 0,
             nullptr, nullptr);
  }
}

void generate(const std::string& fontPath, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("cannot create folder '" + dir.string() + "'");
  const FontAtlas atlas = renderFontAtlas(fontPath);
  writePNG((dir / "FontPng2").string(), atlas.width, atlas.height, 1, 8, atlas.grey.data(), nullptr, 0, nullptr,
           nullptr);
  writeBytes(dir / "FontFnt2", ui::encodeGlyphTable(atlas.table));
  for (const Design& design : iconDesigns()) writeDesign(dir, design);
  for (const Design& design : cursorDesigns()) writeDesign(dir, design);
}

}  // namespace
}  // namespace kelvo::resources

int main(int argc, char** argv) {
  kelvo::log_file::global().open(nullptr, 1, true, false);  // errors only
  if (argc != 3) {
    std::fprintf(stderr, "[resources] usage: %s FONT.ttf OUTPUT_DIR\n", argc > 0 ? argv[0] : "kelvo-resources");
    return 2;
  }
  try {
    kelvo::resources::generate(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[resources] %s\n", e.what());
    return 1;
  }
  return 0;
}
