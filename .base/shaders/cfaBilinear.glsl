// Red, green and blue of a Bayer mosaic at one pixel, each interpolated bilinearly
// from its own photosites in the 3 x 3 neighbourhood; the red photosite sits at
// (phaseX, phaseY) of every 2 x 2 cell. Edges mirror without repeating the edge
// pixel, which keeps the color of every mirrored photosite. The including shader
// defines `float cfaSample(ivec2 q)`, the mosaic value at q (finite), first.

int cfaMirror(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return clamp(i, 0, n - 1);
}

// 0 red, 1 green, 2 blue.
int cfaColorAt(ivec2 q, int phaseX, int phaseY) {
  int cx = (q.x - phaseX) & 1;
  int cy = (q.y - phaseY) & 1;
  return cx == cy ? 2 * cx : 1;
}

vec3 cfaBilinear(ivec2 p, ivec2 size, int phaseX, int phaseY) {
  vec3 sum = vec3(0.0);
  vec3 weight = vec3(0.0);
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      ivec2 q = ivec2(cfaMirror(p.x + i, size.x), cfaMirror(p.y + j, size.y));
      int c = cfaColorAt(q, phaseX, phaseY);
      // Red and blue: the tent [1 2 1] in both directions. Green, on its quincunx
      // grid: the pixel itself or its four direct neighbours.
      float w = c == 1 ? (i == 0 && j == 0 ? 4.0 : (i == 0 || j == 0 ? 1.0 : 0.0))
                       : float((2 - abs(i)) * (2 - abs(j)));
      sum[c] += w * cfaSample(q);
      weight[c] += w;
    }
  }
  // Tiny images may lack a color in the neighbourhood: it takes the mean of the others.
  float total = (sum.r + sum.g + sum.b) / max(weight.r + weight.g + weight.b, 1.0);
  return vec3(weight.r > 0.0 ? sum.r / weight.r : total,
              weight.g > 0.0 ? sum.g / weight.g : total,
              weight.b > 0.0 ? sum.b / weight.b : total);
}
