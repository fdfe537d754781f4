#include "astrometry/plateSolver/cellSearch.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/threadName.h"

namespace kelvo::plateSolver::detail {
namespace {

using Cells = std::vector<std::pair<int, int>>;

Cells spiralCells(int limit) {
  SpiralSearch spiral;
  spiral.limit = limit;
  Cells cells;
  for (int x = 0, y = 0; spiral.next(x, y);) cells.push_back({x, y});
  return cells;
}

struct CellResult {
  bool solved = false;
  CellSolution solution;
  std::string error;
  std::exception_ptr failure;  // rethrown on the calling thread, as a sequential search would
};

// Worker threads taking the cells in spiral order, each with its own workspace. A
// worker stops taking cells once the search is cancelled or abandoned; abandoning
// (on destruction) also cuts short the cells in hand, whose results nobody reads.
class ParallelCells {
public:
  ParallelCells(const SearchSettings& settings, const Cells& cells, size_t threads,
                const std::atomic<bool>& cancel)
      : settings_(settings), cells_(cells), cancel_(cancel), results_(cells.size()), running_(threads) {
    workers_.reserve(threads);
    try {
      for (size_t k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
    } catch (...) {  // no thread to be had: the workers started stop, and the solve fails
      abandon_ = true;
      for (std::thread& worker : workers_) worker.join();
      throw;
    }
  }

  ~ParallelCells() {
    abandon_ = true;
    for (std::thread& worker : workers_) worker.join();
  }

  ParallelCells(const ParallelCells&) = delete;
  ParallelCells& operator=(const ParallelCells&) = delete;

  // Waits for cell i's result; false when the search was cancelled first.
  bool take(size_t i, CellResult& result) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return results_[i] || cancel_.load() || running_ == 0; });
    if (!results_[i]) return false;
    result = std::move(*results_[i]);
    results_[i].reset();
    return true;
  }

private:
  void work() {
    setThreadName("plate solve");
    CellWorkspace workspace;
    while (!abandon_.load() && !cancel_.load()) {
      const size_t i = next_.fetch_add(1);
      if (i >= cells_.size()) break;
      auto result = std::make_unique<CellResult>();
      try {
        result->solved = tryPosition(settings_, cells_[i].first, cells_[i].second, workspace, abandon_,
                                     result->solution, result->error);
      } catch (...) {
        result->failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        results_[i] = std::move(result);
      }
      ready_.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    ready_.notify_all();
  }

  const SearchSettings& settings_;
  const Cells& cells_;
  const std::atomic<bool>& cancel_;
  std::atomic<bool> abandon_ = false;
  std::atomic<size_t> next_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<CellResult>> results_;  // by cell, until taken
  size_t running_;
  std::vector<std::thread> workers_;
};

}  // namespace

SpiralOutcome searchSpiral(const SearchSettings& settings, int limit, size_t threads,
                           const std::atomic<bool>& cancel, const std::function<void(int, int)>& progress) {
  const Cells cells = spiralCells(limit);
  SpiralOutcome outcome;
  outcome.cells = int(cells.size());
  threads = std::min(threads, cells.size());
  std::unique_ptr<ParallelCells> parallel;
  if (threads > 1) parallel = std::make_unique<ParallelCells>(settings, cells, threads, cancel);
  CellWorkspace workspace;  // the calling thread's, when it tries the cells itself
  const std::atomic<bool> kept = false;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cancel.load()) {
      outcome.cancelled = true;
      return outcome;
    }
    if (progress) progress(int(i), outcome.cells);
    outcome.tried = int(i) + 1;
    CellResult result;
    if (!parallel) {
      result.solved = tryPosition(settings, cells[i].first, cells[i].second, workspace, kept, result.solution,
                                  result.error);
    } else if (!parallel->take(i, result)) {
      outcome.cancelled = true;
      return outcome;
    } else if (result.failure) {
      std::rethrow_exception(result.failure);
    }
    if (result.solved) {
      outcome.solved = true;
      outcome.solution = std::move(result.solution);
      return outcome;
    }
    // The reader fails only for a database it cannot read: no other cell would do better.
    if (!result.error.empty()) {
      outcome.error = std::move(result.error);
      return outcome;
    }
  }
  return outcome;
}

size_t searchThreadsAvailable() {
  size_t cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = size_t(CPU_COUNT(&set));
  // On a busy machine more threads only add the cells tried past the winner and
  // crowd each other's caches: count the cores the run queue leaves idle.
  double load = 0;
  if (getloadavg(&load, 1) == 1 && load > 0) cores -= std::min(cores, size_t(std::lround(load)));
  return std::clamp<size_t>(cores, 1, kMaxSearchThreads);
}

}  // namespace kelvo::plateSolver::detail
