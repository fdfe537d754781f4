#include "analyzers/luFactor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <utility>

#include "common/threadPool.h"

namespace kelvo {
namespace {

// Columns factorised per block: the product that updates the rest is then deep enough
// to run near the arithmetic's speed, while the block itself stays small.
constexpr int kBlock = 64;
// The product works on 4 x 4 tiles of the result; 64 groups of four columns (256
// columns of the packed upper factor, 128 KB) are reused by every row before moving on.
constexpr int kGroup = 4;
constexpr int kTileGroups = 64;
// Below this size one thread does everything: the hand-offs would cost more.
constexpr int kParallelSize = 256;

// Two doubles in one SSE register: a plain x86-64 build vectorises the product's
// inner step this way with GCC and Clang alike.
using Pair = double __attribute__((vector_size(16)));

inline size_t at(int row, int column, int n) { return static_cast<size_t>(row) * n + column; }

// Runs work(0) .. work(parts - 1), on the pool when there is one.
void shareOut(ThreadPool* pool, int parts, const std::function<void(int)>& work) {
  if (!pool || parts <= 1) {
    for (int p = 0; p < parts; ++p) work(p);
    return;
  }
  pool->run(static_cast<size_t>(parts), [&work](size_t p) { work(static_cast<int>(p)); });
}

// The first and one-past-last of `count` items in part p of `parts`.
std::pair<int, int> partRange(int count, int p, int parts) {
  const int64_t first = static_cast<int64_t>(count) * p / parts;
  const int64_t end = static_cast<int64_t>(count) * (p + 1) / parts;
  return {static_cast<int>(first), static_cast<int>(end)};
}

// Columns [k0, k0 + width) of rows k0..n-1, pivoting whole rows.
bool factoriseBlock(double* a, int n, int k0, int width, int32_t* pivots) {
  const int end = k0 + width;
  for (int k = k0; k < end; ++k) {
    int pivot = k;
    double largest = std::fabs(a[at(k, k, n)]);
    for (int i = k + 1; i < n; ++i) {
      const double magnitude = std::fabs(a[at(i, k, n)]);
      if (magnitude > largest) {
        largest = magnitude;
        pivot = i;
      }
    }
    if (!(largest >= kLuPivotEpsilon)) return false;
    pivots[k] = pivot;
    if (pivot != k) std::swap_ranges(a + at(k, 0, n), a + at(k + 1, 0, n), a + at(pivot, 0, n));

    const double* rowK = a + at(k, 0, n);
    const double inverse = 1.0 / rowK[k];
    for (int i = k + 1; i < n; ++i) {
      double* rowI = a + at(i, 0, n);
      const double factor = rowI[k] *= inverse;
      if (factor == 0) continue;
      for (int j = k + 1; j < end; ++j) rowI[j] -= factor * rowK[j];
    }
  }
  return true;
}

// The block's rows right of it become rows of U: forward substitution with the block's
// unit lower triangle, over columns [c0, c1).
void solveBlockRows(double* a, int n, int k0, int width, int c0, int c1) {
  for (int k = k0; k < k0 + width; ++k) {
    const double* rowK = a + at(k, 0, n);
    for (int i = k + 1; i < k0 + width; ++i) {
      double* rowI = a + at(i, 0, n);
      const double factor = rowI[k];
      if (factor == 0) continue;
      for (int j = c0; j < c1; ++j) rowI[j] -= factor * rowK[j];
    }
  }
}

// result (4 x 4, row stride `stride`) -= lower (depth x 4, packed by k) * upper (depth x 4).
inline void subtractTile(const double* lower, const double* upper, int depth, double* result, size_t stride) {
  Pair s00{0, 0}, s01{0, 0}, s10{0, 0}, s11{0, 0}, s20{0, 0}, s21{0, 0}, s30{0, 0}, s31{0, 0};
  for (int k = 0; k < depth; ++k) {
    Pair u0, u1;
    std::memcpy(&u0, upper + 4 * k, sizeof u0);
    std::memcpy(&u1, upper + 4 * k + 2, sizeof u1);
    const double* l = lower + 4 * k;
    const Pair l0{l[0], l[0]}, l1{l[1], l[1]}, l2{l[2], l[2]}, l3{l[3], l[3]};
    s00 += l0 * u0;
    s01 += l0 * u1;
    s10 += l1 * u0;
    s11 += l1 * u1;
    s20 += l2 * u0;
    s21 += l2 * u1;
    s30 += l3 * u0;
    s31 += l3 * u1;
  }
  const Pair sums[4][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31}};
  for (int r = 0; r < 4; ++r) {
    double* row = result + stride * r;
    row[0] -= sums[r][0][0];
    row[1] -= sums[r][0][1];
    row[2] -= sums[r][1][0];
    row[3] -= sums[r][1][1];
  }
}

// The trailing matrix A22 -= L21 U12 after a block, with both factors packed in groups
// of four (rows of L21, columns of U12), zero-padded past the edge.
class TrailingUpdate {
public:
  TrailingUpdate(double* a, int n, int k0, int width) : a_(a), n_(n), k0_(k0), depth_(width), first_(k0 + width) {
    size_ = n - first_;
    groups_ = (size_ + kGroup - 1) / kGroup;
    const size_t packed = static_cast<size_t>(groups_) * depth_ * kGroup;
    lower_.assign(packed, 0.0);
    upper_.assign(packed, 0.0);
  }

  int groups() const { return groups_; }

  // Packs the row groups [g0, g1) of L21 and the column groups [g0, g1) of U12.
  void pack(int g0, int g1) {
    for (int g = g0; g < g1; ++g) {
      double* lower = lower_.data() + static_cast<size_t>(g) * depth_ * kGroup;
      double* upper = upper_.data() + static_cast<size_t>(g) * depth_ * kGroup;
      for (int r = 0; r < kGroup && g * kGroup + r < size_; ++r) {
        const double* row = a_ + at(first_ + g * kGroup + r, k0_, n_);
        for (int k = 0; k < depth_; ++k) lower[k * kGroup + r] = row[k];
      }
      for (int k = 0; k < depth_; ++k) {
        const double* row = a_ + at(k0_ + k, first_ + g * kGroup, n_);
        for (int c = 0; c < kGroup && g * kGroup + c < size_; ++c) upper[k * kGroup + c] = row[c];
      }
    }
  }

  // Updates the row groups [g0, g1) over every column.
  void apply(int g0, int g1) {
    double edge[kGroup * kGroup];
    for (int tile = 0; tile < groups_; tile += kTileGroups) {
      const int tileEnd = std::min(groups_, tile + kTileGroups);
      for (int gi = g0; gi < g1; ++gi) {
        const double* lower = lower_.data() + static_cast<size_t>(gi) * depth_ * kGroup;
        const int row = first_ + gi * kGroup;
        const bool fullRows = gi * kGroup + kGroup <= size_;
        for (int gj = tile; gj < tileEnd; ++gj) {
          const double* upper = upper_.data() + static_cast<size_t>(gj) * depth_ * kGroup;
          const int column = first_ + gj * kGroup;
          if (fullRows && gj * kGroup + kGroup <= size_) {
            subtractTile(lower, upper, depth_, a_ + at(row, column, n_), static_cast<size_t>(n_));
            continue;
          }
          std::fill(edge, edge + kGroup * kGroup, 0.0);
          subtractTile(lower, upper, depth_, edge, kGroup);
          for (int r = 0; r < kGroup && row + r < n_; ++r) {
            for (int c = 0; c < kGroup && column + c < n_; ++c) a_[at(row + r, column + c, n_)] += edge[r * kGroup + c];
          }
        }
      }
    }
  }

private:
  double* a_;
  int n_;
  int k0_;
  int depth_;
  int first_;
  int size_ = 0;
  int groups_ = 0;
  std::vector<double> lower_;
  std::vector<double> upper_;
};

}  // namespace

bool luFactorise(std::span<double> matrix, int n, std::vector<int32_t>& pivots, ThreadPool* pool) {
  pivots.assign(static_cast<size_t>(std::max(n, 0)), 0);
  if (n <= 0) return true;
  double* a = matrix.data();
  if (n < kParallelSize) pool = nullptr;
  const int parts = pool ? static_cast<int>(std::max<size_t>(pool->threadCount(), 1)) : 1;

  for (int k0 = 0; k0 < n; k0 += kBlock) {
    const int width = std::min(kBlock, n - k0);
    if (!factoriseBlock(a, n, k0, width, pivots.data())) return false;
    const int right = k0 + width;
    if (right >= n) break;

    shareOut(pool, parts, [&](int p) {
      const auto [c0, c1] = partRange(n - right, p, parts);
      solveBlockRows(a, n, k0, width, right + c0, right + c1);
    });
    TrailingUpdate update(a, n, k0, width);
    shareOut(pool, parts, [&](int p) {
      const auto [g0, g1] = partRange(update.groups(), p, parts);
      update.pack(g0, g1);
    });
    shareOut(pool, parts, [&](int p) {
      const auto [g0, g1] = partRange(update.groups(), p, parts);
      update.apply(g0, g1);
    });
  }
  return true;
}

void luSolve(std::span<const double> factors, int n, std::span<const int32_t> pivots, std::span<double> rhs) {
  const double* a = factors.data();
  for (int k = 0; k < n; ++k) {
    if (pivots[k] != k) std::swap(rhs[k], rhs[pivots[k]]);
  }
  for (int i = 1; i < n; ++i) {
    const double* row = a + at(i, 0, n);
    double sum = rhs[i];
    for (int k = 0; k < i; ++k) sum -= row[k] * rhs[k];
    rhs[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    const double* row = a + at(i, 0, n);
    double sum = rhs[i];
    for (int k = i + 1; k < n; ++k) sum -= row[k] * rhs[k];
    rhs[i] = sum / row[i];
  }
}

}  // namespace kelvo
