#include "archive/zip/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace korvo {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i)
    threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Post(std::function<void()> task) {
  static_cast<void>(Submit(std::move(task)));
}

WorkerPool::Ticket WorkerPool::Submit(std::function<void()> task) {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = done_.size();
    tasks_.push_back(std::move(task));
    done_.push_back(false);
  }
  wake_.notify_one();
  return ticket;
}

void WorkerPool::Wait(Ticket ticket) {
  std::unique_lock lock(mutex_);
  task_done_.wait(lock, [&] { return done_[ticket]; });
}

bool WorkerPool::WaitFor(Ticket ticket, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return task_done_.wait_for(lock, timeout, [&] { return done_[ticket]; });
}

void WorkerPool::Drop() {
  {
    std::lock_guard lock(mutex_);
    for (; !tasks_.empty(); tasks_.pop_front()) done_[next_start_++] = true;
  }
  task_done_.notify_all();
}

unsigned WorkerPool::DefaultThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    Ticket ticket = next_start_++;
    lock.unlock();
    task();
    lock.lock();
    done_[ticket] = true;
    task_done_.notify_all();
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
