#pragma once
// Aperture photometry of detected stars on the GPU: the "measurePhotometry" pass, one
// work group per star, dispatched in timed chunks of stars, writes one 20-word item
// per star that is copied into the star's photometry fields. The GPU thread that owns
// the shader and the chunk state calls it; the buffers live for one measurement.
#include <cstdint>
#include <vector>

#include "astrometry/star.h"

namespace kelvo {

class GpuContext;
class Image;
class Shader;
struct GpuChunkState;

// Bytes per star of the pass's buffers.
inline constexpr uint64_t kPhotometryPositionBytes = 8;
inline constexpr uint64_t kPhotometryItemBytes = 80;
inline constexpr uint64_t kPhotometryScratchBytes = 1152;

// One output item into the star: words 0-2 the fluxes, 4-6, 8-10, 12-15 and 16 the
// further values in field order, 17 the status (capped at 4), 18 valid, 19 saturated.
void readPhotometryItem(const uint32_t* words, Star& star);

// The star as not measured: every photometry value 0, status 4, both flags false.
void clearPhotometry(Star& star);

// Measures every star of `stars` in the RGBA image with `shader` ("measurePhotometry").
// False without stars or image, or when the output buffer is not host-mapped (every
// star then cleared); the GPU's failures throw.
bool measureStarPhotometry(GpuContext& context, Shader& shader, GpuChunkState& chunks, Image& image,
                           std::vector<Star>& stars);

}  // namespace kelvo
