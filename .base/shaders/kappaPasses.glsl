// One output pixel of each kappa pass, given its normalised sample v. Needs the pass's
// images (u_statsA and u_statsB; u_outA and u_outB for refine; u_sum for clip) and
// uniforms (weight; winsorK and varEps for refine; kappa and varEps for clip).

// First pass: the weighted sample into the running statistics of u_statsA and u_statsB
// (mean and weight, squared deviations and count; see kappaAccumulate).
#ifdef KAPPA_STATS
void kappaPass(ivec2 p, vec3 v) {
  vec4 a = imageLoad(u_statsA, p), b = imageLoad(u_statsB, p);
  kappaAccumulate(a, b, v, weight);
  imageStore(u_statsA, p, a);
  imageStore(u_statsB, p, b);
}
#endif

// Second pass: the sample again, limited to winsorK standard deviations around the
// first pass's mean, into u_outA and u_outB (same encoding).
#ifdef KAPPA_REFINE
void kappaPass(ivec2 p, vec3 v) {
  vec3 mean, sigma;
  if (!kappaEstimate(imageLoad(u_statsA, p), imageLoad(u_statsB, p), varEps, mean, sigma)) return;
  v = clamp(v, mean - winsorK * sigma, mean + winsorK * sigma);
  vec4 a = imageLoad(u_outA, p), b = imageLoad(u_outB, p);
  kappaAccumulate(a, b, v, weight);
  imageStore(u_outA, p, a);
  imageStore(u_outB, p, b);
}
#endif

// Third pass: the weighted sample and its weight into u_sum when every colour lies
// within kappa standard deviations of the refined mean.
#ifdef KAPPA_CLIP
void kappaPass(ivec2 p, vec3 v) {
  vec3 mean, sigma;
  if (!kappaEstimate(imageLoad(u_statsA, p), imageLoad(u_statsB, p), varEps, mean, sigma)) return;
  if (any(greaterThan(abs(v - mean), kappa * sigma))) return;
  imageStore(u_sum, p, imageLoad(u_sum, p) + vec4(weight * v, weight));
}
#endif
