// runStreamingInOrder and runInOrder: a bounded pool of threads that works
// through jobs and hands their results back in the order the jobs came.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zy::codesign {

// runStreamingInOrder takes jobs from `next` (on the calling thread, until it
// returns nothing), calls work(job) for each on up to `threads` threads (at
// least one) and emit(result) on the calling thread for the results in the
// order of their jobs, each as soon as it and all earlier ones are there.
// At most `window` jobs (at least `threads`) are taken and not yet emitted at
// any time, so memory stays bounded however many jobs `next` gives; `next`
// is asked for more while the oldest result is still being worked out.
// `work` must not throw (it runs on its own thread); when `next` or `emit`
// throws, no further job is started, the threads are joined and the
// exception leaves runStreamingInOrder.
template <class Job, class Result>
void runStreamingInOrder(std::size_t threads, std::size_t window,
                         const std::function<std::optional<Job>()>& next,
                         const std::function<Result(Job&)>& work,
                         const std::function<void(Result&)>& emit) {
  struct Slot {
    std::optional<Job> job;  // until a thread takes it
    std::optional<Result> result;
  };
  threads = std::max<std::size_t>(1, threads);
  window = std::max(window, threads);
  std::mutex mutex;
  std::condition_variable workToDo;
  std::condition_variable resultIn;
  std::deque<Slot> slots;   // taken and not emitted, oldest first; under `mutex`
  std::size_t emitted = 0;  // the number of the slot at the front
  std::size_t started = 0;  // the number of the next slot to start
  bool stop = false;        // no more jobs will come, or stop at once

  const auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      workToDo.wait(lock, [&] { return stop || started < emitted + slots.size(); });
      if (started == emitted + slots.size()) {
        return;  // stopped with nothing left to start
      }
      // Elements of a deque stay where they are while others are added at
      // the back, and the front is removed only once its result is in.
      Slot& slot = slots[started++ - emitted];
      Job job = std::move(*slot.job);
      slot.job.reset();
      lock.unlock();
      Result result = work(job);
      lock.lock();
      slot.result.emplace(std::move(result));
      resultIn.notify_all();
    }
  };

  std::vector<std::thread> pool;
  // Joins the pool on every way out; an exception drops the jobs not begun.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& workToDo;
    std::deque<Slot>& slots;
    std::size_t& emitted;
    std::size_t& started;
    bool& stop;
    ~Joiner() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        while (emitted + slots.size() > started) {
          slots.pop_back();
        }
      }
      workToDo.notify_all();
      for (std::thread& thread : pool) {
        thread.join();
      }
    }
  } joiner{pool, mutex, workToDo, slots, emitted, started, stop};

  bool more = true;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    // Take new jobs while there is room and the oldest result is not in.
    while (more && slots.size() < window && (slots.empty() || !slots.front().result)) {
      lock.unlock();
      std::optional<Job> job = next();
      lock.lock();
      if (!job) {
        more = false;
        stop = true;
        workToDo.notify_all();
        break;
      }
      slots.push_back(Slot{std::move(job), std::nullopt});
      if (pool.size() < threads && pool.size() < slots.size()) {
        pool.emplace_back(worker);
      }
      workToDo.notify_one();
    }
    if (slots.empty()) {
      return;
    }
    resultIn.wait(lock, [&] { return slots.front().result.has_value(); });
    Result result = std::move(*slots.front().result);
    slots.pop_front();
    ++emitted;
    lock.unlock();
    emit(result);
  }
}

// runInOrder calls work(i) for every i in [0, count) on min(threads, count)
// threads (at least one) and emit(i, result) on the calling thread for i =
// 0, 1, ... in turn, as runStreamingInOrder does.
template <class Result>
void runInOrder(std::size_t count, std::size_t threads,
                const std::function<Result(std::size_t)>& work,
                const std::function<void(std::size_t, Result&)>& emit) {
  std::size_t taken = 0;
  std::size_t given = 0;
  runStreamingInOrder<std::size_t, Result>(
      threads, 4 * threads,
      [&]() -> std::optional<std::size_t> {
        if (taken == count) {
          return std::nullopt;
        }
        return taken++;
      },
      [&](std::size_t& i) { return work(i); }, [&](Result& result) { emit(given++, result); });
}

}  // namespace zy::codesign
