#pragma once
// The spiral's cells tried in spiral order, on the calling thread or on worker threads
// that take the cells in that order. The outcome is the same either way: the first
// cell in spiral order that verifies, or that fails to read the database, decides,
// whichever cell finished first. Only the calling thread calls progress.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "astrometry/plateSolver/solve.h"

namespace kelvo::plateSolver::detail {

struct SpiralOutcome {
  bool solved = false;
  bool cancelled = false;
  int tried = 0;       // cells up to the deciding one, or every cell when none decided
  int cells = 0;       // in the spiral
  CellSolution solution;
  std::string error;   // the reader's failure that ended the search
};

// threads <= 1 tries every cell on the calling thread; more start that many workers
// while the calling thread waits for the cells in order. The cancel flag is read
// between cells; a cancelled search returns once the workers have stopped.
SpiralOutcome searchSpiral(const SearchSettings& settings, int limit, size_t threads,
                           const std::atomic<bool>& cancel, const std::function<void(int, int)>& progress);

// One per core this process may run on that the machine's load leaves idle, at
// least one and at most kMaxSearchThreads.
constexpr size_t kMaxSearchThreads = 8;
size_t searchThreadsAvailable();

}  // namespace kelvo::plateSolver::detail
