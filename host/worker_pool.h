// WorkerPool: the engine's own threads on which a tool's jobs run.
//
// Jobs start in the order they were handed over, on any free thread. The
// destructor runs every job still queued, then joins the threads, so a job
// never outlives the pool. Safe to use from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VorlentHost {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Run(std::function<void()> job);
  // Returns when no job is queued or running.
  void WaitIdle();
  size_t JobsRun() const;
  size_t ThreadCount() const { return threads_.size(); }

 private:
  void Loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  size_t done_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace VorlentHost
