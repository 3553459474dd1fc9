/*
 * Runs queued jobs on a fixed set of threads, with one mutex guarding the queue, the counters and
 * the stop flag.
 */
#include "host/worker_pool.h"

namespace VorlentHost {

WorkerPool::WorkerPool(size_t threads) {
  // With no threads, queued jobs would never run and WaitIdle would block forever.
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

size_t WorkerPool::JobsRun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything queued has run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock that removed the job, so WaitIdle cannot see an empty queue and
    // miss it.
    ++running_;
    // Released so other threads can take jobs meanwhile and the job itself may call Run.
    lock.unlock();
    job();  // a job's exception would end the program: jobs catch their own
    lock.lock();
    --running_;
    ++done_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace VorlentHost
