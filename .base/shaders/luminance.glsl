// Luminance of linear red, green and blue: the Rec. 709 weights.
const vec3 kLumaWeights = vec3(0.2126, 0.7152, 0.0722);

// Non-finite values become 0, so a bad pixel cannot spread through later filters.
float finiteOrZero(float v) {
  return isnan(v) || isinf(v) ? 0.0 : v;
}
