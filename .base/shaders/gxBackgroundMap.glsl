// Shared by the GraXpert background passes: the small background map sampled at a
// pixel of the full image. Map sample (i, j) stands for the centre of its box of the
// image, so the map is read bilinearly between box centres and held at its edges.

bool gxFinite(vec3 c) { return !any(isnan(c)) && !any(isinf(c)); }

vec3 gxSampleMap(ivec2 p, ivec2 imageSize, ivec2 mapSize) {
  vec2 at = (vec2(p) + 0.5) * vec2(mapSize) / vec2(imageSize) - 0.5;
  at = clamp(at, vec2(0.0), vec2(mapSize - 1));
  ivec2 a = ivec2(floor(at));
  ivec2 b = min(a + 1, mapSize - 1);
  vec2 f = at - vec2(a);
  vec3 top = mix(imageLoad(u_map, a).rgb, imageLoad(u_map, ivec2(b.x, a.y)).rgb, f.x);
  vec3 bottom = mix(imageLoad(u_map, ivec2(a.x, b.y)).rgb, imageLoad(u_map, b).rgb, f.x);
  return mix(top, bottom, f.y);
}
