// A small pool of threads that runs tasks in the order they were posted.
#ifndef KORVO_ARCHIVE_ZIP_WORKER_POOL_H_
#define KORVO_ARCHIVE_ZIP_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo {

class WorkerPool {
 public:
  using Ticket = size_t;

  // Starts `threads` threads (at least one).
  explicit WorkerPool(unsigned threads);
  // Runs every task still queued (Drop first to skip them), then joins the
  // threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` to run on one of the threads. Tasks start in the order
  // posted; they may run at the same time and finish in any order.
  void Post(std::function<void()> task);
  // Like Post, and returns the ticket that Wait takes. The task must not
  // throw.
  Ticket Submit(std::function<void()> task);
  // Returns once the task of `ticket` has run, or was dropped by Drop.
  void Wait(Ticket ticket);
  // Like Wait, but gives up after `timeout`; returns whether it is done.
  bool WaitFor(Ticket ticket, std::chrono::milliseconds timeout);
  // Drops the tasks not yet started; their tickets count as done.
  void Drop();

  // The number of threads worth starting on this machine: one a core.
  static unsigned DefaultThreads();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable task_done_;
  std::deque<std::function<void()>> tasks_;
  Ticket next_start_ = 0;   // the ticket of the task at the queue's head
  std::vector<bool> done_;  // by ticket
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of threads ZIPIT compresses on when none is asked for: the
// environment variable KORVO_THREADS when it holds a number from 1 to 64,
// otherwise the number of processors.
int DefaultWorkerCount();

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_WORKER_POOL_H_
