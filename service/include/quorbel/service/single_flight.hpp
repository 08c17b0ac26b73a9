// One run of a piece of blocking work at a time, shared: a caller that
// arrives while a run is under way waits for that run's result instead of
// starting its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quorbel::service {

template <typename Result>
class SingleFlight {
 public:
  // Blocking. Runs `work` on this thread unless a run is under way, whose
  // result (or exception) it then gives.
  template <typename Work>
  Result run(Work&& work) {
    std::unique_lock hold(mutex_);
    if (running_) {
      const std::uint64_t joined = finished_;
      done_.wait(hold, [&] { return finished_ != joined; });
      if (failure_)
        std::rethrow_exception(failure_);
      return *result_;
    }
    running_ = true;
    hold.unlock();
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
      result.emplace(std::forward<Work>(work)());
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    result_ = result;
    failure_ = failure;
    running_ = false;
    ++finished_;
    hold.unlock();
    done_.notify_all();
    if (failure)
      std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  // Counts finished runs: a waiter is done when it moves.
  std::uint64_t finished_ = 0;
  std::optional<Result> result_;
  std::exception_ptr failure_;
};

}  // namespace quorbel::service
