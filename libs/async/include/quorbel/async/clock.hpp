// The clocks and the timer that time-dependent code reads, injected so that
// tests can run it in virtual time.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace quorbel::async {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Completes once `duration` has passed on the monotonic clock; cancellable
  // (ends with asio::error::operation_aborted).
  virtual asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) const = 0;
};

// The operating system's clocks and Asio's steady timer.
std::shared_ptr<const Clock> system_clock();

}  // namespace quorbel::async
