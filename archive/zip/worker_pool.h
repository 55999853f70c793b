// A small pool of threads that runs tasks in the order they were posted.
#ifndef KORVO_ARCHIVE_ZIP_WORKER_POOL_H_
#define KORVO_ARCHIVE_ZIP_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one).
  explicit WorkerPool(unsigned threads);
  // Runs every task still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` to run on one of the threads. Tasks start in the order
  // posted; they may run at the same time and finish in any order.
  void Post(std::function<void()> task);

  // The number of threads worth starting on this machine: one a core.
  static unsigned DefaultThreads();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_WORKER_POOL_H_
