/*
 * Reads a frame drawn offscreen back as BGRA bytes, and gives byte-level color helpers for the
 * expected values that tests compare against.
 */
#include "offscreenFrame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fileIO/pngFile.h"
#include "gpu/offscreenTarget.h"

namespace kelvo::test {

Rgba FramePixels::at(int x, int y) const {
  // Rows are width pixels of four bytes each; x and y must lie inside the frame.
  const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
  return {p[2], p[1], p[0], p[3]};
}

void FramePixels::writePng(const std::string& path) const {
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2], rgba[i + 1] = bgra[i + 1], rgba[i + 2] = bgra[i], rgba[i + 3] = bgra[i + 3];
  }
  writePNG(path, static_cast<int>(width), static_cast<int>(height), 4, 8, rgba.data(), nullptr, 0, nullptr, nullptr);
}

FramePixels drawOffscreen(GpuContext& context, uint32_t width, uint32_t height, const RecordFrame& record) {
  OffscreenTarget target(context, width, height);
  // A capture-less lambda converts to the plain DrawFn pointer, and the RecordFrame travels
  // through the void* user argument.
  const GpuContext::DrawFn call = [](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t frameSlot, void* user) {
    (*static_cast<const RecordFrame*>(user))(cb, w, h, frameSlot);
  };
  // An empty record passes no callback, so only the clear color is drawn.
  const uint32_t slot = target.draw(record ? call : nullptr, const_cast<RecordFrame*>(&record));
  FramePixels frame;
  frame.width = width;
  frame.height = height;
  frame.slot = slot;
  // Copied out before the target is destroyed on return.
  frame.bgra.assign(target.pixels(), target.pixels() + size_t{width} * height * 4);
  return frame;
}

Rgba toBytes(float r, float g, float b, float a) {
  // Rounded to the nearest byte: 0.5 gives lround(127.5) = 128.
  auto byte = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
  return {byte(r), byte(g), byte(b), byte(a)};
}

Rgba toBytes(vec4 color) { return toBytes(color.x, color.y, color.z, color.w); }

Rgba blend(vec4 color, float alpha, Rgba under) { return blend(color.x, color.y, color.z, alpha, under); }

Rgba blend(float r, float g, float b, float a, Rgba under) {
  auto mix = [a](float over, int below) {
    // For example, over 1.0 at a 0.5 onto 0 gives lround(127.5) = 128; the result's alpha is
    // always 255.
    return static_cast<int>(std::lround(over * 255.0f * a + static_cast<float>(below) * (1 - a)));
  };
  return {mix(r, under.r), mix(g, under.g), mix(b, under.b), 255};
}

Rgba clearColor() {
  return toBytes(kFrameClearColor.float32[0], kFrameClearColor.float32[1], kFrameClearColor.float32[2]);
}

bool near(Rgba actual, Rgba expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

std::string describe(Rgba c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

}  // namespace kelvo::test
