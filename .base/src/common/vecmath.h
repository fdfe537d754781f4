#pragma once
// Small float vectors and the column-major 3 x 3 matrix that maps 2-D points
// homogeneously (transforms between frames). Plain values; any thread.
#include <cstdint>

namespace kelvo {

struct vec2 {
  float x = 0, y = 0;
};

struct vec3 {
  float x = 0, y = 0, z = 0;
};

// Also a color (r, g, b, a) or a rectangle (x, y, width, height).
struct vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

inline vec2 operator+(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline vec2 operator-(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline vec2 operator*(vec2 a, float s) { return {a.x * s, a.y * s}; }
inline bool operator==(vec2 a, vec2 b) { return a.x == b.x && a.y == b.y; }

// Elements 0-2 are the first column, 3-5 the second, 6-8 the third.
// A point maps as w = m2 x + m5 y + m8; x' = (m0 x + m3 y + m6) / w; y' = (m1 x + m4 y + m7) / w.
struct mat3 {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  static const mat3& identity();

  vec2 map(vec2 p) const {
    const float w = m[2] * p.x + m[5] * p.y + m[8];
    return {(m[0] * p.x + m[3] * p.y + m[6]) / w, (m[1] * p.x + m[4] * p.y + m[7]) / w};
  }
};

// Composition: (a * b).map(p) == a.map(b.map(p)).
mat3 operator*(const mat3& a, const mat3& b);

// Computed in double precision.
double determinant(const mat3& m);
// The inverse, computed in double precision; the identity when |determinant| is not
// above `epsilon`.
mat3 inverseOrIdentity(const mat3& m, double epsilon = 1e-12);

}  // namespace kelvo
