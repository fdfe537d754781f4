#pragma once
// LevelSurface: a smooth polynomial surface (up to cubic) fitted by least squares to
// levels at normalised positions in [-1, 1]. The background sample grid fits one to
// its box levels to tell boxes on bright structure from sky: a low order follows any
// sky gradient but not a star or a nebula. A plain value; any thread on its own copy.
#include <array>
#include <vector>

namespace kelvo {

class LevelSurface {
public:
  struct Point {
    float nx, ny, level;
  };

  // Fits the points with the highest degree (3, 2, 1 or 0) that has at least twice
  // as many points as terms. False, leaving the surface flat at 0, without points or
  // when the fit is singular.
  bool fit(const std::vector<Point>& points);
  float at(float nx, float ny) const;
  int degree() const { return degree_; }

private:
  static constexpr int kMaxTerms = 10;
  std::array<double, kMaxTerms> coefficients_{};
  int degree_ = 0;
};

}  // namespace kelvo
