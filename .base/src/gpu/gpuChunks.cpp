/*
 * Splits a dispatch over `totalRows` work-group rows into chunks and sizes them so each chunk
 * takes about the target time. submitChunks records each chunk through the caller's function into
 * its own batch, then submits it and waits. It times that wait, reports progress and passes the
 * time to adaptChunkRows. The learned size goes back into the caller's GpuChunkState for the next
 * call. An open batch passed as `firstBatch` carries the first chunk, and with `lastBatch` the
 * final chunk is submitted without waiting and handed back there.
 */
#include "gpu/gpuChunks.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/error.h"
#include "common/log.h"
#include "gpu/gpuContext.h"

namespace kelvo {

uint32_t adaptChunkRows(uint32_t size, uint32_t rows, uint32_t remaining, double seconds,
                        double targetSeconds) {
  // Here rows = remaining < size, so the short chunk's time says nothing about `size`; e.g. size
  // 64 with 40 rows left keeps 64.
  if (size > remaining) return size;
  // A time this small is too coarse to scale by; the max keeps the result at least 1 even when
  // rows is 0.
  if (seconds <= 0.001) return std::max<uint32_t>(rows * 2u, 1u);
  // E.g. 100 rows in 0.1 s with target 0.25: factor 2.5 clamps to 2, giving 200; in 1 s the factor
  // 0.25 clamps to 0.5, giving 50.
  const double factor = std::clamp(targetSeconds / seconds, 0.5, 2.0);
  const long next = std::lround(static_cast<double>(rows) * factor);
  return static_cast<uint32_t>(std::max<long>(next, 1));
}

namespace {

// Submits one chunk (and waits unless `async`); a failure of the submission is logged
// with the chunk's rows before it propagates.
void submitOrLog(GpuContext& context, GpuBatch& batch, const char* label, uint32_t base,
                 uint32_t rows, uint32_t totalRows, bool async) {
  try {
    if (async) {
      context.submitAsync(batch);
    } else {
      context.submit(batch);
    }
  } catch (const error_t& e) {
    log_file::global().message("[gpu] %s chunk failed base=%u count=%u / %u: %s",
                               label ? label : "dispatch", base, rows, totalRows, e.what());
    throw;
  }
}

}  // namespace

bool GpuContext::submitChunks(uint32_t totalRows, GpuChunkState& state, ChunkFn record, void* user,
                              const std::atomic<bool>* cancel, ProgressFn progress,
                              void* progressUser, const char* label, GpuBatch* firstBatch,
                              GpuBatch* lastBatch) {
  // Nothing to do counts as finished: true, and the state is left as it was.
  if (totalRows == 0 || !record) return true;
  uint32_t size = std::max<uint32_t>(state.rows, 1u);
  uint32_t chunks = 1;
  double totalSeconds = 0.0;
  double longestSeconds = 0.0;
  uint32_t base = 0;
  for (;;) {
    // Checked before each chunk; a cancelled call returns false without storing the adapted size
    // or logging.
    if (cancel && cancel->load()) return false;
    const uint32_t remaining = totalRows - base;
    const uint32_t rows = std::min(size, remaining);
    GpuBatch batch;
    // Only an open, non-empty batch is taken over, so work the caller recorded into it is
    // submitted together with the first chunk.
    if (firstBatch && !firstBatch->empty() && firstBatch->state() == GpuBatch::kOpen) {
      batch = std::move(*firstBatch);
    } else {
      batch = beginBatch();
    }
    {
      // The scope makes this batch the thread's recording batch while the callback records, so
      // Image::prepare inside it finds the batch through GpuBatch::recording().
      GpuBatch::Recording scope(&batch);
      record(batch.commandBuffer(), base, rows, user);
    }
    // The final chunk handed back in `lastBatch` is neither waited for nor timed, so it reports no
    // progress and does not adapt the size.
    if (lastBatch && base + rows >= totalRows) {
      submitOrLog(*this, batch, label, base, rows, totalRows, true);
      *lastBatch = std::move(batch);
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    submitOrLog(*this, batch, label, base, rows, totalRows, false);
    const auto end = std::chrono::steady_clock::now();
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
        1e9;
    longestSeconds = std::max(longestSeconds, seconds);
    if (progress) progress(base + rows, totalRows, progressUser);
    size = adaptChunkRows(size, rows, remaining, seconds, state.targetSeconds);
    totalSeconds += seconds;
    base += rows;
    if (base >= totalRows) break;
    ++chunks;
  }
  state.rows = size;
  // Only labelled runs are logged, and only when slow: one chunk over twice the target or all
  // waited chunks together over half a second.
  if (label && (longestSeconds > 2.0 * state.targetSeconds || totalSeconds > 0.5)) {
    log_file::global().message("[gpu] %s chunks=%u groups=%u time=%.3fs max=%.3fs next=%u", label,
                               chunks, totalRows, totalSeconds, longestSeconds, state.rows);
  }
  return true;
}

}  // namespace kelvo
