// A fixed set of threads that run jobs in the order they were handed in.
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

  // Starts `workers` threads (at least one).
  explicit WorkerPool(int workers);
  // Drops the jobs not yet started, waits for the running ones and ends the
  // threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; jobs start in the order of their tickets. The job must not
  // throw.
  Ticket Submit(std::function<void()> job);
  // Returns once the job of `ticket` has run, or was dropped by Drop.
  void Wait(Ticket ticket);
  // Like Wait, but gives up after `timeout`; returns whether the job is done.
  bool WaitFor(Ticket ticket, std::chrono::milliseconds timeout);
  // Drops the jobs not yet started; their tickets count as done.
  void Drop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable job_queued_;
  std::condition_variable job_done_;
  std::deque<std::function<void()>> queue_;
  Ticket next_ticket_ = 0;  // the ticket of the next job submitted
  Ticket next_start_ = 0;   // the ticket of the job at the queue's head
  std::vector<bool> done_;  // by ticket
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of workers when none is asked for: the environment variable
// KORVO_THREADS when it holds a number from 1 to 64, otherwise the number of
// processors.
int DefaultWorkerCount();

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_WORKER_POOL_H_
