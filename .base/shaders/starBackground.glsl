// Shared by the passes that measure the sky under the stars: a coarse mesh of cells,
// each 8 x 8 blocks of 8 x 8 samples spread evenly over the frame, whose level is a
// median of medians (robust to the stars in it), smoothed across cells and
// interpolated back onto the pixels.

// Ascending order of a and b.
void starSortPair(inout float a, inout float b) {
  float low = min(a, b);
  b = max(a, b);
  a = low;
}

// The median of eight values (a 19-exchange sorting network; the compiler keeps only
// the exchanges the two middle values need).
float starMedian8(float v[8]) {
  starSortPair(v[0], v[2]); starSortPair(v[1], v[3]); starSortPair(v[4], v[6]); starSortPair(v[5], v[7]);
  starSortPair(v[0], v[4]); starSortPair(v[1], v[5]); starSortPair(v[2], v[6]); starSortPair(v[3], v[7]);
  starSortPair(v[0], v[1]); starSortPair(v[2], v[3]); starSortPair(v[4], v[5]); starSortPair(v[6], v[7]);
  starSortPair(v[2], v[4]); starSortPair(v[3], v[5]);
  starSortPair(v[1], v[4]); starSortPair(v[3], v[6]);
  starSortPair(v[1], v[2]); starSortPair(v[3], v[4]); starSortPair(v[5], v[6]);
  return 0.5 * (v[3] + v[4]);
}

// The median of nine values (a 19-exchange selection network).
float starMedian9(float v[9]) {
  starSortPair(v[1], v[2]); starSortPair(v[4], v[5]); starSortPair(v[7], v[8]);
  starSortPair(v[0], v[1]); starSortPair(v[3], v[4]); starSortPair(v[6], v[7]);
  starSortPair(v[1], v[2]); starSortPair(v[4], v[5]); starSortPair(v[7], v[8]);
  starSortPair(v[0], v[3]); starSortPair(v[5], v[8]); starSortPair(v[4], v[7]);
  starSortPair(v[3], v[6]); starSortPair(v[1], v[4]); starSortPair(v[2], v[5]);
  starSortPair(v[4], v[7]); starSortPair(v[2], v[4]); starSortPair(v[4], v[6]);
  starSortPair(v[2], v[4]);
  return v[4];
}
