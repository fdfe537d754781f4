#version 450
// Demosaics again the tiles of the "rcdDebayer" result that are not finite somewhere: a
// site without data (NaN or infinite: a calibration hole, a dead photosite) took every
// result its stencils reach with it, some 200 pixels. Here each such site is first
// filled from its own color's nearest photosites and the stages run over the filled
// mosaic, so a site without data costs only its own pixel, and a block of them no
// pixel around it. A pixel whose own site has no data has none (NaN in every channel),
// nor has one whose stencils reach sites that filling cannot (a lone pixel with data
// inside a masked region). Pixels whose result was finite keep it. One work group for
// each tile "rcdHoleTiles" listed.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(set = 0, binding = 1, rgba32f) uniform image2D u_result;
layout(set = 0, binding = 2) uniform Params {
  int phaseX;  // column of the red photosite in the 2 x 2 cell
  int phaseY;  // row of the red photosite
};
// The tiles "rcdHoleTiles" listed, one work group each (after the group counts).
layout(std430, set = 0, binding = 3) readonly buffer HoleTiles {
  uint groupsX;
  uint groupsY;
  uint groupsZ;
  uint tiles[];
} u_holeTiles;

float cfa(int x, int y);

#include "rcdStages.glsl"

// The filled mosaic over the tile and the stages' reach.
const int kFilledN = kGroup + 2 * kMosaicR;
// How far a site inside a block without data looks for its color: from any site the
// stages read for a pixel with data, that pixel's neighbours of each color lie within
// it, so every pixel with data whose neighbourhood has each color gets a result.
const int kFillReach = kMosaicR + 2;
shared float sFilled[kFilledN * kFilledN];

// cfa takes positions relative to the tile's top-left pixel, as in "rcdDebayer"; the
// functions below take the image's.
ivec2 gOrigin;
vec2 gPeriod;
vec2 gInvPeriod;

float cfa(int x, int y) { return sFilled[(y + kMosaicR) * kFilledN + x + kMosaicR]; }

// The image pixel a pixel position stands for, mirrored about the first and last pixel
// as "rcdDebayer" reads the mosaic.
ivec2 mirrored(ivec2 p) {
  vec2 f = vec2(p);
  f -= gPeriod * floor(f * gInvPeriod);
  return ivec2(min(f, gPeriod - f));
}

float rawAt(ivec2 p) { return imageLoad(u_raw, mirrored(p)).r; }

bool finiteColor(vec3 c) { return finiteValue(c.r) && finiteValue(c.g) && finiteValue(c.b); }

// 0 red, 1 green, 2 blue.
int siteColor(int x, int y) { return isGreen(x, y) ? 1 : (isRed(x) ? 0 : 2); }

// The i-th of the four lines through a site on which its color's nearest photosites
// lie on either side: diagonal and two apart for green, two apart for red and blue.
ivec2 fillStep(int i, bool greenSite) {
  if (greenSite) return i == 0 ? ivec2(1, 1) : i == 1 ? ivec2(1, -1) : i == 2 ? ivec2(2, 0) : ivec2(0, 2);
  return i == 0 ? ivec2(2, 0) : i == 1 ? ivec2(0, 2) : i == 2 ? ivec2(2, 2) : ivec2(2, -2);
}

// A site's value. One without data takes the mean of its lines' pairs of finite
// neighbours, each weighted by how alike its two values are (across an edge or a star
// they differ, along it they agree); else the mean of its single finite line
// neighbours; else, inside a block of such sites, the mean of its color's finite sites
// on the nearest square ring around it that has any, out to kFillReach; else NaN.
float filledSite(ivec2 site) {
  float v = rawAt(site);
  if (finiteValue(v)) return v;
  bool greenSite = isGreen(site.x, site.y);
  float pairs = 0.0, pairWeight = 0.0, singles = 0.0, singleCount = 0.0;
  for (int i = 0; i < 4; ++i) {
    ivec2 d = fillStep(i, greenSite);
    float a = rawAt(site - d), b = rawAt(site + d);
    bool hasA = finiteValue(a), hasB = finiteValue(b);
    if (hasA && hasB) {
      float w = 1.0 / (kEps + abs(a - b));
      pairs += w * 0.5 * (a + b);
      pairWeight += w;
    }
    singles += (hasA ? a : 0.0) + (hasB ? b : 0.0);
    singleCount += (hasA ? 1.0 : 0.0) + (hasB ? 1.0 : 0.0);
  }
  if (pairWeight > 0.0) return pairs / pairWeight;
  if (singleCount > 0.0) return singles / singleCount;
  int color = siteColor(site.x, site.y);
  for (int r = 2; r <= kFillReach; ++r) {
    float sum = 0.0, count = 0.0;
    // The ring's four sides, each from a corner up to the next.
    for (int i = -r; i < r; ++i) {
      for (int side = 0; side < 4; ++side) {
        ivec2 q = side == 0 ? ivec2(i, -r) : side == 1 ? ivec2(r, i) : side == 2 ? ivec2(-i, r) : ivec2(-r, -i);
        if (siteColor(site.x + q.x, site.y + q.y) != color) continue;
        float u = rawAt(site + q);
        if (!finiteValue(u)) continue;
        sum += u;
        count += 1.0;
      }
    }
    if (count > 0.0) return sum / count;
  }
  return nanValue();
}

void main() {
  const ivec2 size = imageSize(u_raw);
  const int tilesX = (size.x + kGroup - 1) / kGroup;
  const int tile = int(u_holeTiles.tiles[gl_WorkGroupID.x]);
  gOrigin = ivec2(tile % tilesX, tile / tilesX) * kGroup;
  gPeriod = vec2(max(2 * (size - 1), ivec2(1)));
  gInvPeriod = 1.0 / gPeriod;
  // A position past the edge takes the filled value of the site it mirrors.
  for (int k = int(gl_LocalInvocationIndex); k < kFilledN * kFilledN; k += kGroup * kGroup) {
    sFilled[k] = filledSite(mirrored(gOrigin + ivec2(k % kFilledN, k / kFilledN) - kMosaicR));
  }
  barrier();
  const vec3 rgb = demosaicTile();
  const ivec2 pixel = gOrigin + ivec2(gl_LocalInvocationID.xy);
  if (pixel.x >= size.x || pixel.y >= size.y || finiteColor(imageLoad(u_result, pixel).rgb)) return;
  // Only a pixel with data of its own is given a result.
  const bool data = finiteValue(rawAt(pixel)) && finiteColor(rgb);
  imageStore(u_result, pixel, vec4(data ? rgb : vec3(nanValue()), 1.0));
}
