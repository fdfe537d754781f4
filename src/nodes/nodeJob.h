#pragma once
// NodeJob: the bookkeeping of a node whose long work runs on the "background" queue,
// one job at a time, with its result delivered back on "main". Work that is GPU work
// alone may run on the GPU thread instead, where it takes its turn between the steps
// of other jobs rather than waiting behind a long job on "background".
//
// - Generation: every job is named by the value `begin` gives; `stop` (and `shutdown`)
//   move the counter on, so a completion checks `current(generation)` and ignores
//   itself when a newer job started or the job was stopped.
// - Cancel flag: each job gets its own atomic flag, raised by `stop` and `shutdown`;
//   the job polls it (or hands it to runProcess).
// - Busy count: every posted job counts until its task has ended or was dropped unrun
//   by a stopping queue; `shutdown` waits for zero, so a node destructor that calls it
//   first frees nothing a worker still uses.
// - Liveness: completions are posted to "main" only while the token lives and run only
//   while it still lives there; `shutdown` resets it first.
// - Ticket: the generation of the job that holds the node's operation-queue ticket;
//   the job's completion releases it with `releaseTicket(generation)`.
// - Cache folder: the node's folder as its jobs see it (jobCacheFolder.h); the node
//   moves it in cacheReady, and a job that stored a record carries it into every
//   folder the node has moved to meanwhile.
//
// UI thread: everything but the work itself, `postMain` and the cache folder's `carry`,
// which any thread may call.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "nodes/jobCacheFolder.h"

namespace kelvo {

class GpuService;
class Node;
class ThreadQueue;

class NodeJob {
public:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  // Runs on "background" (or the GPU thread); returns the completion to run on "main"
  // (may be empty). Must catch its own failures.
  using Work = std::function<std::function<void()>(const std::atomic<bool>& cancel)>;

  NodeJob(Node& node, ThreadQueue& main, ThreadQueue& background);
  // The work runs on the GPU thread.
  NodeJob(Node& node, ThreadQueue& main, GpuService& gpu);
  // Calls shutdown.
  ~NodeJob();
  NodeJob(const NodeJob&) = delete;
  NodeJob& operator=(const NodeJob&) = delete;

  // Names a new job: moves the generation on, makes a fresh (lowered) cancel flag the
  // running one. Returns the job's generation.
  uint64_t begin();
  // Posts the work of the job `begin` named last. False, with nothing posted and the
  // cancel flag dropped, when the work's queue (or the GPU service) is not running or
  // no job was begun.
  bool post(Work work);
  // Stops the running job: moves the generation on, raises its cancel flag and drops
  // it. The job still ends by itself; its completion then finds itself outdated.
  void stop();
  // The running job's completion has arrived: drops its cancel flag.
  void ended() { cancel_.reset(); }

  bool current(uint64_t generation) const { return generation == generation_.load(); }
  uint64_t generation() const { return generation_.load(); }
  // The running job's cancel flag; null when no job runs.
  const CancelFlag& cancelFlag() const { return cancel_; }

  // The job of `generation` holds the node's operation ticket.
  void holdTicket(uint64_t generation) { ticket_ = generation; }
  uint64_t ticket() const { return ticket_; }
  // When the ticket is held by `generation`, frees it and calls the node's
  // finishOperation; returns whether it did.
  bool releaseTicket(uint64_t generation);

  // Any thread (a running job included): posts `task` to "main", to run only while
  // the node lives.
  void postMain(std::function<void()> task) const;

  JobCacheFolder& cacheFolder() { return cacheFolder_; }
  const JobCacheFolder& cacheFolder() const { return cacheFolder_; }

  // Resets the liveness token, stops the running job and waits until no posted job
  // remains (on the GPU thread: a wait the GPU service serves). Idempotent.
  void shutdown();
  // Jobs posted whose task has not ended (for tests).
  int busy() const;

private:
  // Counts one posted job; uncounts it when the task is destroyed, run or not.
  class BusyMark;

  bool workerRunning() const;
  void postWork(std::function<void()> task);

  Node& node_;
  ThreadQueue& main_;
  ThreadQueue* background_ = nullptr;  // one of the two
  GpuService* gpu_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const std::weak_ptr<int> token_ = alive_;  // never written again: any thread may copy it
  std::atomic<uint64_t> generation_{0};
  CancelFlag cancel_;
  uint64_t ticket_ = 0;
  mutable std::mutex busyMutex_;
  std::condition_variable busyDone_;
  int busyCount_ = 0;
  JobCacheFolder cacheFolder_;
};

}  // namespace kelvo
