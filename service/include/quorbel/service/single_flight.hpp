// One run of a piece of blocking work at a time, shared: a caller that
// arrives while a run is under way waits for that run's result instead of
// starting its own. Callers may name their group (an account) and how many
// of the group may be in it at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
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

  // As run(), for a caller of `group`: nothing, at once, while `limit`
  // callers of the group are in it (starting a run or waiting for one).
  template <typename Work>
  std::optional<Result> run_within(std::uint32_t group, std::size_t limit, Work&& work) {
    {
      const std::lock_guard hold(mutex_);
      std::size_t& in = groups_[group];
      if (in >= limit) {
        if (in == 0)
          groups_.erase(group);
        return std::nullopt;
      }
      ++in;
    }
    const Leaving leaving{*this, group};
    return run(std::forward<Work>(work));
  }

 private:
  // Counts a group's caller out when it leaves, however it leaves.
  struct Leaving {
    SingleFlight& flight;
    std::uint32_t group;
    ~Leaving() {
      const std::lock_guard hold(flight.mutex_);
      const auto found = flight.groups_.find(group);
      if (--found->second == 0)
        flight.groups_.erase(found);
    }
  };

  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  // Counts finished runs: a waiter is done when it moves.
  std::uint64_t finished_ = 0;
  std::optional<Result> result_;
  std::exception_ptr failure_;
  // The callers of each group in run_within now.
  std::unordered_map<std::uint32_t, std::size_t> groups_;
};

}  // namespace quorbel::service
