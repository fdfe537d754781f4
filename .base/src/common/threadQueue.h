#pragma once
// ThreadQueue: a named first-in-first-out queue of tasks run one at a time, on the
// queue's own thread (background), on a caller blocked inside start (blocking), or by
// an owner that pumps it (passive). Any thread may post; tasks run with no lock held,
// so a task may post to its own queue. Tasks posted while stopped are dropped.
// Tasks are expected to catch their own failures.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo {

class ThreadQueue {
public:
  using Task = std::function<void()>;

  ThreadQueue() = default;
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Blocking: runs the loop on the caller until the queue stops.
  void start(const std::string& name, bool blocking);
  // No thread: the owner runs tasks with pump().
  void startPassive(const std::string& name);

  void post(Task task);
  // Called on the posting thread after each accepted post, with no lock held: wakes
  // an owner that sleeps between pumps. Any thread may set or clear it.
  void setPostHook(std::function<void()> hook);

  // Runs tasks on the caller until the queue is empty, including tasks posted meanwhile.
  // A failure escaping a task propagates; the tasks after it stay queued.
  void pump();
  void drain() { pump(); }

  // Without force the queue's thread runs every queued task before it ends;
  // with force the queued tasks are destroyed unrun.
  void stop(bool force);

  bool running() const { return running_.load(); }

private:
  void loop();

  std::string name_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::function<void()> postHook_;  // guarded by mutex_
  std::atomic<bool> passive_{false};  // read by stop() on any thread
};

}  // namespace kelvo
