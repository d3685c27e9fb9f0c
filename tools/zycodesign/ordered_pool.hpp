// runInOrder: a bounded pool of threads that works through numbered jobs and
// hands their results back in the order of the numbers.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zy::codesign {

// runInOrder calls work(i) for every i in [0, count) on min(threads, count)
// threads (at least one) and emit(i, result) on the calling thread for i =
// 0, 1, ... in turn, each as soon as its result and all earlier ones are
// there, so a caller can print results while later ones are still being
// worked out. `work` must not throw (it runs on its own thread); when `emit`
// throws, no further job is started, the threads are joined and the
// exception leaves runInOrder.
template <class Result>
void runInOrder(std::size_t count, std::size_t threads,
                const std::function<Result(std::size_t)>& work,
                const std::function<void(std::size_t, Result&)>& emit) {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::optional<Result>> results(count);
  std::size_t next = 0;  // the next job to start, under `mutex`
  bool stop = false;     // under `mutex`

  const auto worker = [&] {
    for (;;) {
      std::size_t job = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stop || next == count) {
          return;
        }
        job = next++;
      }
      Result result = work(job);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        results[job].emplace(std::move(result));
      }
      ready.notify_all();
    }
  };

  std::vector<std::thread> pool;
  const std::size_t size = std::max<std::size_t>(1, std::min(threads, count));
  // Joins the pool on every way out, an exception from emit included.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    bool& stop;
    ~Joiner() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      for (std::thread& thread : pool) {
        thread.join();
      }
    }
  } joiner{pool, mutex, stop};
  pool.reserve(size);
  for (std::size_t i = 0; i < size && i < count; ++i) {
    pool.emplace_back(worker);
  }

  for (std::size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&] { return results[i].has_value(); });
    Result result = std::move(*results[i]);
    results[i].reset();
    lock.unlock();
    emit(i, result);
  }
}

}  // namespace zy::codesign
