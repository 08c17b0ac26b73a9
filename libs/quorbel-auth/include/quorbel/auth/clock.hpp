// The clocks and the timer that time-dependent code reads, injected so that
// tests can run it in virtual time.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace quorbel::auth {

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

#ifdef QUORBEL_TEST_SEAMS
// Virtual time: both clocks stand still until advanced; sleepers wake when
// the monotonic clock reaches their deadline.
class FakeClock final : public Clock {
 public:
  FakeClock();
  ~FakeClock() override;
  std::chrono::steady_clock::time_point monotonic_now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) const override;

  // Moves both clocks forward and wakes the sleepers that are due.
  void advance(std::chrono::nanoseconds duration);
  // Moves the wall clock alone, forward or back.
  void shift_wall(std::chrono::nanoseconds offset);
  std::size_t sleepers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
#endif

}  // namespace quorbel::auth
