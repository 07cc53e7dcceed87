#pragma once
// A fixed pool of threads for the commands' blocking bodies, so waiting for the lock, the
// database, ActivityWatch or the save dialog never blocks the shell's main loop (or the bridge's
// reading of its input). Plain C++ (no GTK).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvale {

// Enough for an export waiting on its dialog while requests go on.
inline constexpr unsigned kCommandThreads = 4;

class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads = kCommandThreads);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; jobs start in order on the first free thread. A job must not throw.
    void post(std::function<void()> job);

  private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> jobs_;  // GUARDED_BY(mutex_)
    std::vector<std::jthread> threads_;
};

}  // namespace morvale
