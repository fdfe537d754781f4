#pragma once
// Dense LU factorisation with partial (row) pivoting of a square row-major matrix of
// doubles, and the solve that uses it. Blocked: each block of columns is factorised on
// its own, and the rest of the matrix is updated with one matrix product per block,
// which does nearly all the work, tile by tile so the operands stay in cache; with a
// thread pool the triangular solve and the product are shared out by columns and rows.
//
// Free functions without state; any thread, on matrices of its own. A pool given to
// `luFactorise` is used through ThreadPool::run, so the caller must not be one of its
// workers.
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo {

class ThreadPool;

// A pivot whose magnitude is below this makes the matrix singular.
inline constexpr double kLuPivotEpsilon = 1e-12;

// Factorises the n x n matrix in place: L below the diagonal (its unit diagonal is not
// stored), U on and above it; pivots[k] is the row that was swapped with row k at step
// k. False, with the matrix partly reduced, when the largest magnitude left in a column
// is below kLuPivotEpsilon. An n of 0 is a valid, empty factorisation.
bool luFactorise(std::span<double> matrix, int n, std::vector<int32_t>& pivots, ThreadPool* pool = nullptr);

// Solves A x = b in place (b becomes x) with the factors and pivots of luFactorise.
void luSolve(std::span<const double> factors, int n, std::span<const int32_t> pivots, std::span<double> rhs);

}  // namespace kelvo
