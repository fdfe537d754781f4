/*
 * Measures aperture photometry for detected stars on the GPU. Star positions go into one
 * host-visible buffer and a zeroed item buffer and scratch buffer are made beside it. The
 * "measurePhotometry" pass is dispatched as one group per star in column chunks. Each star's
 * 20-word item is then decoded into that star's fields. Stars that could not be measured are
 * filled from a fixed all-zero record whose status is 4.
 */
#include "nodes/colorCalibration/starPhotometry.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuChunks.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {

namespace {

// Status for a star that was not measured, and the ceiling applied to any status word read back
// from the GPU.
constexpr uint32_t kNotMeasured = 4;

// Reads the 32 bits of a word as a float, since the item buffer is mapped as words.
float wordFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Storage buffer in host-visible, coherent memory, so the CPU writes positions and reads items
// through the mapping without explicit flushes.
GpuBuffer hostBuffer(GpuContext& context, uint64_t bytes) {
  return createGpuBuffer(context, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

}  // namespace

// Words 3, 7 and 11 are never read; each group of three sits in a four-word slot.
void readPhotometryItem(const uint32_t* words, Star& star) {
  for (int c = 0; c < 3; ++c) {
    star.apertureFlux[c] = wordFloat(words[c]);
    star.channelPhotometry[0][c] = wordFloat(words[4 + c]);
    star.channelPhotometry[1][c] = wordFloat(words[8 + c]);
  }
  for (int i = 0; i < 4; ++i) star.photometry[i] = wordFloat(words[12 + i]);
  star.photometryExtra = wordFloat(words[16]);
  star.photometryStatus = static_cast<uint8_t>(std::min(words[17], kNotMeasured));
  star.photometryValid = words[18] != 0;
  star.saturated = words[19] != 0;
}

void clearPhotometry(Star& star) {
  // Goes through readPhotometryItem so that clearing and decoding always set the same fields.
  const uint32_t notMeasured[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNotMeasured, 0, 0};
  readPhotometryItem(notMeasured, star);
}

bool measureStarPhotometry(GpuContext& context, Shader& shader, GpuChunkState& chunks, Image& image,
                           std::vector<Star>& stars) {
  // Zero stars would create zero-byte buffers and dispatch zero groups.
  if (stars.empty() || image.width() <= 0 || image.height() <= 0) return false;
  const uint64_t count = stars.size();
  GpuBuffer positions = hostBuffer(context, count * kPhotometryPositionBytes);
  GpuBuffer items = hostBuffer(context, count * kPhotometryItemBytes);
  GpuBuffer scratch = hostBuffer(context, count * kPhotometryScratchBytes);
  auto* xy = static_cast<float*>(positions.mapped());
  auto* words = static_cast<uint32_t*>(items.mapped());
  if (!xy || !words || !scratch.mapped()) {
    log_file::global().error("[photometry] measurePhotometry: output buffer not mapped");
    for (Star& star : stars) clearPhotometry(star);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    xy[2 * i] = stars[i].x;
    xy[2 * i + 1] = stars[i].y;
  }
  // Zeroed so that any item the pass leaves unwritten decodes with status 0 and both flags false.
  std::memset(words, 0, count * kPhotometryItemBytes);
  std::memset(scratch.mapped(), 0, count * kPhotometryScratchBytes);

  ComputeDispatch(context, shader)
      .read("u_image", image)
      .read("u_inPos", positions)
      .write("u_outItems", items)
      .readWrite("u_scratch", scratch)
      .uniform("w", image.width())
      .uniform("h", image.height())
      .uniform("nStars", static_cast<int>(count))
      .groups(static_cast<uint32_t>(count))
      .chunkColumns()
      .submitChunks(chunks, nullptr, nullptr, nullptr, "measurePhotometry");

  // The item stride is 80 / 4 = 20 words, so star i starts at word 20 * i.
  for (uint64_t i = 0; i < count; ++i) readPhotometryItem(words + i * (kPhotometryItemBytes / 4), stars[i]);
  return true;
}

}  // namespace kelvo
