#include "archive/zip/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace korvo {

WorkerPool::WorkerPool(int workers) {
  for (int i = 0; i < std::max(workers, 1); ++i)
    threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  job_queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

WorkerPool::Ticket WorkerPool::Submit(std::function<void()> job) {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    queue_.push_back(std::move(job));
    done_.push_back(false);
  }
  job_queued_.notify_one();
  return ticket;
}

void WorkerPool::Wait(Ticket ticket) {
  std::unique_lock lock(mutex_);
  job_done_.wait(lock, [&] { return done_[ticket]; });
}

bool WorkerPool::WaitFor(Ticket ticket, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return job_done_.wait_for(lock, timeout, [&] { return done_[ticket]; });
}

void WorkerPool::Drop() {
  {
    std::lock_guard lock(mutex_);
    for (; !queue_.empty(); queue_.pop_front()) done_[next_start_++] = true;
  }
  job_done_.notify_all();
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    job_queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    Ticket ticket = next_start_++;
    lock.unlock();
    job();
    lock.lock();
    done_[ticket] = true;
    job_done_.notify_all();
  }
}

int DefaultWorkerCount() {
  const char* text = std::getenv("KORVO_THREADS");
  if (text != nullptr) {
    char* end = nullptr;
    long count = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && count >= 1 && count <= 64)
      return static_cast<int>(count);
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace korvo
