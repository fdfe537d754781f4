// The blocked LU factorisation: systems of known solution across the block and tile
// edges, alone and on a pool, pivoting, and singular matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analyzers/luFactor.h"
#include "common/threadPool.h"

namespace kelvo {
namespace {

// A random system A x = b with a known x; A is kept for the residual.
struct System {
  int n = 0;
  std::vector<double> a;
  std::vector<double> x;
  std::vector<double> b;
};

System randomSystem(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  System s{n, std::vector<double>(static_cast<size_t>(n) * n), std::vector<double>(n), std::vector<double>(n, 0.0)};
  for (double& v : s.a) v = value(random);
  for (double& v : s.x) v = value(random);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) s.b[r] += s.a[static_cast<size_t>(r) * n + c] * s.x[c];
  }
  return s;
}

TEST(LuFactor, SolvesAcrossBlockEdgesAloneAndOnAPool) {
  ThreadPool pool(4, "lu-test");
  for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
    for (const int n : {1, 5, 63, 64, 65, 130, 301}) {
      System s = randomSystem(n, static_cast<unsigned>(n));
      std::vector<int32_t> pivots;
      ASSERT_TRUE(luFactorise(s.a, n, pivots, threads)) << n;
      luSolve(s.a, n, pivots, s.b);
      double worst = 0;
      for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(s.b[i] - s.x[i]));
      EXPECT_LT(worst, 1e-9) << n << (threads ? " pool" : " alone");
    }
  }
}

TEST(LuFactor, PivotsPastAZeroDiagonal) {
  // Every diagonal entry is 0: each step must take its pivot from another row.
  const int n = 300;
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> x(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[static_cast<size_t>(i) * n + (i + 1) % n] = 2.0 + i % 7;
    a[static_cast<size_t>(i) * n + (i + 5) % n] = 0.5;
    x[i] = std::sin(i);
  }
  for (int r = 0; r < n; ++r) {
    b[r] = 0;
    for (int c = 0; c < n; ++c) b[r] += a[static_cast<size_t>(r) * n + c] * x[c];
  }
  ThreadPool pool(3, "lu-test");
  std::vector<int32_t> pivots;
  ASSERT_TRUE(luFactorise(a, n, pivots, &pool));
  luSolve(a, n, pivots, b);
  for (int i = 0; i < n; ++i) ASSERT_NEAR(b[i], x[i], 1e-10) << i;
}

TEST(LuFactor, SingularMatricesFail) {
  ThreadPool pool(2, "lu-test");
  // Two equal rows far apart: found only once the blocks before them are done.
  System s = randomSystem(280, 9);
  for (int c = 0; c < s.n; ++c) s.a[static_cast<size_t>(250) * s.n + c] = s.a[static_cast<size_t>(3) * s.n + c];
  std::vector<int32_t> pivots;
  EXPECT_FALSE(luFactorise(s.a, s.n, pivots, &pool));

  std::vector<double> zero(9, 0.0);
  EXPECT_FALSE(luFactorise(zero, 3, pivots));
  std::vector<double> notANumber = {std::nan(""), 1, 1, 1};
  EXPECT_FALSE(luFactorise(notANumber, 2, pivots));
  std::vector<double> none;
  EXPECT_TRUE(luFactorise(none, 0, pivots));
  EXPECT_TRUE(pivots.empty());
}

}  // namespace
}  // namespace kelvo
